// The admin page's panels in headless Chromium against the real server:
// signs in through an injected EIP-1193 wallet holding the test key, shows
// the dashboard (screenshot), edits a member through the review step, sends
// a chat message, and shows a chat message whose text is mark-up as plain
// text (the reply is rewritten on its way to the page, as a server would
// send it). The payout panels (a support withdrawal, a club withdrawal)
// run against a stand-in for their POST that loses the first answer after
// reserving: the retry of one review carries the same request key and is
// answered with the one reservation, a new review carries a new key. The
// club balances come from the real server. No console error, failed request
// or CSP violation besides the answers the stand-in drops.
//   node admin_panels.mjs <base URL> <screenshot directory> <tools/chain> <test key>
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import path from "node:path";
import { injectTestWallet } from "./test_wallet.mjs";

const [base, shots, chainTools, key] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
const page = await context.newPage();
const problems = [];
const sessionCheck = base + "/api/admin/session";
// The payout answers the stand-in drops: the only failures allowed.
const payoutPaths = new Set(["/api/admin/withdrawal", "/api/admin/club-funds"]);
let dropped = 0;
page.on("console", (m) => {
  if (m.type() !== "error" || m.text().includes("status of 401")) return;
  if (m.text().includes("net::ERR_FAILED") && dropped > 0) return;
  problems.push("console: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
page.on("dialog", (d) => {
  problems.push("dialog: " + d.message());
  d.dismiss();
});
page.on("requestfailed", (r) => {
  if (!(payoutPaths.has(new URL(r.url()).pathname) && r.method() === "POST")) problems.push("failed: " + r.url());
});
page.on("response", (r) => {
  if (r.status() >= 400 && !r.url().startsWith(sessionCheck)) problems.push(`status ${r.status()}: ${r.url()}`);
});
const address = await injectTestWallet(page, chainTools, key);

// The first chat page gains a member's message written as mark-up.
const hostile = "<img src=x onerror=alert(1)>";
let injected = false;
await page.route((url) => url.pathname === "/api/admin/chat", async (route) => {
  const response = await route.fetch();
  if (injected || route.request().method() !== "GET") return route.fulfill({ response });
  injected = true;
  const body = await response.json();
  body.messages.push({ id: body.next, name: "Mallory", text: hostile, createdAt: "2026-12-16T04:00:00Z" });
  return route.fulfill({ response, json: body });
});

// The stand-in for the payout POSTs: a reservation book by request key. A
// key's first request reserves and its answer is lost; a repeat is answered
// 200 with the stored reservation, as the server answers a retry.
const sent = { withdrawal: [], "club-funds": [] };
const book = new Map();
await page.route((url) => payoutPaths.has(url.pathname), async (route) => {
  const request = route.request();
  if (request.method() !== "POST") return route.fallback();
  const body = request.postDataJSON();
  const kind = new URL(request.url()).pathname.slice("/api/admin/".length);
  const key = kind === "withdrawal" ? body.requestKey : body.RequestKey;
  sent[kind].push(body);
  if (!book.has(key)) {
    book.set(key, { id: "w" + (book.size + 1), requestKey: key, recipient: (body.recipient || body.Recipient).toLowerCase(),
                    amountUnits: "2500000", state: "queued", transactionHash: "", createdAt: "", updatedAt: "" });
    dropped++;
    return route.abort("failed");
  }
  return route.fulfill({ status: 200, json: book.get(key) });
});

await page.goto(base + "/admin/", { waitUntil: "load" });
await page.click("#sign-in");
await page.locator("#signed-in").waitFor({ state: "visible" });

// The dashboard: a full first page of members, the figures filled in.
await page.locator("#members tbody tr").nth(99).waitFor();
assert.equal(await page.textContent("#accounts-total"), "100");
assert.equal(await page.textContent("#members tbody tr:first-child td:first-child"), "Ann");
assert.equal(await page.textContent("#members tbody tr:first-child td:nth-child(3)"), "5.00");
assert.equal(await page.isDisabled("#members-next"), false);
await page.screenshot({ path: path.join(shots, "admin-dashboard.png"), fullPage: true });
await page.click("#members-next");
await page.locator("#members-page").filter({ hasText: "Members 100–100" }).waitFor();
assert.equal(await page.locator("#members tbody tr").count(), 0);
await page.click("#members-prev");
await page.locator("#members tbody tr").nth(99).waitFor();

// A member edit: lookup, review, save; the lookup's values are the
// expected ones.
await page.fill("#member-name", "cat");
await page.click("#member-lookup button");
await page.locator("#member-edit").waitFor({ state: "visible" });
assert.equal(await page.inputValue("#edit-email"), "cat@example.com");
await page.fill("#edit-email", "cathy@example.com");
await page.fill("#edit-balance", "250");
await page.click("#edit-review");
assert.equal(await page.textContent("#edit-summary"),
             "Cat: e-mail cat@example.com → cathy@example.com; play chips 0 → 250.");
await page.click("#edit-save");
await page.locator("#member > p.note").filter({ hasText: "Saved Cat." }).waitFor();
await page.fill("#member-name", "Cat");
await page.click("#member-lookup button");
await page.locator("#member-edit").waitFor({ state: "visible" });
assert.equal(await page.inputValue("#edit-email"), "cathy@example.com");
assert.equal(await page.inputValue("#edit-balance"), "250");

// Chat: the mark-up shows as text, the administrator's own message is marked.
const hostileLine = page.locator("#chat-messages li").filter({ hasText: "Mallory" });
await hostileLine.waitFor();
assert.equal(await hostileLine.locator(".chat-text").textContent(), hostile);
assert.equal(await page.locator("#chat-messages img").count(), 0);
await page.fill("#chat-text", "Welcome, everyone");
await page.click("#chat-form button");
const mine = page.locator("#chat-messages li.administrator").filter({ hasText: "Welcome, everyone" });
await mine.waitFor();
assert.equal(await mine.locator(".chat-name").textContent(), "Administrator");
assert.match(await page.textContent("#chat-users"), /Administrator/);

// The club balances, read from the server.
await page.locator("#club-available").filter({ hasText: "0.00" }).waitFor();
assert.equal(await page.textContent("#club-guarantees"), "0.00");

// A support withdrawal: a review, a lost answer, the retry of the same
// review, then a new review of the same payout.
const recipient = "0x" + "ab".repeat(20);
for (const [id, value] of [["#payout-username", "Cat"], ["#payout-recipient", recipient], ["#payout-amount", "2.5"]]) {
  await page.fill(id, value);
}
const queued = page.locator("#payout > p.note:not(.error)").filter({ hasText: "Withdrawal queued for Cat." });
for (let review = 0; review < 2; review++) {
  await page.click("#payout-form button[type=submit]");
  assert.equal(await page.textContent("#payout-summary"), "Pay 2.50 USDC of Cat's balance to " + recipient + "?");
  await page.click("#payout-send");
  await page.locator("#payout > p.note.error").waitFor();
  await page.click("#payout-send");
  await queued.waitFor();
  assert.equal(await page.textContent("#payout-result dd:nth-of-type(4)"), "2.50");
}
const keys = sent.withdrawal.map((b) => b.requestKey);
assert.equal(keys.length, 4);
for (const k of keys) assert.match(k, /^[0-9a-f]{64}$/);
assert.equal(keys[0], keys[1]);
assert.equal(keys[2], keys[3]);
assert.notEqual(keys[0], keys[2]);
assert.deepEqual(sent.withdrawal[0], { username: "Cat", recipient, amount: "2.5", requestKey: keys[0], confirmed: true });

// A club withdrawal: the same review retried keeps its key; Back and a new
// review gets a new one.
await page.fill("#club-recipient", recipient);
await page.fill("#club-amount", "2.5");
await page.click("#club-withdraw-form button[type=submit]");
await page.click("#club-withdraw-send");
await page.locator("#club-funds > p.note.error").waitFor();
await page.click("#club-withdraw-send");
await page.locator("#club-funds > p.note").filter({ hasText: "Club withdrawal queued." }).waitFor();
await page.click("#club-withdraw-form button[type=submit]");
await page.click("#club-withdraw-cancel");
await page.click("#club-withdraw-form button[type=submit]");
await page.click("#club-withdraw-send");
await page.locator("#club-funds > p.note.error").waitFor();
const clubKeys = sent["club-funds"].map((b) => b.RequestKey);
assert.equal(clubKeys.length, 3);
assert.equal(clubKeys[0], clubKeys[1]);
assert.notEqual(clubKeys[2], clubKeys[0]);
assert.deepEqual(sent["club-funds"][0],
                 { Action: "withdraw", Recipient: recipient, Amount: "2.5", RequestKey: clubKeys[0], Confirmed: true });
// One reservation per review.
assert.equal(book.size, 4);
await page.screenshot({ path: path.join(shots, "admin-payouts.png"), fullPage: true });

assert.deepEqual(problems, []);
assert.deepEqual(await page.evaluate(() => window.__csp), []);
// The chat panel keeps polling through its stand-in route: one poll may be
// in flight when the browser closes.
await page.unrouteAll({ behavior: "ignoreErrors" });
await browser.close();
