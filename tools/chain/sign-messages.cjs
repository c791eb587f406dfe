// Signs personal messages with ethers (an independent wallet library), for
// the tests of the server's signature checks. Reads one JSON object
// {"privateKey": "0x...", "messages": ["...", ...]} from standard input and
// prints {"address": "0x...", "signatures": [{"hash": "0x...", "signature": "0x..."}, ...]}.
const { Wallet, hashMessage } = require("ethers");

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => (input += chunk));
process.stdin.on("end", async () => {
  const request = JSON.parse(input);
  const wallet = new Wallet(request.privateKey);
  const signatures = [];
  for (const message of request.messages) {
    signatures.push({ hash: hashMessage(message), signature: await wallet.signMessage(message) });
  }
  process.stdout.write(JSON.stringify({ address: wallet.address.toLowerCase(), signatures }) + "\n");
});
