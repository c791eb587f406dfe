// Compiles the payment tests' contracts with solc (solcjs) into one JSON file:
//   node compile-contracts.cjs OUT.json A.sol B.sol ...
// OUT.json maps each contract's name to {"bytecode", "deployedBytecode"} as
// "0x" hex. Nothing is written when a contract does not compile. Without the
// installed tools OUT.json is removed, and the chain tests say which script
// installs them.
"use strict";
const fs = require("fs");
const path = require("path");

const [out, ...sources] = process.argv.slice(2);
let solc;
try {
  solc = require("./node_modules/solc");
} catch (e) {
  fs.rmSync(out, { force: true });
  console.error("compile-contracts: solc is not installed: run scripts/install-chain-tools");
  process.exit(0);
}

const input = { language: "Solidity", sources: {}, settings: {
  optimizer: { enabled: true, runs: 200 },
  outputSelection: { "*": { "*": ["evm.bytecode.object", "evm.deployedBytecode.object"] } },
} };
for (const file of sources) {
  input.sources[path.basename(file)] = { content: fs.readFileSync(file, "utf8") };
}
const output = JSON.parse(solc.compile(JSON.stringify(input)));
const errors = (output.errors || []).filter((e) => e.severity === "error");
for (const e of output.errors || []) console.error(e.formattedMessage);
if (errors.length > 0) process.exit(1);

const contracts = {};
for (const file of Object.keys(output.contracts)) {
  for (const [name, c] of Object.entries(output.contracts[file])) {
    if (!c.evm.bytecode.object) continue;  // interfaces
    contracts[name] = { bytecode: "0x" + c.evm.bytecode.object, deployedBytecode: "0x" + c.evm.deployedBytecode.object };
  }
}
fs.writeFileSync(out, JSON.stringify(contracts));
