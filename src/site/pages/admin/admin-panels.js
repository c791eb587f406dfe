// The administrator's panels, shown once signed in: the dashboard with its
// member pages, a member's lookup and edit, a USDC transfer between members
// with a confirmation step, the support withdrawal lookup, a support
// withdrawal and the club funds (each payout after a review), the server
// settings editor and the club chat.
// Every value from the server is shown with textContent; requests go through
// the sign-in page's helper (window.cardoraAdmin.api).
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const api = (...args) => window.cardoraAdmin.api(...args);
  const PAGE = 100;
  const CHAT_POLL_MS = 5000;

  // A note under a panel: what happened last, or its error.
  function note(panel, text, isError = false) {
    const section = $(panel);
    let p = section.querySelector(":scope > p.note");
    if (!p) {
      p = document.createElement("p");
      p.className = "note";
      p.setAttribute("role", "status");
      section.appendChild(p);
    }
    p.textContent = text;
    p.classList.toggle("error", isError);
  }

  function cell(row, text, numeric = false) {
    const td = document.createElement("td");
    td.textContent = text === undefined || text === null ? "" : String(text);
    if (numeric) td.className = "num";
    row.appendChild(td);
    return td;
  }

  function fillTable(id, rows, columns) {
    const body = $(id).querySelector("tbody");
    body.replaceChildren();
    for (const item of rows || []) {
      const tr = document.createElement("tr");
      for (const [value, numeric] of columns(item)) cell(tr, value, numeric);
      body.appendChild(tr);
    }
  }

  // USDC units (decimal text) as dollars: "1250000" -> "1.25".
  function dollars(units) {
    const text = String(units ?? "0");
    const negative = text.startsWith("-");
    const digits = (negative ? text.slice(1) : text).padStart(7, "0");
    const whole = digits.slice(0, -6).replace(/^0+(?=\d)/, "");
    const fraction = digits.slice(-6).replace(/0+$/, "").padEnd(2, "0");
    return (negative ? "-" : "") + whole + "." + fraction;
  }

  // Dollars typed by the administrator as USDC units, exactly; null when
  // the text is not an amount with up to six decimal places.
  function unitsOf(text) {
    const m = /^\s*(\d{1,12})(?:\.(\d{1,6}))?\s*$/.exec(text);
    if (!m) return null;
    const units = (m[1] + (m[2] || "").padEnd(6, "0")).replace(/^0+(?=\d)/, "");
    return units === "0" ? null : units;
  }

  // A fresh request id for each review: 32 hex digits from the browser's
  // cryptographic source.
  function requestId() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // The request key of one payout review: 64 hex digits from the browser's
  // cryptographic source. Retrying the same review sends the same key, so
  // the server queues the payout at most once; a new review gets a new key.
  function requestKey() {
    const bytes = crypto.getRandomValues(new Uint8Array(32));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // A queued withdrawal as a definition list.
  function showWithdrawal(id, w) {
    const out = $(id);
    out.replaceChildren();
    for (const [key, value] of Object.entries(w)) {
      const dt = document.createElement("dt");
      dt.textContent = key === "amountUnits" ? "amount (USDC)" : key;
      const dd = document.createElement("dd");
      dd.textContent = key === "amountUnits" ? dollars(value) : String(value);
      out.append(dt, dd);
    }
  }

  function when(text) {
    const t = new Date(text);
    return Number.isNaN(t.getTime()) || text.startsWith("0001-") ? "" : t.toLocaleString();
  }

  // ---- Dashboard ----

  let offset = 0;

  async function loadDashboard() {
    try {
      const d = await api("GET", "users?offset=" + offset);
      $("accounts-total").textContent = d.accountsTotal;
      $("online-players").textContent = String(d.onlinePlayers);
      $("online-users").textContent = d.onlineUsers.length ? d.onlineUsers.join(", ") : "nobody";
      $("website-hits-5m").textContent = String(d.websiteHits5m);
      $("website-hits-total").textContent = d.websiteHitsTotal;
      $("website-since").textContent = d.websitePageTrackingSince ? when(d.websitePageTrackingSince) : "not yet";
      $("client-downloads").textContent = d.clientDownloads;
      fillTable("members", d.users, (u) => [[u.username], [u.playBalance, true], [dollars(u.availableUnits), true],
        [dollars(u.committedUnits), true], [dollars(u.reservedUnits), true]]);
      fillTable("movements", d.movements, (m) => [[when(m.createdAt) || m.createdAt], [m.username], [m.kind],
        [dollars(m.amountUnits), true]]);
      fillTable("tournaments", d.tournaments, (t) => [[t.name || t.id], [t.game], [t.status],
        [t.realMoney ? "USDC" : "play"], [t.registered, true], [t.remaining, true],
        [t.maxPlayers ? t.maxPlayers : "open", true], [when(t.scheduledAt)]]);
      fillTable("website-pages", d.websitePages, (p) => [[p.path], [p.views5m, true], [p.viewsTotal, true]]);
      const first = d.users.length ? d.offset + 1 : d.offset;
      $("members-page").textContent = "Members " + first + "–" + (d.offset + d.users.length);
      $("members-prev").disabled = d.offset === 0;
      $("members-next").disabled = !d.hasMore;
      note("dashboard", "");
    } catch (error) {
      note("dashboard", error.message, true);
    }
  }

  // ---- Member lookup and edit ----

  let loaded = null;  // what the lookup showed: the edit's expected values
  let pendingEdit = null;

  async function lookUpMember(event) {
    event.preventDefault();
    $("member-edit").hidden = true;
    $("edit-confirm").hidden = true;
    loaded = null;
    const name = $("member-name").value.trim();
    try {
      const user = await api("GET", "user?username=" + encodeURIComponent(name));
      loaded = user;
      $("edit-username").value = user.username;
      $("edit-email").value = user.email;
      $("edit-password").value = "";
      $("edit-balance").value = user.playBalance;
      $("member-edit").hidden = false;
      note("member", "");
    } catch (error) {
      note("member", error.message, true);
    }
  }

  function reviewEdit(event) {
    event.preventDefault();
    if (!loaded) return;
    pendingEdit = {
      username: loaded.username,
      email: $("edit-email").value.trim(),
      password: $("edit-password").value,
      playBalance: $("edit-balance").value.trim(),
      expectedEmail: loaded.email,
      expectedPlayBalance: loaded.playBalance,
      requestId: requestId(),
    };
    const changes = [];
    if (pendingEdit.email !== loaded.email) changes.push("e-mail " + loaded.email + " → " + pendingEdit.email);
    if (pendingEdit.playBalance !== loaded.playBalance) {
      changes.push("play chips " + loaded.playBalance + " → " + pendingEdit.playBalance);
    }
    if (pendingEdit.password) changes.push("a new password (the member is signed out)");
    $("edit-summary").textContent =
      loaded.username + ": " + (changes.length ? changes.join("; ") : "no change") + ".";
    $("member-edit").hidden = true;
    $("edit-confirm").hidden = false;
  }

  async function saveEdit() {
    if (!pendingEdit) return;
    $("edit-save").disabled = true;
    try {
      await api("POST", "user", pendingEdit);
      note("member", "Saved " + pendingEdit.username + ".");
      $("edit-confirm").hidden = true;
      $("edit-password").value = "";
      pendingEdit = null;
      loaded = null;
      loadDashboard();
    } catch (error) {
      note("member", error.message, true);
    } finally {
      $("edit-save").disabled = false;
    }
  }

  function cancelEdit() {
    pendingEdit = null;
    $("edit-confirm").hidden = true;
    $("member-edit").hidden = !loaded;
  }

  // ---- Transfer ----

  let pendingTransfer = null;

  function reviewTransfer(event) {
    event.preventDefault();
    const sender = $("transfer-sender").value.trim();
    const recipient = $("transfer-recipient").value.trim();
    const units = unitsOf($("transfer-amount").value);
    $("transfer-result").textContent = "";
    if (!sender || !recipient || units === null) {
      note("transfer", "Enter both members and an amount with up to six decimal places.", true);
      return;
    }
    pendingTransfer = { sender, recipient, amountUnits: units, requestId: requestId(), confirmed: true };
    $("transfer-summary").textContent =
      "Move " + dollars(units) + " USDC from " + sender + " to " + recipient + "?";
    $("transfer-form").hidden = true;
    $("transfer-confirm").hidden = false;
    note("transfer", "");
  }

  async function sendTransfer() {
    if (!pendingTransfer) return;
    $("transfer-send").disabled = true;
    try {
      const done = await api("POST", "transfer", pendingTransfer);
      $("transfer-result").textContent = "Sent " + dollars(done.amountUnits) + " USDC to " + done.recipient +
        ". " + pendingTransfer.sender + " now has " + dollars(done.balanceUnits) + " USDC available.";
      note("transfer", "");
      pendingTransfer = null;
      $("transfer-confirm").hidden = true;
      $("transfer-form").hidden = false;
      loadDashboard();
    } catch (error) {
      note("transfer", error.message, true);
    } finally {
      $("transfer-send").disabled = false;
    }
  }

  function cancelTransfer() {
    pendingTransfer = null;
    $("transfer-confirm").hidden = true;
    $("transfer-form").hidden = false;
  }

  // ---- Support withdrawal lookup ----

  async function lookUpWithdrawal(event) {
    event.preventDefault();
    const out = $("withdrawal-result");
    out.replaceChildren();
    const query = "withdrawal?username=" + encodeURIComponent($("withdrawal-username").value.trim()) +
      "&requestKey=" + encodeURIComponent($("withdrawal-key").value.trim());
    try {
      showWithdrawal("withdrawal-result", await api("GET", query));
      note("withdrawal", "");
    } catch (error) {
      note("withdrawal", error.message, true);
    }
  }

  // ---- Support withdrawal ----

  let pendingPayout = null;

  function reviewPayout(event) {
    event.preventDefault();
    const username = $("payout-username").value.trim();
    const recipient = $("payout-recipient").value.trim();
    const amount = $("payout-amount").value.trim();
    $("payout-result").replaceChildren();
    if (!username || !/^0x[0-9a-fA-F]{40}$/.test(recipient) || unitsOf(amount) === null) {
      note("payout", "Enter the member, a Polygon address and an amount with up to six decimal places.", true);
      return;
    }
    pendingPayout = { username, recipient, amount, requestKey: requestKey(), confirmed: true };
    $("payout-summary").textContent =
      "Pay " + dollars(unitsOf(amount)) + " USDC of " + username + "'s balance to " + recipient + "?";
    $("payout-key").textContent = pendingPayout.requestKey;
    $("payout-form").hidden = true;
    $("payout-confirm").hidden = false;
    note("payout", "");
  }

  // Sends the reviewed payout; after an error the same review (and key)
  // can be sent again.
  async function sendPayout() {
    if (!pendingPayout) return;
    $("payout-send").disabled = true;
    try {
      const w = await api("POST", "withdrawal", pendingPayout);
      showWithdrawal("payout-result", w);
      note("payout", "Withdrawal queued for " + pendingPayout.username + ".");
      pendingPayout = null;
      $("payout-confirm").hidden = true;
      $("payout-form").hidden = false;
      loadDashboard();
    } catch (error) {
      note("payout", error.message, true);
    } finally {
      $("payout-send").disabled = false;
    }
  }

  function cancelPayout() {
    pendingPayout = null;
    $("payout-confirm").hidden = true;
    $("payout-form").hidden = false;
  }

  // ---- Club funds ----

  let pendingClubWithdrawal = null;

  async function loadClubFunds() {
    try {
      const f = await api("GET", "club-funds");
      $("club-available").textContent = dollars(f.available);
      $("club-committed").textContent = dollars(f.committed);
      $("club-reserved").textContent = dollars(f.reserved);
      $("club-guarantees").textContent = dollars(f.guarantees);
      note("club-funds", "");
    } catch (error) {
      note("club-funds", error.message, true);
    }
  }

  async function confirmClubDeposit(event) {
    event.preventDefault();
    const hash = $("club-deposit-hash").value.trim();
    if (!/^0x[0-9a-fA-F]{64}$/.test(hash)) {
      note("club-funds", "Enter the transaction hash: 0x and 64 hex digits.", true);
      return;
    }
    const button = $("club-deposit-form").querySelector("button");
    button.disabled = true;
    try {
      await api("POST", "club-funds", { Action: "deposit", Hash: hash, Confirmed: true });
      $("club-deposit-hash").value = "";
      await loadClubFunds();
      note("club-funds", "Deposit " + hash + " recorded.");
    } catch (error) {
      note("club-funds", error.message, true);
    } finally {
      button.disabled = false;
    }
  }

  function reviewClubWithdrawal(event) {
    event.preventDefault();
    const recipient = $("club-recipient").value.trim();
    const amount = $("club-amount").value.trim();
    $("club-withdraw-result").replaceChildren();
    if (!/^0x[0-9a-fA-F]{40}$/.test(recipient) || unitsOf(amount) === null) {
      note("club-funds", "Enter a Polygon address and an amount with up to six decimal places.", true);
      return;
    }
    pendingClubWithdrawal = { Action: "withdraw", Recipient: recipient, Amount: amount,
      RequestKey: requestKey(), Confirmed: true };
    $("club-withdraw-summary").textContent =
      "Pay " + dollars(unitsOf(amount)) + " USDC of the club's funds to " + recipient + "?";
    $("club-withdraw-key").textContent = pendingClubWithdrawal.RequestKey;
    $("club-withdraw-form").hidden = true;
    $("club-withdraw-confirm").hidden = false;
    note("club-funds", "");
  }

  async function sendClubWithdrawal() {
    if (!pendingClubWithdrawal) return;
    $("club-withdraw-send").disabled = true;
    try {
      showWithdrawal("club-withdraw-result", await api("POST", "club-funds", pendingClubWithdrawal));
      pendingClubWithdrawal = null;
      $("club-withdraw-confirm").hidden = true;
      $("club-withdraw-form").hidden = false;
      await loadClubFunds();
      note("club-funds", "Club withdrawal queued.");
    } catch (error) {
      note("club-funds", error.message, true);
    } finally {
      $("club-withdraw-send").disabled = false;
    }
  }

  function cancelClubWithdrawal() {
    pendingClubWithdrawal = null;
    $("club-withdraw-confirm").hidden = true;
    $("club-withdraw-form").hidden = false;
  }

  // ---- Server settings ----

  // The revision the document in the editor was read at; a save names it.
  let settingsRevision = null;

  function showSettings(s) {
    settingsRevision = s.revision;
    $("settings-revision").textContent = String(s.revision);
    $("settings-active").textContent = String(s.activeRevision);
    $("settings-updated").textContent = when(s.updatedAt) || s.updatedAt;
    $("settings-actor").textContent = s.actor;
    $("settings-source").textContent = s.source;
    $("settings-document").value = JSON.stringify(s.document, null, 2);
    $("settings-restart").hidden = !s.restartRequired;
    $("settings-apply-error").textContent = s.applyError;
    $("settings-apply-error").hidden = !s.applyError;
    $("settings-conflict").hidden = true;
    const properties = (s.schema && s.schema.properties) || {};
    fillTable("settings-fields", Object.keys(properties).sort(), (key) => {
      const p = properties[key] || {};
      return [[key], [p.format ? p.type + " (" + p.format + ")" : p.type], [p.readOnly ? "read-only" : ""]];
    });
    fillTable("settings-weekly", s.weeklyPreview, (w) => [[w.id], [when(w.startsAt) || w.startsAt]]);
  }

  async function loadSettings() {
    try {
      showSettings(await api("GET", "settings"));
      note("settings", "");
    } catch (error) {
      note("settings", error.message, true);
    }
  }

  async function saveSettings() {
    let document;
    try {
      document = JSON.parse($("settings-document").value);
    } catch (error) {
      note("settings", "The document is not valid JSON: " + error.message, true);
      return;
    }
    $("settings-save").disabled = true;
    try {
      const saved = await api("POST", "settings", { revision: settingsRevision, document });
      showSettings(saved);
      note("settings", "Saved revision " + saved.revision + ".");
    } catch (error) {
      note("settings", error.message, true);
      // Saved elsewhere in the meantime: offer the saved document.
      if (error.status === 409) $("settings-conflict").hidden = false;
    } finally {
      $("settings-save").disabled = false;
    }
  }

  // ---- Chat ----

  let chatEpoch = "";
  let chatNext = 0;
  let chatTimer = null;

  function showMessage(m) {
    const li = document.createElement("li");
    if (m.administrator) li.className = "administrator";
    const name = document.createElement("span");
    name.className = "chat-name";
    name.textContent = m.kind === "dealer" ? "Dealer" : m.name;
    const text = document.createElement("span");
    text.className = "chat-text";
    text.textContent = m.text;
    const time = document.createElement("span");
    time.className = "chat-time";
    time.textContent = when(m.createdAt);
    li.append(name, text, time);
    $("chat-messages").appendChild(li);
  }

  async function pollChat() {
    clearTimeout(chatTimer);
    try {
      let more = true;
      while (more) {
        const page = await api("GET", "chat?epoch=" + encodeURIComponent(chatEpoch) + "&after=" + chatNext);
        if (page.epoch !== chatEpoch) $("chat-messages").replaceChildren();
        chatEpoch = page.epoch;
        chatNext = page.next;
        for (const m of page.messages) showMessage(m);
        $("chat-users").textContent = page.users.join(", ");
        more = page.hasMore;
      }
      const list = $("chat-messages");
      list.scrollTop = list.scrollHeight;
    } catch (error) {
      note("chat", error.message, true);
      // A cursor the room no longer knows: start again from its newest page.
      if (error.status === 400) chatEpoch = "";
    }
    if (!$("signed-in").hidden) chatTimer = setTimeout(pollChat, CHAT_POLL_MS);
  }

  async function sendChat(event) {
    event.preventDefault();
    const input = $("chat-text");
    try {
      await api("POST", "chat", { text: input.value });
      input.value = "";
      note("chat", "");
      pollChat();
    } catch (error) {
      note("chat", error.message, true);
    }
  }

  // ---- Wiring ----

  function signedIn() {
    document.body.classList.add("wide");
    offset = 0;
    loadDashboard();
    loadClubFunds();
    loadSettings();
    chatEpoch = "";
    chatNext = 0;
    pollChat();
  }

  function signedOut() {
    document.body.classList.remove("wide");
    clearTimeout(chatTimer);
  }

  $("members-prev").addEventListener("click", () => {
    offset = Math.max(0, offset - PAGE);
    loadDashboard();
  });
  $("members-next").addEventListener("click", () => {
    offset += PAGE;
    loadDashboard();
  });
  $("dashboard-refresh").addEventListener("click", loadDashboard);
  $("member-lookup").addEventListener("submit", lookUpMember);
  $("member-edit").addEventListener("submit", reviewEdit);
  $("edit-save").addEventListener("click", saveEdit);
  $("edit-cancel").addEventListener("click", cancelEdit);
  $("transfer-form").addEventListener("submit", reviewTransfer);
  $("transfer-send").addEventListener("click", sendTransfer);
  $("transfer-cancel").addEventListener("click", cancelTransfer);
  $("withdrawal-form").addEventListener("submit", lookUpWithdrawal);
  $("payout-form").addEventListener("submit", reviewPayout);
  $("payout-send").addEventListener("click", sendPayout);
  $("payout-cancel").addEventListener("click", cancelPayout);
  $("club-refresh").addEventListener("click", loadClubFunds);
  $("club-deposit-form").addEventListener("submit", confirmClubDeposit);
  $("club-withdraw-form").addEventListener("submit", reviewClubWithdrawal);
  $("club-withdraw-send").addEventListener("click", sendClubWithdrawal);
  $("club-withdraw-cancel").addEventListener("click", cancelClubWithdrawal);
  $("settings-save").addEventListener("click", saveSettings);
  $("settings-reload").addEventListener("click", loadSettings);
  $("settings-conflict-reload").addEventListener("click", loadSettings);
  $("chat-form").addEventListener("submit", sendChat);
  document.addEventListener("admin-signed-in", signedIn);
  document.addEventListener("admin-signed-out", signedOut);
  if (!$("signed-in").hidden) signedIn();
})();
