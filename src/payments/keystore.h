// The payout wallet's key, loaded once from its keystore file (Web3 Secret
// Storage version 3 with scrypt and AES-128-CTR) and the password file.
//
// Neither the password nor the derived key nor the decrypted key is ever
// held in a std::string; each lives in a buffer that is overwritten on every
// way out. The key returned is a chain::PrivateKey, which wipes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "chain/secp256k1_key.h"
#include "payments/withdrawal_config.h"

namespace cardora::payments {

inline const base::Error kKeystoreParameters =
    base::Error::Fixed("unsupported or excessive payout keystore parameters");
inline const base::Error kKeystoreDecrypt = base::Error::Fixed("payout keystore could not be decrypted");
inline const base::Error kKeystoreAddressMismatch =
    base::Error::Fixed("payout keystore does not match configured payout address");

// The scrypt parameters a keystore may ask for.
struct ScryptParams {
  uint64_t N = 0;
  uint64_t R = 0;
  uint64_t P = 0;
  uint64_t DKLen = 0;
};

// The parameters of a keystore's text, read before anything is derived:
// kKeystoreParameters unless it is a JSON object (member names matched
// ignoring case, a name present twice that way refused) whose version is
// the integer 3, whose crypto.kdf is "scrypt", and whose crypto.kdfparams
// hold integers with n a power of two in 2..2^20, r in 1..32, p in 1..16,
// dklen 32 and n * r at most 2^23.
base::Result<ScryptParams> KeystoreParams(std::string_view keystore);

// Decrypts a keystore whose parameters passed KeystoreParams:
// kKeystoreDecrypt for a cipher other than "aes-128-ctr", a salt, iv,
// ciphertext or mac that is not hexadecimal of the right size, a MAC that
// differs (compared in constant time), or a decrypted key that is no
// secp256k1 key.
base::Result<chain::PrivateKey> DecryptKeystore(std::string_view keystore, const ScryptParams& params,
                                                std::span<const uint8_t> password);

// The key named by cfg.KeyFile and cfg.PasswordFile (SecretFile's errors,
// limits 1 MiB and 1,024 bytes). The password is the file less one trailing
// line feed and then one trailing carriage return. Then KeystoreParams,
// DecryptKeystore, and the key's address must equal cfg.Signer ignoring case
// (kKeystoreAddressMismatch, the key wiped).
base::Result<chain::PrivateKey> PayoutKey(const WithdrawalConfig& cfg);

// The key a payout worker of cfg signs with: none while payouts are
// disabled, else PayoutKey. NewWithdrawer loads its key so, and so does the
// server's configuration check, which reads neither the store nor the chain.
base::Result<std::optional<chain::PrivateKey>> LoadPayoutKey(const WithdrawalConfig& cfg);

}  // namespace cardora::payments
