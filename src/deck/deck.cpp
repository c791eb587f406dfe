#include "deck/deck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/abort.h"
#include "base/random.h"
#include "deck/chacha8rand.h"
#include "deck/index_draw.h"
#include "deck/labels.h"

namespace cardora::deck {
namespace {

// SHA-256 of data written piece by piece. The digest is fetched once per
// process and each thread reuses one context: the one-shot SHA256() of
// OpenSSL 3 looks the algorithm up by name on every call, which costs more
// than hashing a seed. Small writes are gathered in a buffer, wiped at the end
// since it holds seed parts.
class Sha256Writer {
 public:
  Sha256Writer() : ctx_(Context()) {
    if (EVP_DigestInit_ex2(ctx_, Digest(), nullptr) != 1) base::Abort("deck: SHA-256 unavailable");
  }
  Sha256Writer(const Sha256Writer&) = delete;
  Sha256Writer& operator=(const Sha256Writer&) = delete;
  ~Sha256Writer() { OPENSSL_cleanse(buf_, sizeof(buf_)); }

  void Bytes(const void* p, size_t n) {
    if (used_ + n > sizeof(buf_)) {
      Flush();
      if (n > sizeof(buf_)) {
        Update(p, n);
        return;
      }
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
  }
  void Be64(uint64_t v) {
    uint8_t b[8];
    for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
    Bytes(b, 8);
  }
  // field(x): the length as be64, then the bytes.
  void Field(std::string_view x) {
    Be64(x.size());
    Bytes(x.data(), x.size());
  }

  Key Sum() {
    Flush();
    Key out;
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) {
      base::Abort("deck: SHA-256 failed");
    }
    return out;
  }

 private:
  static const EVP_MD* Digest() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) base::Abort("deck: SHA-256 unavailable");
    return md;
  }
  static EVP_MD_CTX* Context() {
    struct Free {
      void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    thread_local std::unique_ptr<EVP_MD_CTX, Free> ctx(EVP_MD_CTX_new());
    if (!ctx) base::Abort("deck: out of memory");
    return ctx.get();
  }
  void Update(const void* p, size_t n) {
    if (EVP_DigestUpdate(ctx_, p, n) != 1) base::Abort("deck: SHA-256 failed");
  }
  void Flush() {
    if (used_ == 0) return;
    Update(buf_, used_);
    used_ = 0;
  }

  EVP_MD_CTX* ctx_;  // this thread's; one writer at a time per thread
  uint8_t buf_[512];
  size_t used_ = 0;
};

// derive(L) = SHA-256(field(L) field(ServerSeed) field(TableSalt) field("players") field(e)...)
Key Derive(const Seed& seed, std::string_view label) {
  Sha256Writer h;
  h.Field(label);
  h.Field(seed.ServerSeed);
  h.Field(seed.TableSalt);
  h.Field(kPlayersSeparator);
  for (const auto& e : seed.PlayerEntropy) h.Field(e);
  return h.Sum();
}

// The version-2 shuffle key: HMAC-SHA256 (RFC 2104) keyed with the 32-byte
// base key over field(shuffle label), be64(at), be64(n), be64(card)...
Key ShuffleKey(const Key& base_key, uint64_t at, std::span<const cards::Card> deck) {
  constexpr size_t kBlock = 64;
  uint8_t pad[kBlock] = {};
  std::memcpy(pad, base_key.data(), base_key.size());
  for (auto& b : pad) b ^= 0x36;
  Key inner_digest;
  {
    Sha256Writer inner;
    inner.Bytes(pad, kBlock);
    inner.Field(kLabelV2Shuffle);
    inner.Be64(at);
    inner.Be64(deck.size());
    for (cards::Card c : deck) inner.Be64(c.value);
    inner_digest = inner.Sum();
  }
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  Sha256Writer outer;
  outer.Bytes(pad, kBlock);
  outer.Bytes(inner_digest.data(), inner_digest.size());
  OPENSSL_cleanse(pad, sizeof(pad));
  OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
  return outer.Sum();
}

std::string Hex(const Key& digest) { return base::HexEncode(digest); }

// Constant-time equality over the bytes; different lengths are unequal at once.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The Reveal's default: no version (or 0) means reveals stored before
// versions existed, which are version 1.
std::optional<int64_t> RevealSchemeVersion(int64_t version) {
  if (version == 0) return 1;
  if (version == 1 || version == 2) return version;
  return std::nullopt;
}

}  // namespace

int64_t Seed::SchemeVersion() const {
  // The Seed's default: 0 means the current scheme.
  if (Version == 0) return kCurrentVersion;
  if (Version == 1 || Version == 2) return Version;
  base::Abort(kUnsupportedVersion.message());
}

Key Seed::BaseKey() const {
  return Derive(*this, SchemeVersion() == 2 ? kLabelV2Key : kLabelV1);
}

std::string Seed::Commitment() const {
  Key digest = Derive(*this, SchemeVersion() == 2 ? kLabelV2Commitment : kLabelV1);
  return Hex(digest);
}

std::vector<cards::Card> Seed::Shuffle(std::span<const cards::Card> deck) const {
  return ShuffleAt(deck, 0);
}

std::vector<cards::Card> Seed::ShuffleAt(std::span<const cards::Card> deck, uint64_t at) const {
  const int64_t version = SchemeVersion();
  std::vector<cards::Card> out(deck.begin(), deck.end());
  const uint64_t n = out.size();
  if (n < 2) return out;

  Key key = BaseKey();
  if (version == 2) {
    Key base_key = key;
    key = ShuffleKey(base_key, at, deck);
    OPENSSL_cleanse(base_key.data(), base_key.size());
  }
  ChaCha8Rand rng(key);
  OPENSSL_cleanse(key.data(), key.size());

  for (uint64_t i = n - 1; i >= 1; --i) {
    const uint64_t m = i + 1;
    const uint64_t j = version == 2 ? UniformIndex(rng, m) : IndexV1(rng, m);
    std::swap(out[i], out[j]);
  }
  return out;
}

Reveal Seed::Reveal() const {
  deck::Reveal r;
  r.Version = SchemeVersion();
  r.Commitment = Commitment();
  r.ServerSeed = ServerSeed;
  r.TableSalt = TableSalt;
  r.PlayerEntropy = PlayerEntropy;
  return r;
}

std::optional<Seed> Reveal::RecomputeSeed() const {
  auto version = RevealSchemeVersion(Version);
  if (!version) return std::nullopt;
  return Seed{*version, ServerSeed, TableSalt, PlayerEntropy};
}

bool Reveal::Verify() const { return VerifyCommitment(Commitment); }

bool Reveal::VerifyCommitment(std::string_view expected) const {
  auto seed = RecomputeSeed();
  if (!seed) return false;
  const std::string recomputed = seed->Commitment();
  // Both comparisons always run: no early exit that would tell which failed.
  const bool recomputed_ok = ConstantTimeEqual(recomputed, expected);
  const bool published_ok = ConstantTimeEqual(Commitment, expected);
  return recomputed_ok & published_ok;
}

std::vector<cards::Card> Reveal::Deck(std::span<const cards::Card> deck) const {
  return DeckAt(deck, 0);
}

std::vector<cards::Card> Reveal::DeckAt(std::span<const cards::Card> deck, uint64_t at) const {
  auto seed = RecomputeSeed();
  if (!seed) return {};
  return seed->ShuffleAt(deck, at);
}

std::string RandomHex(size_t n) {
  std::vector<uint8_t> bytes(n);
  if (auto ok = base::ReadSystemRandom(bytes); !ok) {
    base::Abort(base::Detail(kCannotReadEntropy, ok.error().message()).message());
  }
  std::string hex = base::HexEncode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return hex;
}

std::string NewServerSeed() { return RandomHex(32); }
std::string NewEntropy() { return RandomHex(32); }

nlohmann::ordered_json RevealToJSON(const Reveal& reveal) {
  nlohmann::ordered_json j;
  to_json(j, reveal);
  return j;
}

Result<Reveal> RevealFromJSON(const nlohmann::ordered_json& j) {
  try {
    Reveal r;
    from_json(j, r);
    return r;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Detail(kInvalidReveal, e.what()));
  }
}

Result<Reveal> ParseReveal(std::string_view text) {
  auto j = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return base::Fail(base::Detail(kInvalidReveal, "malformed JSON"));
  return RevealFromJSON(j);
}

}  // namespace cardora::deck
