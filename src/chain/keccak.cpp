#include "chain/keccak.h"

#include <string>

#include <cryptopp/keccak.h>

#include "base/random.h"

namespace cardora::chain {

Hash Keccak256(std::span<const uint8_t> data) {
  // Keccak_256, never SHA3_256: the padding differs and so does every hash.
  CryptoPP::Keccak_256 keccak;
  keccak.Update(data.data(), data.size());
  Hash out;
  keccak.Final(out.data());
  return out;
}

Hash Keccak256(std::string_view text) {
  return Keccak256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Selector(std::string_view signature) {
  const Hash hash = Keccak256(signature);
  return "0x" + base::HexEncode(std::span(hash).first<4>());
}

}  // namespace cardora::chain
