// Writes the payout fixtures of this folder with ethers (an encoder
// independent of ours), from a scratch folder where ethers is installed:
//   npm install --ignore-scripts ethers@6.17.0
//   NODE_PATH=$PWD/node_modules node <this folder>/make_fixtures.cjs <this folder>
// Salts, IVs and ids are fixed so that the output is the same every time.
"use strict";
const fs = require("fs");
const path = require("path");
const ethers = require("ethers");

const out = process.argv[2];
const write = (name, text) => fs.writeFileSync(path.join(out, name), text);

// anvil's first and second well-known development keys.
const key0 = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
const key1 = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";

function keystore(name, key, password, N, r, p, seed) {
  const account = { address: new ethers.Wallet(key).address, privateKey: key };
  const salt = ethers.keccak256(ethers.toUtf8Bytes("salt " + seed));
  const iv = ethers.dataSlice(ethers.keccak256(ethers.toUtf8Bytes("iv " + seed)), 0, 16);
  const uuid = ethers.dataSlice(ethers.keccak256(ethers.toUtf8Bytes("uuid " + seed)), 0, 16);
  const json = ethers.encryptKeystoreJsonSync(account, password, { salt, iv, uuid, scrypt: { N, r, p } });
  write(name, JSON.stringify(JSON.parse(json), null, 2) + "\n");
}

keystore("anvil0-n13.json", key0, "anvil zero", 1 << 13, 8, 1, "anvil0-n13");
keystore("anvil0-n18-r8.json", key0, "anvil zero", 1 << 18, 8, 1, "anvil0-n18");
keystore("anvil1-n13.json", key1, "anvil one", 1 << 13, 8, 1, "anvil1-n13");

// A payout: withdraw(id, recipient, amount, deadline) on the treasury from
// key #0, nonce 8, gas 62,400, fee cap 62 gwei, tip 2 gwei, on chain 137.
const job = {
  treasury: "0x5fbdb2315678afecb367f032d93f642f64180aa3",
  id: "0x" + "1f".repeat(32),
  recipient: "0x70997970c51812dc3a010c7d01b50e0d17dc79c8",
  amount: 12500000n,
  deadline: 1800003600n,
};
const iface = new ethers.Interface(["function withdraw(bytes32,address,uint256,uint64)"]);
const data = iface.encodeFunctionData("withdraw", [job.id, job.recipient, job.amount, job.deadline]);
const tx = ethers.Transaction.from({
  type: 2, chainId: 137n, nonce: 8, gasLimit: 62400n,
  maxFeePerGas: ethers.parseUnits("62", "gwei"), maxPriorityFeePerGas: ethers.parseUnits("2", "gwei"),
  to: job.treasury, value: 0n, data, accessList: [],
});
// The stored unsigned form: the signed envelope's twelve fields with 0 in
// yParity, r and s.
const q = (n) => ethers.toBeArray(n);
const fields = [q(137n), q(8), q(tx.maxPriorityFeePerGas), q(tx.maxFeePerGas), q(62400n), job.treasury, q(0n), data, []];
const unsignedText = ethers.concat(["0x02", ethers.encodeRlp([...fields, q(0), q(0), q(0)])]);
const signingHash = tx.unsignedHash;
tx.signature = new ethers.SigningKey(key0).sign(signingHash);
write("payout_tx.json", JSON.stringify({
  treasury: job.treasury, id: job.id, recipient: job.recipient, amount: job.amount.toString(),
  deadline: job.deadline.toString(), nonce: 8, gas: 62400, maxFeePerGas: tx.maxFeePerGas.toString(),
  maxPriorityFeePerGas: tx.maxPriorityFeePerGas.toString(), signer: new ethers.Wallet(key0).address.toLowerCase(),
  data, unsigned: unsignedText, ethersUnsigned: tx.unsignedSerialized, signingHash,
  signed: tx.serialized, hash: tx.hash,
}, null, 2) + "\n");
