// The admin pages' browser wallet in tests: an injected EIP-1193 provider
// whose one account is the test key's, signing personal messages with ethers
// from the test chain's tools; and a collector of CSP violations.
import { createRequire } from "node:module";
import path from "node:path";

// Injects the wallet into every page of `page`; returns the wallet's address.
export async function injectTestWallet(page, chainTools, key) {
  const { Wallet, getBytes } = createRequire(path.join(chainTools, "package.json"))("ethers");
  const wallet = new Wallet(key);
  await page.exposeFunction("__signWithTestKey", (hex) => wallet.signMessage(getBytes(hex)));
  await page.addInitScript((address) => {
    window.__csp = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__csp.push(e.violatedDirective + " " + e.blockedURI));
    window.ethereum = {
      async request({ method, params }) {
        if (method === "eth_requestAccounts" || method === "eth_accounts") return [address];
        if (method === "personal_sign") {
          if (String(params[1]).toLowerCase() !== address.toLowerCase()) throw new Error("unknown account");
          return window.__signWithTestKey(params[0]);
        }
        throw new Error("unsupported method " + method);
      },
    };
  }, wallet.address);
  return wallet.address;
}
