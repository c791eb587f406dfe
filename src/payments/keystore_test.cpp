/*
 * Checks the payout key load from files on disk to the finished key. Tests write a keystore and a
 * password into a TempDir through KeyConfig and hand the resulting config to PayoutKey; the
 * parameter table calls KeystoreParams directly, which needs neither files nor key derivation.
 * Refusals are matched by their error, and since files, parameters, decryption and address each
 * have wording of their own, the match also shows which stage stopped the load.
 */
#include "payments/keystore.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/text.h"
#include "chain/hex.h"
#include "payments/secret_file.h"
#include "store/test_util.h"

namespace cardora::payments {
namespace {

using Json = nlohmann::ordered_json;
using store::testing::TempDir;

// Same address as the next constant, in lower case; the mixed-case spelling shows that the signer
// is compared ignoring case.
const std::string kAnvil0 = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";
const std::string kAnvil0Checksummed = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
const std::string kAnvil1 = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";

// A fixture that cannot be opened comes back as an empty string with no failure reported here, so
// a wrong path shows up only later, when the text is parsed.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/payout/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The chmod sets the mode exactly, whatever the umask left. It defaults to 0600 because a secret
// file readable by others is refused. Binary mode lets the line-ending cases reach the disk
// unchanged.
std::string Write(const TempDir& dir, const std::string& name, const std::string& content, mode_t mode = 0600) {
  const std::string path = dir.File(name);
  { std::ofstream(path, std::ios::binary) << content; }
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// The file names are fixed, so a second call with the same directory overwrites both files and
// puts their modes back to 0600; FileErrorsComeFirst relies on that.
WithdrawalConfig KeyConfig(const TempDir& dir, const std::string& keystore, const std::string& password,
                        const std::string& signer) {
  WithdrawalConfig cfg;
  cfg.Signer = signer;
  cfg.KeyFile = Write(dir, "keystore.json", keystore);
  cfg.PasswordFile = Write(dir, "password", password);
  return cfg;
}

// Takes 64 hexadecimal digits, the 32 bytes of a key, so that the vector's expected signer is
// derived from its published key rather than written out.
std::string KeyAddress(std::string_view hex) {
  std::vector<uint8_t> bytes(32);
  EXPECT_TRUE(chain::DecodeHex(hex, bytes));
  auto key = chain::PrivateKey::FromBytes(bytes);
  EXPECT_TRUE(key.has_value());
  return chain::AddressOf(*key).value();
}

TEST(KeystoreTest, PublishedAndEthersKeystoresLoad) {
  const std::string vectorKey = KeyAddress("7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d");
  struct Case {
    std::string file;
    std::string password;
    std::string signer;
  };
  const Case cases[] = {
      // The definition's scrypt vector: n = 2^18, r = 1, p = 8, which OpenSSL's scrypt refuses.
      {"web3-scrypt-vector.json", "testpassword", vectorKey},
      {"anvil0-n18-r8.json", "anvil zero", kAnvil0},
      {"anvil0-n13.json", "anvil zero\n", kAnvil0Checksummed},
      {"anvil1-n13.json", "anvil one", kAnvil1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TempDir dir;
    auto key = PayoutKey(KeyConfig(dir, Fixture(c.file), c.password, c.signer));
    ASSERT_TRUE(key.has_value()) << key.error();
    // AddressOf gives lower case, so the checksummed signer is lowered before the comparison.
    EXPECT_EQ(chain::AddressOf(*key).value(), base::ToLowerASCII(c.signer));
  }
}

TEST(KeystoreTest, PasswordLineEndings) {
  struct Case {
    std::string password;
    bool ok;
  };
  const std::string decrypt = "payout keystore could not be decrypted";
  // One line feed is dropped, then one carriage return, in that order. "\r\n" therefore vanishes,
  // while "\n\r" ends in no line feed, loses only its carriage return and leaves "\n" in the
  // password. "\r\n\r\n" still keeps one "\r\n". Spaces and letter case are part of the password.
  for (const Case& c : {Case{"anvil zero", true}, Case{"anvil zero\n", true}, Case{"anvil zero\r\n", true},
                        Case{"anvil zero\r", true}, Case{"anvil zero\n\n", false}, Case{"anvil zero\n\r", false},
                        Case{"anvil zero\r\n\r\n", false}, Case{"anvil zero ", false}, Case{"Anvil zero", false}}) {
    // Traced in hexadecimal because the cases differ in characters that would not show in a log.
    SCOPED_TRACE(base::HexEncode(std::span(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size())));
    const TempDir dir;
    auto key = PayoutKey(KeyConfig(dir, Fixture("anvil0-n13.json"), c.password, kAnvil0));
    EXPECT_EQ(key.has_value(), c.ok);
    if (!key) {
      EXPECT_EQ(key.error().message(), decrypt);
    }
  }
}

TEST(KeystoreTest, DecryptionFailures) {
  const Json good = Json::parse(Fixture("anvil0-n13.json"));
  // Each change is made to a fresh copy, so the cases stay independent of each other.
  auto changed = [&](auto change) {
    Json doc = good;
    change(doc["Crypto"]);
    return doc.dump();
  };
  // Swaps the first digit for another valid one, keeping the length, so the value still parses as
  // hexadecimal and the refusal has to come from the MAC comparison.
  auto flipFirst = [](std::string hex) {
    hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
  };
  // The MAC is computed from the derived key and the ciphertext, so a changed salt, which alters
  // the derived key, fails there too. The later cases break the form instead: an unsupported
  // cipher, a one-byte MAC, a ciphertext one byte too long, an IV that is not hexadecimal and a
  // missing MAC. All share one message.
  const std::string cases[] = {
      changed([&](Json& c) { c["mac"] = flipFirst(c["mac"]); }),
      changed([&](Json& c) { c["ciphertext"] = flipFirst(c["ciphertext"]); }),
      changed([&](Json& c) { c["kdfparams"]["salt"] = flipFirst(c["kdfparams"]["salt"]); }),
      changed([&](Json& c) { c["cipher"] = "aes-128-cbc"; }),
      changed([&](Json& c) { c["mac"] = "00"; }),
      changed([&](Json& c) { c["ciphertext"] = std::string(c["ciphertext"]) + "00"; }),
      changed([&](Json& c) { c["cipherparams"]["iv"] = "zz"; }),
      changed([&](Json& c) { c.erase("mac"); }),
  };
  for (const std::string& text : cases) {
    const TempDir dir;
    auto key = PayoutKey(KeyConfig(dir, text, "anvil zero", kAnvil0));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), "payout keystore could not be decrypted");
  }
}

TEST(KeystoreTest, Parameters) {
  const Json good = Json::parse(Fixture("anvil0-n13.json"));
  auto with = [&](auto change) {
    Json doc = good;
    change(doc);
    return doc.dump();
  };
  // The Json value keeps its type, which is what lets 8192.0 and "8192" be refused although the
  // number itself would pass.
  auto param = [&](const char* name, Json value) {
    return with([&](Json& d) { d["Crypto"]["kdfparams"][name] = value; });
  };
  struct Case {
    std::string text;
    bool ok;
  };
  // The accepted n = 2^20 with r = 8 gives n * r = 2^23, exactly the limit. Doubling r to 16 keeps
  // both values within their own ranges, so only the product rule can refuse that case.
  const Case cases[] = {
      {good.dump(), true},
      {with([](Json& d) { d["crypto"] = d["Crypto"]; d.erase("Crypto"); }), true},
      {with([](Json& d) { d["CRYPTO"] = d["Crypto"]; d.erase("Crypto"); d["VERSION"] = 3; d.erase("version"); }), true},
      {with([](Json& d) { d["Crypto"]["kdfparams"]["n"] = 262144; }), true},  // n = 2^18, r = 8
      {with([](Json& d) { d["Crypto"]["kdfparams"]["n"] = 1 << 20; d["Crypto"]["kdfparams"]["r"] = 8; }), true},
      {with([](Json& d) { d["Crypto"]["kdfparams"]["n"] = 2; d["Crypto"]["kdfparams"]["r"] = 1; }), true},
      // n * r = 2^24, and one step above each bound.
      {with([](Json& d) { d["Crypto"]["kdfparams"]["n"] = 1 << 20; d["Crypto"]["kdfparams"]["r"] = 16; }), false},
      {param("n", 1 << 21), false},
      {param("n", 3), false},
      {param("n", 1), false},
      {param("n", 0), false},
      {param("n", -8192), false},
      {param("n", 8192.0), false},
      {param("n", "8192"), false},
      {param("r", 0), false},
      {param("r", 33), false},
      {param("p", 0), false},
      {param("p", 17), false},
      {param("dklen", 16), false},
      {param("dklen", 64), false},
      {with([](Json& d) { d["Crypto"]["kdfparams"].erase("p"); }), false},
      {with([](Json& d) { d["version"] = 4; }), false},
      {with([](Json& d) { d["version"] = "3"; }), false},
      {with([](Json& d) { d.erase("version"); }), false},
      {with([](Json& d) { d["Crypto"]["kdf"] = "pbkdf2"; }), false},
      {with([](Json& d) { d["Crypto"]["kdf"] = "SCRYPT"; }), false},
      // Two members that match ignoring case: which one counts is ambiguous.
      {with([](Json& d) { d["crypto"] = d["Crypto"]; }), false},
      {"[]", false},
      {"not json", false},
      {Fixture("web3-pbkdf2-vector.json"), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto params = KeystoreParams(cases[i].text);
    EXPECT_EQ(params.has_value(), cases[i].ok);
    if (!params) {
      EXPECT_EQ(params.error().message(), "unsupported or excessive payout keystore parameters");
    }
  }
  // The published PBKDF2 vector through the whole load.
  const TempDir dir;
  // The signer does not belong to this vector, but the parameters are refused before any address
  // is compared.
  auto key = PayoutKey(KeyConfig(dir, Fixture("web3-pbkdf2-vector.json"), "testpassword", kAnvil0));
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(base::Is(key.error(), kKeystoreParameters));
}

TEST(KeystoreTest, AnotherAddressIsRefused) {
  const std::string mismatch = "payout keystore does not match configured payout address";
  const TempDir dir;
  auto key = PayoutKey(KeyConfig(dir, Fixture("anvil0-n13.json"), "anvil zero", kAnvil1));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), mismatch);

  // The MAC does not cover the IV: another IV decrypts to another key, which
  // the address check catches.
  Json doc = Json::parse(Fixture("anvil0-n13.json"));
  // Changing one digit gives AES-CTR another starting counter block and so another keystream,
  // while ciphertext, salt and MAC stay valid.
  std::string iv = doc["Crypto"]["cipherparams"]["iv"];
  iv[0] = iv[0] == '0' ? '1' : '0';
  doc["Crypto"]["cipherparams"]["iv"] = iv;
  key = PayoutKey(KeyConfig(dir, doc.dump(), "anvil zero", kAnvil0));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), mismatch);
}

TEST(KeystoreTest, FileErrorsComeFirst) {
  const TempDir dir;
  WithdrawalConfig cfg = KeyConfig(dir, Fixture("anvil0-n13.json"), "anvil zero", kAnvil0);
  ASSERT_EQ(::chmod(cfg.PasswordFile.c_str(), 0640), 0);
  auto key = PayoutKey(cfg);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), "payout secret files must be readable only by their owner");

  // The password file still has mode 0640 here, so this also shows that a relative key path is
  // reported ahead of the password file's permissions.
  cfg.KeyFile = "keystore.json";
  key = PayoutKey(cfg);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), "payout secret paths must be absolute");

  // One byte over the limit. KeyConfig has restored the absolute path and the 0600 modes, leaving
  // the size as the only fault.
  cfg = KeyConfig(dir, Fixture("anvil0-n13.json"), std::string(kPasswordFileLimit + 1, 'p'), kAnvil0);
  key = PayoutKey(cfg);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), "payout secret file is missing, linked or invalid");
}

}  // namespace
}  // namespace cardora::payments
