// The settings panel of the admin page in headless Chromium against the real
// server: signs in through an injected EIP-1193 wallet holding the test key,
// edits the document and saves it through the panel, then saves again after
// another save moved the revision on: the refusal offers the saved document,
// which the panel loads. Values from the server, the weekly preview among
// them, are shown as text. No console error, failed request or CSP
// violation besides the one refused save.
//   node admin_settings.mjs <base URL> <screenshot directory> <tools/chain> <test key>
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
const settingsPath = base + "/api/admin/settings";
let refused = 0;
page.on("console", (m) => {
  if (m.type() !== "error" || m.text().includes("status of 401")) return;
  if (m.text().includes("status of 409") && refused === 1) return;
  problems.push("console: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
page.on("dialog", (d) => {
  problems.push("dialog: " + d.message());
  d.dismiss();
});
page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
page.on("response", (r) => {
  if (r.status() === 409 && r.url() === settingsPath && r.request().method() === "POST") {
    refused++;
    return;
  }
  if (r.status() >= 400 && !r.url().startsWith(sessionCheck)) problems.push(`status ${r.status()}: ${r.url()}`);
});
await injectTestWallet(page, chainTools, key);

// The first read's weekly preview names an entry written as mark-up.
const hostile = "<img src=x onerror=alert(1)>";
let injected = false;
await page.route((url) => url.pathname === "/api/admin/settings", async (route) => {
  const response = await route.fetch();
  if (injected || route.request().method() !== "GET") return route.fulfill({ response });
  injected = true;
  const body = await response.json();
  body.weeklyPreview.push({ id: hostile, startsAt: "2026-12-20T18:00:00Z" });
  return route.fulfill({ response, json: body });
});

await page.goto(base + "/admin/", { waitUntil: "load" });
await page.click("#sign-in");
await page.locator("#signed-in").waitFor({ state: "visible" });
await page.locator("#settings-revision").filter({ hasText: /^\d+$/ }).waitFor();
const first = Number(await page.textContent("#settings-revision"));
assert.equal(await page.locator("#settings-weekly tbody tr").count(), 2);
assert.equal(await page.textContent("#settings-weekly tbody tr:last-child td:first-child"), hostile);
assert.equal(await page.locator("#settings-weekly img").count(), 0);
assert.equal(await page.isHidden("#settings-restart"), true);
assert.equal(await page.isHidden("#settings-apply-error"), true);
assert.ok(await page.locator("#settings-fields tbody tr").filter({ hasText: "read-only" }).count() === 1);

// An edit saved through the panel.
const edited = JSON.parse(await page.inputValue("#settings-document"));
edited.starting_balance = 12345;
await page.fill("#settings-document", JSON.stringify(edited, null, 2));
await page.click("#settings-save");
await page.locator("#settings .note").filter({ hasText: `Saved revision ${first + 1}.` }).waitFor();
assert.equal(await page.textContent("#settings-revision"), String(first + 1));
assert.equal(JSON.parse(await page.inputValue("#settings-document")).starting_balance, 12345);
assert.match(await page.textContent("#settings-actor"), /^0x[0-9a-f]{40}$/);

// Another save moves the revision on; the panel's save is refused and
// offers the saved document.
await page.evaluate(async () => {
  const current = await window.cardoraAdmin.api("GET", "settings");
  current.document.starting_balance = 777;
  await window.cardoraAdmin.api("POST", "settings", { revision: current.revision, document: current.document });
});
const stale = JSON.parse(await page.inputValue("#settings-document"));
stale.starting_balance = 4242;
await page.fill("#settings-document", JSON.stringify(stale, null, 2));
await page.click("#settings-save");
await page.locator("#settings-conflict").waitFor({ state: "visible" });
assert.equal(await page.textContent("#settings .note"), "configuration changed; reload before saving");
await page.screenshot({ path: path.join(shots, "admin-settings-conflict.png"), fullPage: true });
await page.click("#settings-conflict-reload");
await page.locator("#settings-conflict").waitFor({ state: "hidden" });
assert.equal(await page.textContent("#settings-revision"), String(first + 2));
assert.equal(JSON.parse(await page.inputValue("#settings-document")).starting_balance, 777);

// Text that is no JSON is refused in the page.
await page.fill("#settings-document", "{");
await page.click("#settings-save");
await page.locator("#settings .note").filter({ hasText: "The document is not valid JSON" }).waitFor();
assert.equal(await page.textContent("#settings-revision"), String(first + 2));

assert.equal(refused, 1);
assert.deepEqual(problems, []);
assert.deepEqual(await page.evaluate(() => window.__csp), []);
await browser.close();
