// The committed shuffle.
//
// A hand's deck is a pure function of its Seed. Before the hand its
// Commitment (SHA-256, 64 lower-case hex characters) is published; after it
// the seed parts are published as a Reveal, from which anyone recomputes the
// commitment and the deck. Version 2 is used for every new seed; version 1
// stays so that old reveals can still be verified and recomputed.
//
// Two different defaults, kept apart on purpose:
//   Seed.Version   0 means version 2 (the current scheme).
//   Reveal.Version 0 (or no "version" key) means version 1 (reveals stored
//                  before versions existed).
//
// A Seed with a version other than 0, 1 or 2 is a programming error: every
// operation aborts with "deck: unsupported shuffle version". A Reveal with such
// a version never aborts: it does not verify and recomputes to an empty deck.
// A failing system random source aborts with
// "deck: cannot read system entropy: <error>". Seeds never appear in messages.
//
// No shared state: everything here is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_integer.h"
#include "cards/cards.h"

namespace cardora::deck {

using base::Error;
using base::Result;

inline const Error kUnsupportedVersion = Error::Fixed("deck: unsupported shuffle version");
inline const Error kCannotReadEntropy = Error::Fixed("deck: cannot read system entropy");
inline const Error kInvalidReveal = Error::Fixed("deck: invalid reveal");

// The version every new seed shuffles with.
inline constexpr int64_t kCurrentVersion = 2;

// The 32-byte key of a shuffle generator.
using Key = std::array<uint8_t, 32>;

struct Reveal;

// The secret input of one hand's shuffles. Every part is hashed as the bytes
// of its text (hex characters as characters, not decoded).
struct Seed {
  int64_t Version = 0;  // 0 = version 2; 1 and 2 name their versions
  std::string ServerSeed;                  // fresh per hand
  std::string TableSalt;                   // fixed per table
  std::vector<std::string> PlayerEntropy;  // one entry per seat dealt in, seat order

  // 64 lower-case hex characters, published before the hand.
  std::string Commitment() const;
  // ShuffleAt(deck, 0).
  std::vector<cards::Card> Shuffle(std::span<const cards::Card> deck) const;
  // A new list: deck permuted by this seed. `at` numbers reshuffles (0 for
  // the deck dealt from, 1, 2, ... for reshuffles of the muck). Decks of 0 or
  // 1 card come back unchanged.
  std::vector<cards::Card> ShuffleAt(std::span<const cards::Card> deck, uint64_t at) const;
  // The published form: version normalised (0 becomes 2), the commitment, the
  // seed parts (a fresh copy of the entropy list).
  deck::Reveal Reveal() const;

  // The version this seed shuffles with: 0 taken as 2.
  int64_t SchemeVersion() const;
  // The base key: derive(key label) in version 2, derive(version-1 label) in
  // version 1 (whose hex is then the commitment itself).
  Key BaseKey() const;

  bool operator==(const Seed&) const = default;
};

// The published seed parts of one hand. JSON (keys in this order):
//   {"version":2,"commitment":"..","serverSeed":"..","tableSalt":"..","playerEntropy":[..]}
// "version" is left out when 0; "playerEntropy" is null when empty.
struct Reveal {
  int64_t Version = 0;  // 0 = version 1 (stored before versions existed)
  std::string Commitment;
  std::string ServerSeed;
  std::string TableSalt;
  std::vector<std::string> PlayerEntropy;

  // VerifyCommitment(Commitment).
  bool Verify() const;
  // True only when the version is 0, 1 or 2 and both the commitment
  // recomputed from the parts and this reveal's Commitment equal `expected`.
  // Constant time over the texts' bytes.
  bool VerifyCommitment(std::string_view expected) const;
  // DeckAt(deck, 0).
  std::vector<cards::Card> Deck(std::span<const cards::Card> deck) const;
  // The seed's ShuffleAt(deck, at); empty for an unverifiable version. With
  // the fresh deck (cards::NewDeck()) and at = 0: the deck the hand was dealt from.
  std::vector<cards::Card> DeckAt(std::span<const cards::Card> deck, uint64_t at) const;

  // The seed to recompute with (version 0 taken as 1), or nothing when the
  // version is outside 0..2.
  std::optional<Seed> RecomputeSeed() const;

  bool operator==(const Reveal&) const = default;
};

// RandomHex(n): 2n lower-case hex characters from n bytes of the system's
// cryptographic random source.
std::string RandomHex(size_t n);
// RandomHex(32): per-hand server seeds.
std::string NewServerSeed();
// RandomHex(32): seat entropy and the random part of hand ids.
std::string NewEntropy();

// JSON form of a reveal (see Reveal). Parsing takes missing keys as zero
// values and fails with kInvalidReveal (wrapped with the reason) on wrong types.
nlohmann::ordered_json RevealToJSON(const Reveal& reveal);
Result<Reveal> RevealFromJSON(const nlohmann::ordered_json& j);
Result<Reveal> ParseReveal(std::string_view text);

// nlohmann adapters, so a Reveal can sit inside other records. from_json
// throws nlohmann::json::exception on malformed input (a version that is not
// a JSON integer within range included): callers catch it at their edge (or
// use RevealFromJSON).
template <class BasicJson>
void to_json(BasicJson& j, const Reveal& r) {
  j = BasicJson::object();
  if (r.Version != 0) j["version"] = r.Version;
  j["commitment"] = r.Commitment;
  j["serverSeed"] = r.ServerSeed;
  j["tableSalt"] = r.TableSalt;
  if (r.PlayerEntropy.empty()) {
    j["playerEntropy"] = nullptr;
  } else {
    j["playerEntropy"] = r.PlayerEntropy;
  }
}

template <class BasicJson>
void from_json(const BasicJson& j, Reveal& r) {
  Reveal out;
  if (!j.is_object()) {
    throw BasicJson::type_error::create(302, "reveal must be a JSON object", &j);
  }
  auto get = [&](const char* key, auto& field) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) it->get_to(field);
  };
  if (auto it = j.find("version"); it != j.end() && !it->is_null()) {
    auto version = base::JSONInteger<int64_t>(*it);
    if (!version) throw BasicJson::type_error::create(302, "version must be an integer within range", &*it);
    out.Version = *version;
  }
  get("commitment", out.Commitment);
  get("serverSeed", out.ServerSeed);
  get("tableSalt", out.TableSalt);
  get("playerEntropy", out.PlayerEntropy);
  r = std::move(out);
}

}  // namespace cardora::deck
