// The administrator's sign-in page: asks the server for a one-time sign-in
// message, has the browser wallet (EIP-1193) sign it with personal_sign,
// and opens an admin session with the signature. Every value from the
// server or the wallet is shown with textContent.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);

  function say(text, isError = false) {
    $("status").textContent = text;
    $("status").classList.toggle("error", isError);
  }

  function showSignedIn(address, expiresAt) {
    $("address").textContent = address;
    const end = new Date(expiresAt);
    $("expires").textContent = Number.isNaN(end.getTime()) ? expiresAt : end.toLocaleString();
    $("signed-out").hidden = true;
    $("signed-in").hidden = false;
    document.dispatchEvent(new CustomEvent("admin-signed-in"));
  }

  function showSignedOut() {
    $("signed-in").hidden = true;
    $("signed-out").hidden = false;
    document.dispatchEvent(new CustomEvent("admin-signed-out"));
  }

  // A JSON request to the admin API of this origin; the reply's body, or an
  // Error carrying the server's message.
  async function api(method, path, body) {
    const init = { method, credentials: "same-origin", headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch("/api/admin/" + path, init);
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
    }
    if (!response.ok) {
      const error = new Error((data && data.error) || "request failed (" + response.status + ")");
      error.status = response.status;
      throw error;
    }
    return data;
  }

  // The message as personal_sign expects it: the UTF-8 bytes in hex.
  function utf8Hex(text) {
    let hex = "0x";
    for (const byte of new TextEncoder().encode(text)) hex += byte.toString(16).padStart(2, "0");
    return hex;
  }

  async function signIn() {
    const wallet = window.ethereum;
    if (!wallet || typeof wallet.request !== "function") {
      say("No browser wallet found. Open this page in a browser with a wallet extension.", true);
      return;
    }
    $("sign-in").disabled = true;
    try {
      say("Connecting to the wallet…");
      const accounts = (await wallet.request({ method: "eth_requestAccounts" })) || [];
      say("Asking the server for a sign-in message…");
      const challenge = await api("POST", "challenge", {});
      const admin = String(challenge.address).toLowerCase();
      if (!accounts.some((a) => String(a).toLowerCase() === admin)) {
        say("Switch the wallet to the administrator account " + challenge.address + " and try again.", true);
        return;
      }
      say("Sign the message in the wallet…");
      const signature = await wallet.request({ method: "personal_sign", params: [utf8Hex(challenge.message), admin] });
      const session = await api("POST", "login", { signature });
      showSignedIn(session.address, session.expiresAt);
      say("Signed in.");
    } catch (error) {
      say(error && error.message ? error.message : String(error), true);
    } finally {
      $("sign-in").disabled = false;
    }
  }

  async function signOut() {
    $("sign-out").disabled = true;
    try {
      await api("POST", "logout", {});
      showSignedOut();
      say("Signed out.");
    } catch (error) {
      say(error.message, true);
    } finally {
      $("sign-out").disabled = false;
    }
  }

  // The panels (admin-panels.js) use the same request helper.
  window.cardoraAdmin = { api };

  async function start() {
    $("sign-in").addEventListener("click", signIn);
    $("sign-out").addEventListener("click", signOut);
    try {
      const session = await api("GET", "session");
      showSignedIn(session.address, session.expiresAt);
    } catch (error) {
      showSignedOut();
      if (error.status !== 401) say(error.message, true);
    }
  }

  start();
})();
