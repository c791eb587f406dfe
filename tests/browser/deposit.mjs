// The deposit page in headless Chromium, opened from a member's deposit link
// on the real server, with a stand-in EIP-1193 wallet that records what it is
// asked to send. First as the server answers (no scanner runs: deposits are
// unavailable and the button stays off), then with the session's answer
// marked ready, through approve and deposit; the calls carry the treasury,
// the amount in units and the account's reference. Also: the page under
// "/deposit" without the slash loads its style and script, an expired or
// missing token says so, and no console error, failed request or CSP
// violation occurs.
//   node deposit.mjs <base URL> <deposit link path> <screenshot directory>
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import path from "node:path";

const [base, link, shots] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const context = await browser.newContext({ viewport: { width: 900, height: 800 } });
const token = link.slice(link.indexOf("#") + 1);

const APPROVE = "0x095ea7b3";
const DEPOSIT = "0x1de26e16";
const TOKEN = "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359";
const PAYER = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
const word = (hex) => hex.replace(/^0x/, "").toLowerCase().padStart(64, "0");

async function open(url, { ready = false, expected = [] } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !expected.some((e) => m.text().includes(e))) problems.push("console: " + m.text());
  });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
  if (ready) {
    await page.route(base + "/api/deposit/session", async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      assert.equal(body.depositsEnabled, false);
      await route.fulfill({ response, json: { ...body, depositsEnabled: true, unavailableReason: "ready" } });
    });
  }
  await page.addInitScript((payer) => {
    window.__csp = [];
    window.__calls = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__csp.push(e.violatedDirective + " " + e.blockedURI));
    let sent = 0;
    window.ethereum = {
      async request({ method, params }) {
        window.__calls.push({ method, params: params === undefined ? null : params });
        if (method === "eth_requestAccounts") return [payer];
        if (method === "eth_chainId") return "0x1";
        if (method === "wallet_switchEthereumChain") return null;
        if (method === "eth_sendTransaction") return "0x" + String(++sent).repeat(64);
        if (method === "eth_getTransactionReceipt") return { status: "0x1" };
        throw new Error("unsupported method " + method);
      },
    };
  }, PAYER);
  await page.goto(url, { waitUntil: "load" });
  return { page, problems };
}

// As the server answers: the facts, deposits unavailable, the button off.
{
  const { page, problems } = await open(base + link);
  await page.locator("#details").waitFor({ state: "visible" });
  // Nothing sent yet: no transaction row, empty or not.
  assert.equal(await page.isVisible("#sent"), false);
  assert.equal(await page.isVisible("text=Transaction"), false);
  assert.equal(await page.textContent("#account-name"), "alice");
  assert.match(await page.textContent("#reference"), /^0x[0-9a-f]{64}$/);
  assert.equal(await page.textContent("#treasury"), "0x00000000000000000000000000000000000000a7");
  assert.equal((await page.textContent("#token")).toLowerCase(), TOKEN);
  assert.equal(await page.isVisible("#unavailable"), true);
  assert.match(await page.textContent("#unavailable"), /scanner_disabled/);
  assert.equal(await page.isDisabled("#deposit"), true);
  assert.deepEqual(problems, []);
  assert.deepEqual(await page.evaluate(() => window.__csp), []);
  await page.close();
}

// Ready: an amount, approve, deposit.
{
  const { page, problems } = await open(base + "/deposit#" + token, { ready: true });
  await page.locator("#details").waitFor({ state: "visible" });
  // Style and script came from /deposit/ although the address has no slash.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.querySelector(".panel")).borderRadius), "0px");
  const reference = await page.textContent("#reference");
  assert.equal(await page.isVisible("#sent"), false);
  await page.fill("#amount", "1.0000001");
  await page.click("#deposit");
  assert.equal(await page.textContent("#status"), "Enter an amount with up to six decimal places.");
  assert.equal(await page.isVisible("#sent"), false, "a refused amount sends nothing");
  await page.fill("#amount", "12.5");
  await page.click("#deposit");
  await page.locator("#sent").waitFor({ state: "visible" });
  assert.equal(await page.textContent("#transaction"), "0x" + "2".repeat(64));
  const calls = await page.evaluate(() => window.__calls);
  assert.deepEqual(calls.map((c) => c.method), ["eth_requestAccounts", "eth_chainId", "wallet_switchEthereumChain",
    "eth_sendTransaction", "eth_getTransactionReceipt", "eth_sendTransaction"]);
  assert.deepEqual(calls[2].params, [{ chainId: "0x89" }]);
  const units = word((12500000).toString(16));
  assert.deepEqual(calls[3].params, [{ from: PAYER, to: "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359",
    data: APPROVE + word("0x00000000000000000000000000000000000000a7") + units }]);
  assert.deepEqual(calls[5].params, [{ from: PAYER, to: "0x00000000000000000000000000000000000000a7",
    data: DEPOSIT + word(reference) + units }]);
  await page.screenshot({ path: path.join(shots, "deposit-sent.png"), fullPage: true });
  assert.deepEqual(problems, []);
  assert.deepEqual(await page.evaluate(() => window.__csp), []);
  await page.close();
}

// A link without a token, and one the server does not know.
{
  const { page, problems } = await open(base + "/deposit/");
  assert.equal(await page.textContent("#status"), "This deposit link is incomplete. Open a new one from the cashier.");
  assert.deepEqual(problems, []);
  await page.close();
  const unknown = await open(base + "/deposit/#" + "0".repeat(64), { expected: ["status of 401"] });
  await unknown.page.locator("#status.error").waitFor();
  assert.equal(await unknown.page.textContent("#status"),
    "This deposit link has expired. Open a new one from the cashier.");
  assert.deepEqual(unknown.problems, []);
  await unknown.page.close();
}

await browser.close();
