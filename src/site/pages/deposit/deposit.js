// The deposit page: reads the link's token from the address fragment (it
// never reaches the server in the address), asks the server for the
// account's deposit reference and the contracts, then has the browser wallet
// (EIP-1193, window.ethereum) approve the treasury for the amount in USDC and
// call the treasury's deposit(bytes32 reference, uint256 amount). The deposit
// scanner credits it once its block is final.
"use strict";

(() => {
  const POLYGON = "0x89";
  const APPROVE = "0x095ea7b3"; // approve(address,uint256)
  const DEPOSIT = "0x1de26e16"; // deposit(bytes32,uint256)
  const RECEIPT_POLLS = 150;
  const RECEIPT_PAUSE_MS = 2000;

  const $ = (id) => document.getElementById(id);
  let session = null;
  let busy = false;

  function status(text, isError) {
    const line = $("status");
    line.textContent = text;
    line.classList.toggle("error", Boolean(isError));
  }

  function word(hex) {
    return hex.replace(/^0x/, "").toLowerCase().padStart(64, "0");
  }

  // Dollars as exact decimal text with at most 6 decimals, as USDC units;
  // null when the text is not such an amount or is zero.
  function units(text) {
    const m = /^(\d{1,12})(?:\.(\d{1,6}))?$/.exec(text.trim());
    if (!m) return null;
    const value = BigInt(m[1]) * 1000000n + BigInt((m[2] || "").padEnd(6, "0"));
    return value > 0n ? value : null;
  }

  async function readSession(token) {
    let resp;
    try {
      resp = await fetch("/api/deposit/session", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token }),
        cache: "no-store",
        credentials: "omit",
      });
    } catch {
      throw new Error("The club could not be reached. Please retry.");
    }
    let body = null;
    try {
      body = await resp.json();
    } catch {
      body = null;
    }
    if (!resp.ok) throw new Error((body && body.error) || "Deposit details are temporarily unavailable.");
    return body;
  }

  function show(s) {
    $("account-name").textContent = s.accountName;
    $("reference").textContent = s.reference;
    $("treasury").textContent = s.treasuryAddress;
    $("token").textContent = s.tokenAddress;
    $("network").textContent = "Polygon PoS (chain " + s.chainId + ")";
    // The link's remaining life by the server's clock, counted from now on
    // this device's clock.
    const expires = new Date(Date.now() + (s.expiresAtMs - s.serverNowMs));
    $("expires").textContent = expires.toLocaleString();
    const where = s.playLocation || {};
    if (where.prohibited) {
      $("location-warning").textContent = "You appear to be in " + (where.countryName || where.country) +
        ", where playing at the club is not permitted.";
      $("location-warning").hidden = false;
    }
    if (!s.depositsEnabled) {
      $("unavailable").textContent = "Deposits are unavailable right now (" + s.unavailableReason +
        "). Please try again later.";
      $("unavailable").hidden = false;
    }
    if (!s.treasuryAddress) {
      $("unavailable").textContent = "Deposits are not set up at this club.";
      $("unavailable").hidden = false;
    }
    $("deposit").disabled = !s.depositsEnabled || !s.treasuryAddress;
    $("loading").hidden = true;
    $("details").hidden = false;
  }

  async function wallet(method, params) {
    return window.ethereum.request(params === undefined ? { method } : { method, params });
  }

  async function mined(hash) {
    for (let i = 0; i < RECEIPT_POLLS; i++) {
      const receipt = await wallet("eth_getTransactionReceipt", [hash]);
      if (receipt) {
        if (receipt.status !== "0x1") throw new Error("The transaction failed on chain.");
        return;
      }
      await new Promise((done) => setTimeout(done, RECEIPT_PAUSE_MS));
    }
    throw new Error("The transaction was not mined in time; check your wallet.");
  }

  async function deposit(event) {
    event.preventDefault();
    if (busy || !session) return;
    const amount = units($("amount").value);
    if (amount === null) {
      status("Enter an amount with up to six decimal places.", true);
      return;
    }
    if (!window.ethereum || typeof window.ethereum.request !== "function") {
      status("No browser wallet was found. Open this link in your wallet's browser.", true);
      return;
    }
    busy = true;
    $("deposit").disabled = true;
    try {
      status("Connecting to your wallet\u2026");
      const [from] = await wallet("eth_requestAccounts");
      if (!from) throw new Error("The wallet shared no account.");
      if ((await wallet("eth_chainId")).toLowerCase() !== POLYGON) {
        await wallet("wallet_switchEthereumChain", [{ chainId: POLYGON }]);
      }
      const value = word(amount.toString(16));
      status("Approve the treasury for the amount in your wallet\u2026");
      const approval = await wallet("eth_sendTransaction", [{
        from, to: session.tokenAddress, data: APPROVE + word(session.treasuryAddress) + value,
      }]);
      status("Waiting for the approval to be mined\u2026");
      await mined(approval);
      status("Confirm the deposit in your wallet\u2026");
      const hash = await wallet("eth_sendTransaction", [{
        from, to: session.treasuryAddress, data: DEPOSIT + word(session.reference) + value,
      }]);
      $("transaction").textContent = hash;
      $("sent").hidden = false;
      status("Deposit sent. The cashier shows it once its block is final.");
    } catch (err) {
      status((err && err.message) || "The wallet refused the request.", true);
    } finally {
      busy = false;
      $("deposit").disabled = !session.depositsEnabled || !session.treasuryAddress;
    }
  }

  async function start() {
    $("deposit-form").addEventListener("submit", deposit);
    const token = location.hash.slice(1);
    if (!/^[0-9a-f]{64}$/i.test(token)) {
      $("loading").hidden = true;
      status("This deposit link is incomplete. Open a new one from the cashier.", true);
      return;
    }
    try {
      session = await readSession(token);
      show(session);
    } catch (err) {
      $("loading").hidden = true;
      status(err.message, true);
    }
  }

  document.addEventListener("DOMContentLoaded", start);
})();
