// The admin page in headless Chromium: signs in through an injected
// EIP-1193 wallet holding the test key (signing with ethers), keeps the
// session across a reload, signs out; a screenshot of the signed-in page,
// no console error, failed request or CSP violation beyond the expected 401
// of the session check while signed out. A page of another origin of the
// same site posting to the admin API with credentials gets 403.
// Signed in, the page loads its panels at once and polls the chat on a
// timer; the page's clock is paused so no poll starts on its own, and every
// reload or sign-out waits until each panel has shown its answer: a request
// still on its way would be aborted by the reload (a failed request) or
// answered 401 after the sign-out, which says nothing about the page.
//   node admin.mjs <base URL> <other origin's URL> <screenshot directory> <tools/chain> <test key>
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import path from "node:path";
import { injectTestWallet } from "./test_wallet.mjs";

const [base, other, shots, chainTools, key] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const context = await browser.newContext({ viewport: { width: 1024, height: 720 } });

const page = await context.newPage();
const problems = [];
const signedOutChecks = () => problems.filter((p) => p.startsWith("status 401: " + base + "/api/admin/session")).length;
page.on("console", (m) => {
  // Chromium reports every 4xx reply as a console error; the session
  // check's 401 is counted under "status" below.
  if (m.type() === "error" && !m.text().includes("status of 401")) problems.push("console: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
page.on("response", (r) => {
  if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`);
});
const address = await injectTestWallet(page, chainTools, key);
// Installed an hour early and paused at the start: the installed clock runs
// on in real time until the pause, which must not lie behind it.
const start = Date.now();
await page.clock.install({ time: start - 3600 * 1000 });
await page.clock.pauseAt(start);

// Signed in, with the answers of the panels' first loads shown: the
// dashboard, the club funds, the settings and the chat (whose reader the
// room marks present).
async function signedInAndLoaded() {
  await page.locator("#signed-in").waitFor({ state: "visible" });
  await page.locator("#accounts-total").filter({ hasText: /^\d+$/ }).waitFor();
  await page.locator("#club-available").filter({ hasText: /^-?\d+\.\d+$/ }).waitFor();
  await page.locator("#settings-revision").filter({ hasText: /^\d+$/ }).waitFor();
  await page.locator("#chat-users").filter({ hasText: "Administrator" }).waitFor();
}

await page.goto(base + "/admin/", { waitUntil: "load" });
await page.locator("#sign-in").waitFor({ state: "visible" });
assert.equal(signedOutChecks(), 1);
await page.click("#sign-in");
await signedInAndLoaded();
assert.equal(await page.textContent("#address"), address.toLowerCase());
assert.notEqual((await page.textContent("#expires")).trim(), "");
assert.equal(await page.textContent("#status"), "Signed in.");
await page.screenshot({ path: path.join(shots, "admin-signed-in.png"), fullPage: true });

await page.reload({ waitUntil: "load" });
await signedInAndLoaded();

// Another origin of the same site: the cookies go along, the Origin check
// refuses the post, and the session stays.
const foreign = await context.newPage();
await foreign.goto(other + "/elsewhere");
const [refused] = await Promise.all([
  foreign.waitForResponse((r) => r.url() === base + "/api/admin/logout"),
  foreign.evaluate((url) => fetch(url, { method: "POST", credentials: "include", mode: "no-cors",
                                         headers: { "Content-Type": "text/plain" }, body: "{}" }).catch(() => null),
                   base + "/api/admin/logout"),
]);
assert.equal(refused.status(), 403);
await foreign.close();
await page.reload({ waitUntil: "load" });
await signedInAndLoaded();

await page.click("#sign-out");
await page.locator("#sign-in").waitFor({ state: "visible" });
assert.equal(await page.textContent("#status"), "Signed out.");
await page.reload({ waitUntil: "load" });
await page.locator("#sign-in").waitFor({ state: "visible" });

assert.equal(signedOutChecks(), 2);
assert.deepEqual(problems.filter((p) => !p.startsWith("status 401: " + base + "/api/admin/session")), []);
assert.deepEqual(await page.evaluate(() => window.__csp), []);
await browser.close();
