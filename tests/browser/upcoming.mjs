// The upcoming list's script in headless Chromium on the real server's home
// page, with the feed routed and time on Playwright's clock: relabelling and
// dropping started cards every 15 s, a refresh every 60 s, replies that keep
// the list, names shown only as text, and no fetch while the page is hidden.
//   node upcoming.mjs <base URL>
import { chromium } from "playwright-core";
import assert from "node:assert/strict";

const [base] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const context = await browser.newContext();
const page = await context.newPage();
const problems = [];
const outsideSite = (url) => new URL(url).pathname.startsWith("/downloads/");
page.on("console", (m) => {
  if (m.type() === "error" && !outsideSite(m.location().url || base)) problems.push("console: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
page.on("dialog", async (d) => {
  problems.push("dialog: " + d.message());
  await d.dismiss();
});

const serverNow = Date.parse("2026-11-07T08:00:00Z");
const at = (ms) => new Date(serverNow + ms).toISOString().replace(".000Z", "Z");
const item = (name, game, startMs, extra = {}) => ({
  buyinLabel: "$5", guaranteeLabel: "", name, game, startsAt: at(startMs), startLabel: "", dateLabel: "date " + name,
  ...extra,
});
const hostile = "<img src=x onerror=alert(1)>";
const good = {
  nowMs: serverNow,
  tournaments: [
    item("Soon", "nlhe", 10 * 1000),
    item("Evening", "razz", (3 * 3600 + 7 * 60 + 10) * 1000, { guaranteeLabel: "$1000" }),
    item(hostile, "nlhe", 24 * 3600 * 1000),
    item("Weekend", "plo", 48 * 3600 * 1000),
    item("No label", "unknown-game", 3600 * 1000),
  ],
};
const seven = { nowMs: serverNow, tournaments: Array.from({ length: 7 }, (_, i) => item("Seven " + i, "nlhe", 3600e3)) };

let reply = good;
let feedCalls = 0;
await page.route("**/site-upcoming.json", async (route) => {
  feedCalls++;
  assert.equal(route.request().method(), "GET");
  await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(reply) });
});
await page.addInitScript(() => {
  window.__hidden = false;
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => window.__hidden });
});
const start = Date.parse("2026-11-07T07:00:00Z");
// The installed clock runs on in real time until the pause, which must
// not lie behind it: installed an hour early, however slow the call.
await page.clock.install({ time: start - 3600 * 1000 });
await page.clock.pauseAt(start + 1000);
await page.goto(base + "/", { waitUntil: "load" });

const cards = () =>
  page.$$eval(".upcoming-card", (list) =>
    list.map((c) => ({
      name: c.querySelector(".upcoming-name").textContent,
      start: c.querySelector("time").textContent,
      game: c.querySelector(".upcoming-game").textContent,
      ribbon: c.querySelector(".upcoming-ribbon")?.textContent ?? "",
    })));
const shown = () =>
  page.evaluate(() => ({
    grid: !document.querySelector(".upcoming-grid").hidden,
    empty: !document.querySelector("#upcoming .empty").hidden,
  }));
// Waits (in real time) for the routed feed to have answered `calls` times
// and the script to have handled the reply.
async function settle(calls) {
  for (let i = 0; i < 100 && feedCalls < calls; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(feedCalls, calls, "feed calls");
  await new Promise((r) => setTimeout(r, 300));
}

// The server has no weekly schedule: the empty sentence, and no fetch yet.
assert.deepEqual(await cards(), []);
assert.deepEqual(await shown(), { grid: false, empty: true });
assert.equal(feedCalls, 0);

// The refresh at 60 s builds the cards the reply allows.
await page.clock.runFor(60000);
await settle(1);
assert.deepEqual(await cards(), [
  { name: "Soon", start: "0h 00m", game: "NL Hold’em", ribbon: "" },
  { name: "Evening", start: "3h 07m", game: "Razz", ribbon: "$1000 GTD" },
  { name: hostile, start: "date " + hostile, game: "NL Hold’em", ribbon: "" },
  { name: "Weekend", start: "date Weekend", game: "PL Omaha", ribbon: "" },
]);
assert.equal(await page.locator("#upcoming img").count(), 0);
assert.deepEqual(await shown(), { grid: true, empty: false });

// 15 s on: the started card goes, the countdown moves.
await page.clock.runFor(15000);
const relabelled = await cards();
assert.deepEqual(relabelled.map((c) => c.name), ["Evening", hostile, "Weekend"]);
assert.equal(relabelled[0].start, "3h 06m");

// Seven items, then a nowMs that is no number: the list stays.
reply = seven;
await page.clock.runFor(45000);
await settle(2);
assert.deepEqual(await cards(), relabelled);
reply = { nowMs: "x", tournaments: [] };
await page.clock.runFor(60000);
await settle(3);
assert.deepEqual((await cards()).map((c) => c.name), ["Evening", hostile, "Weekend"]);

// Hidden: no fetch however long; visible again: one at once.
reply = good;
await page.evaluate(() => { window.__hidden = true; document.dispatchEvent(new Event("visibilitychange")); });
await page.clock.runFor(180000);
await new Promise((r) => setTimeout(r, 300));
assert.equal(feedCalls, 3, "no fetch while hidden");
await page.evaluate(() => { window.__hidden = false; document.dispatchEvent(new Event("visibilitychange")); });
await settle(4);
assert.equal((await cards()).length, 4);

assert.deepEqual(problems, []);
await browser.close();
console.log("upcoming: ok");
