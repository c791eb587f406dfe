// Signatures made by ethers (npm, pinned by tools/chain/package-lock.json),
// an independent wallet library, through tools/chain/sign-messages.cjs. The
// tests of the server's signature checks sign with it at test time.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cardora::admin::testing {

// A throwaway key of the tests (never a real wallet's).
inline constexpr const char* kTestKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr const char* kTestAddress = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

struct EthersSigned {
  std::string hash;       // hashMessage, "0x" hex
  std::string signature;  // signMessage, "0x" and 130 hex digits
};

// Signs each message with `key`; throws with the tool's hint when node or
// the tools are missing.
inline std::vector<EthersSigned> EthersSign(const std::vector<std::string>& messages, const std::string& key = kTestKey) {
  char path[] = "/tmp/cardora-ethers-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("ethers signer: cannot make a temporary file");
  ::close(fd);
  {
    std::ofstream out(path);
    out << nlohmann::json{{"privateKey", key}, {"messages", messages}}.dump();
  }
  const std::string command = std::string("node ") + CARDORA_CHAIN_TOOLS + "/sign-messages.cjs < " + path + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(path);
  nlohmann::json reply = nlohmann::json::parse(output, nullptr, false);
  if (!reply.is_object() || !reply.contains("signatures")) {
    throw std::runtime_error("ethers signer failed (run scripts/install-chain-tools): " + output);
  }
  std::vector<EthersSigned> out;
  for (const auto& s : reply["signatures"]) out.push_back({s["hash"], s["signature"]});
  return out;
}

}  // namespace cardora::admin::testing
