// The home page's upcoming tournaments: keeps the countdowns current, drops
// the cards whose start has passed and refreshes the list from
// /site-upcoming.json while the page is visible. Text from the feed only
// ever reaches the page through textContent.
(function () {
  "use strict";

  var section = document.getElementById("upcoming");
  if (!section) return;
  var grid = section.querySelector(".upcoming-grid");
  var empty = section.querySelector(".empty");
  if (!grid || !empty) return;

  var MAX_ITEMS = 6;
  var RELABEL_MS = 15000;
  var REFRESH_MS = 60000;
  var TIMEOUT_MS = 10000;
  var TWELVE_HOURS_MS = 12 * 3600 * 1000;

  var guarantee = section.getAttribute("data-gtd") || "";
  var games = Object.create(null);
  Array.prototype.forEach.call(section.querySelectorAll(".upcoming-games [data-game]"), function (li) {
    games[li.getAttribute("data-game")] = li.textContent;
  });

  // The server's clock: its time at the last reply plus what has passed here.
  var serverMs = Number(section.getAttribute("data-now"));
  if (!isFinite(serverMs)) serverMs = Date.now();
  var receivedAt = performance.now();
  var fetching = false;

  function now() {
    return serverMs + (performance.now() - receivedAt);
  }

  function startLabel(startMs, dateLabel, at) {
    var ahead = startMs - at;
    if (ahead > 0 && ahead < TWELVE_HOURS_MS) {
      var minutes = Math.floor(ahead / 60000);
      var rest = minutes % 60;
      return Math.floor(minutes / 60) + "h " + (rest < 10 ? "0" : "") + rest + "m";
    }
    return dateLabel;
  }

  function relabel() {
    var at = now();
    Array.prototype.forEach.call(grid.querySelectorAll(".upcoming-card"), function (card) {
      var starts = Number(card.getAttribute("data-starts"));
      if (!(starts > at)) {
        card.remove();
        return;
      }
      var time = card.querySelector("time");
      if (time) time.textContent = startLabel(starts, card.getAttribute("data-date-label") || "", at);
    });
    var any = grid.querySelector(".upcoming-card") !== null;
    grid.hidden = !any;
    empty.hidden = any;
  }

  function text(value) {
    return typeof value === "string" ? value : "";
  }

  function element(tag, className, content) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function buildCard(item, startMs) {
    var card = element("li", "upcoming-card");
    card.setAttribute("data-starts", String(startMs));
    card.setAttribute("data-date-label", item.dateLabel);
    var time = element("time", "upcoming-start", item.dateLabel);
    time.setAttribute("datetime", new Date(startMs).toISOString());
    card.appendChild(time);
    card.appendChild(element("h3", "upcoming-name", item.name));
    var buyin = element("p", "upcoming-buyin", text(item.buyinLabel) + " ");
    buyin.appendChild(element("span", "upcoming-game", games[item.game]));
    card.appendChild(buyin);
    var gtd = text(item.guaranteeLabel);
    if (gtd !== "") card.appendChild(element("p", "upcoming-ribbon", gtd + " " + guarantee));
    return card;
  }

  function adopt(reply) {
    if (!reply || typeof reply !== "object") return;
    if (typeof reply.nowMs !== "number" || !isFinite(reply.nowMs)) return;
    if (!Array.isArray(reply.tournaments) || reply.tournaments.length > MAX_ITEMS) return;
    var cards = [];
    reply.tournaments.forEach(function (item) {
      if (!item || typeof item !== "object") return;
      var startMs = typeof item.startsAt === "string" ? Date.parse(item.startsAt) : NaN;
      if (!isFinite(startMs)) return;
      if (typeof item.name !== "string" || typeof item.dateLabel !== "string") return;
      if (typeof item.game !== "string" || !(item.game in games)) return;
      cards.push(buildCard(item, startMs));
    });
    serverMs = reply.nowMs;
    receivedAt = performance.now();
    while (grid.firstChild) grid.removeChild(grid.firstChild);
    cards.forEach(function (card) { grid.appendChild(card); });
    relabel();
  }

  function refresh() {
    if (fetching || document.hidden) return;
    fetching = true;
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, TIMEOUT_MS);
    fetch("/site-upcoming.json", { cache: "no-store", credentials: "omit", signal: controller.signal })
      .then(function (res) {
        if (!res.ok) throw new Error("upcoming: status " + res.status);
        return res.json();
      })
      .then(adopt)
      .catch(function () { /* keep the current list */ })
      .then(function () {
        clearTimeout(timer);
        fetching = false;
      });
  }

  setInterval(function () { if (!document.hidden) relabel(); }, RELABEL_MS);
  setInterval(refresh, REFRESH_MS);
  document.addEventListener("visibilitychange", function () { if (!document.hidden) refresh(); });
  relabel();
})();
