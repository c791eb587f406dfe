/*
 * Converts one-byte cards to text and back. Parse cuts its input into a rank part and a suit part,
 * hands them to ParseRank and ParseSuit, and joins the results with New; UnmarshalText and
 * ParseList build on it. In the other direction String supplies the text for MarshalText and
 * Format. Bad input comes back as a Result error, and nothing is kept between calls.
 */
#include "cards/cards.h"

#include "base/text.h"

namespace cardora::cards {

std::string Card::String() const {
  if (!Valid()) return "??";
  // The braces build a string from two characters; std::string(a, b) would take the first as a
  // repeat count.
  return {Rank().Char(), Suit().Char()};
}

Result<std::string> Card::MarshalText() const {
  if (!Valid()) return base::Fail(kCannotMarshal);
  return String();
}

Result<void> Card::UnmarshalText(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return base::Fail(parsed.error());
  *this = *parsed;
  return {};
}

std::vector<Card> NewDeck() {
  std::vector<Card> deck;
  deck.reserve(52);
  for (uint8_t c = 1; c <= 52; ++c) deck.emplace_back(c);
  return deck;
}

namespace {

Error InvalidRank(std::string_view arg) { return base::Error::Caused("cards: invalid rank " + base::Quote(arg), kInvalidRank); }
Error InvalidSuit(std::string_view arg) { return base::Error::Caused("cards: invalid suit " + base::Quote(arg), kInvalidSuit); }
Error InvalidCard(std::string_view arg) { return base::Error::Caused("cards: invalid card " + base::Quote(arg), kInvalidCard); }

}  // namespace

Result<Rank> ParseRank(std::string_view text) {
  std::string s = base::ToUpperASCII(base::TrimSpace(text));
  // "10" is the one rank spelled with two characters, so it is folded to "T" before the
  // single-character lookup.
  if (s == "10") s = "T";
  if (s.size() == 1) {
    const size_t at = kRankChars.find(s[0]);
    // kRankChars starts at rank 2, so 'T' at index 8 becomes 10 and 'A' at index 12 becomes 14.
    if (at != std::string_view::npos) return Rank(static_cast<uint8_t>(at + 2));
  }
  return base::Fail(InvalidRank(text));
}

Result<Suit> ParseSuit(std::string_view text) {
  const std::string s = base::ToLowerASCII(base::TrimSpace(text));
  if (s.size() == 1) {
    const size_t at = kSuitChars.find(s[0]);
    // The index is the suit number itself: 'h' is at 2.
    if (at != std::string_view::npos) return Suit(static_cast<uint8_t>(at));
  }
  return base::Fail(InvalidSuit(text));
}

// Trims and upper-cases, then splits into a rank part ("10" or one character)
// and a suit part (the rest, trimmed again by ParseSuit, so "A s" is accepted).
// Part errors quote the upper-cased part: "xs" fails quoting "X".
Result<Card> Parse(std::string_view text) {
  const std::string s = base::ToUpperASCII(base::TrimSpace(text));
  if (s.empty()) return base::Fail(kEmptyCard);
  if (s.size() == 1) return base::Fail(InvalidCard(text));
  // Both views point into s, which must stay alive and unchanged while they are used.
  std::string_view rank_part, suit_part;
  // Tested before the one-character split, which would cut "10h" into "1" and "0h" and fail on the
  // rank.
  if (s.starts_with("10")) {
    if (s == "10") return base::Fail(InvalidCard(text));
    rank_part = std::string_view(s).substr(0, 2);
    suit_part = std::string_view(s).substr(2);
  } else {
    rank_part = std::string_view(s).substr(0, 1);
    suit_part = std::string_view(s).substr(1);
  }
  auto rank = ParseRank(rank_part);
  if (!rank) return base::Fail(rank.error());
  auto suit = ParseSuit(suit_part);
  if (!suit) return base::Fail(suit.error());
  return New(*rank, *suit);
}

Result<std::vector<Card>> ParseList(std::string_view text) {
  std::vector<Card> out;
  size_t i = 0;
  while (i < text.size()) {
    // Runs of spaces count as one separator. A card therefore cannot contain a space here: "A s"
    // becomes the items "A" and "s", though Parse alone accepts it.
    const size_t start = text.find_first_not_of(' ', i);
    if (start == std::string_view::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    auto card = Parse(text.substr(start, end - start));
    // The first bad item fails the whole list; cards already read are dropped.
    if (!card) return base::Fail(card.error());
    out.push_back(*card);
    i = end;
  }
  return out;
}

std::string Format(std::span<const Card> cards) {
  std::string out;
  out.reserve(cards.size() * 3);
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i) out.push_back(' ');
    out += cards[i].String();
  }
  return out;
}

}  // namespace cardora::cards
