// The admin page's panels in headless Chromium against the real server:
// signs in through an injected EIP-1193 wallet holding the test key, shows
// the dashboard (screenshot), edits a member through the review step, sends
// a chat message, and shows a chat message whose text is mark-up as plain
// text (the reply is rewritten on its way to the page, as a server would
// send it). No console error, failed request or CSP violation.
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
page.on("console", (m) => {
  if (m.type() === "error" && !m.text().includes("status of 401")) problems.push("console: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
page.on("dialog", (d) => {
  problems.push("dialog: " + d.message());
  d.dismiss();
});
page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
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

assert.deepEqual(problems, []);
assert.deepEqual(await page.evaluate(() => window.__csp), []);
await browser.close();
