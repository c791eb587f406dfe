// The playing card: one byte, 0 for no card and 1..52 = 13*suit + (rank-2) + 1,
// ranks 2..14 (14 = ace), suits clubs, diamonds, hearts, spades = 0..3.
// Text is rank char + suit letter ("As", "Td"); JSON carries that text.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cardora::cards {

using base::Error;
using base::Result;

inline const Error kEmptyCard = Error::Fixed("cards: empty card");
inline const Error kCannotMarshal = Error::Fixed("cards: cannot marshal invalid card");
// Parse failures wrap these, so callers can tell which part was wrong.
inline const Error kInvalidCard = Error::Fixed("cards: invalid card");
inline const Error kInvalidRank = Error::Fixed("cards: invalid rank");
inline const Error kInvalidSuit = Error::Fixed("cards: invalid suit");

inline constexpr std::string_view kRankChars = "23456789TJQKA";
inline constexpr std::string_view kSuitChars = "cdhs";

struct Rank {
  uint8_t value = 0;
  constexpr Rank() = default;
  constexpr Rank(uint8_t v) : value(v) {}  // NOLINT: ranks are small numbers
  constexpr bool Valid() const { return value >= 2 && value <= 14; }
  constexpr char Char() const { return Valid() ? kRankChars[value - 2] : '?'; }
  std::string String() const { return std::string(1, Char()); }
  constexpr operator uint8_t() const { return value; }  // NOLINT
};

struct Suit {
  uint8_t value = 4;
  constexpr Suit() = default;
  constexpr Suit(uint8_t v) : value(v) {}  // NOLINT
  constexpr bool Valid() const { return value <= 3; }
  constexpr char Char() const { return Valid() ? kSuitChars[value] : '?'; }
  std::string String() const { return std::string(1, Char()); }
  constexpr operator uint8_t() const { return value; }  // NOLINT
};

struct Card {
  uint8_t value = 0;

  constexpr Card() = default;
  constexpr explicit Card(uint8_t v) : value(v) {}

  constexpr bool Valid() const { return value >= 1 && value <= 52; }
  constexpr cards::Rank Rank() const { return Valid() ? cards::Rank((value - 1) % 13 + 2) : cards::Rank(0); }
  constexpr cards::Suit Suit() const { return Valid() ? cards::Suit((value - 1) / 13) : cards::Suit(4); }
  // "As"; "??" for an invalid card.
  std::string String() const;
  // The two-character text; fails with kCannotMarshal for an invalid card.
  Result<std::string> MarshalText() const;
  // Parses text into this card; on failure the card is unchanged.
  Result<void> UnmarshalText(std::string_view text);

  constexpr auto operator<=>(const Card&) const = default;
};
static_assert(sizeof(Card) == 1);

// The card of rank and suit, or Card{} (0) when either is invalid.
constexpr Card New(Rank rank, Suit suit) {
  if (!rank.Valid() || !suit.Valid()) return Card{};
  return Card(static_cast<uint8_t>(rank.value - 2 + 13 * suit.value + 1));
}

// The 52 cards in ascending order (1..52).
std::vector<Card> NewDeck();

// "cards: invalid rank %q" / "cards: invalid suit %q" quote the argument as given.
Result<Rank> ParseRank(std::string_view text);
Result<Suit> ParseSuit(std::string_view text);
// "As", "10h", " a s " ...; see the .cpp for the exact rules.
Result<Card> Parse(std::string_view text);
// Parses a space-separated list ("As Kd 7h"); the empty text is the empty list.
Result<std::vector<Card>> ParseList(std::string_view text);

// "As Kd 7h"; invalid cards are written "??".
std::string Format(std::span<const Card> cards);

// Thrown only by the JSON adapters below, which nlohmann calls; code that
// writes records with cards catches it at its edge.
class MarshalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class BasicJson>
void to_json(BasicJson& j, const Card& card) {
  if (!card.Valid()) throw MarshalError(kCannotMarshal.message());
  j = card.String();
}

template <class BasicJson>
void from_json(const BasicJson& j, Card& card) {
  if (!j.is_string()) throw MarshalError("cards: card must be a JSON string");
  auto parsed = Parse(j.template get_ref<const typename BasicJson::string_t&>());
  if (!parsed) throw MarshalError(parsed.error().message());
  card = *parsed;
}

}  // namespace cardora::cards
