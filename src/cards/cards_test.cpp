/*
 * Pins the card encoding, the text rules with their exact error messages, and the JSON adapters.
 * Expected values are written as raw card numbers, so a change to the numbering formula shows up
 * here even if formatting and parsing still agree with each other. The tests share no state.
 */
#include "cards/cards.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cardora::cards {
namespace {

TEST(CardsTest, EncodingAndText) {
  EXPECT_EQ(New(2, 0), Card{1});
  EXPECT_EQ(New(14, 0), Card{13});
  EXPECT_EQ(New(2, 1), Card{14});
  // Ten of hearts: 10 - 2 + 13 * 2 + 1 = 35.
  EXPECT_EQ(New(10, 2), Card{35});
  EXPECT_EQ(New(14, 3), Card{52});
  EXPECT_EQ(New(1, 0), Card{});
  EXPECT_EQ(New(14, 4), Card{});
  EXPECT_EQ(Card{35}.String(), "Th");
  EXPECT_EQ(Card{52}.Rank(), 14);
  EXPECT_EQ(Card{52}.Suit(), 3);
  // The values just outside 1..52 on both sides, and the largest byte.
  for (uint8_t bad : {0, 53, 255}) {
    Card c{bad};
    EXPECT_EQ(c.String(), "??");
    EXPECT_EQ(c.Rank(), 0);
    EXPECT_EQ(c.Suit(), 4);
    ASSERT_FALSE(c.MarshalText().has_value());
    EXPECT_TRUE(base::Is(c.MarshalText().error(), kCannotMarshal));
  }
  EXPECT_EQ(Rank(1).String(), "?");
  EXPECT_EQ(Rank(15).String(), "?");
  EXPECT_EQ(Suit(4).String(), "?");
  auto deck = NewDeck();
  ASSERT_EQ(deck.size(), 52u);
  for (size_t i = 0; i < deck.size(); ++i) EXPECT_EQ(deck[i].value, i + 1);
  // Every card's text parses back to itself.
  for (Card c : deck) EXPECT_EQ(Parse(c.String()).value(), c);
  // Card 22 is "Td": 21 / 13 gives suit 1 and 21 % 13 + 2 gives rank 10.
  std::vector<Card> some{Card{52}, Card{22}, Card{0}};
  EXPECT_EQ(Format(some), "As Td ??");
  EXPECT_EQ(Format({}), "");
}

TEST(CardsTest, Parse) {
  // The error column compares whole messages. "Asx" is upper-cased and cut after its first
  // character, so the suit error quotes "SX", while a lone " a " is quoted untouched, spaces
  // included.
  struct Case {
    std::string in;
    int want;  // card value, or -1 when an error is expected
    std::string error;
  } cases[] = {
      {"10h", 35, ""},
      {"Th", 35, ""},
      {" as ", 52, ""},
      {"aS", 52, ""},
      {"A s", 52, ""},
      {"2c", 1, ""},
      {"10", -1, R"(cards: invalid card "10")"},
      {"", -1, "cards: empty card"},
      {"   ", -1, "cards: empty card"},
      {"A", -1, R"(cards: invalid card "A")"},
      {" a ", -1, R"(cards: invalid card " a ")"},
      {"1s", -1, R"(cards: invalid rank "1")"},
      {"xs", -1, R"(cards: invalid rank "X")"},
      {"Asx", -1, R"(cards: invalid suit "SX")"},
      {"10hh", -1, R"(cards: invalid suit "HH")"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.in);
    if (c.want >= 0) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error();
      EXPECT_EQ(got->value, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), c.error) << c.in;
    }
  }
  EXPECT_EQ(ParseRank(" 10 ").value(), 10);
  EXPECT_EQ(ParseRank("q").value(), 12);
  // Called directly, ParseRank quotes its argument as given; the upper case seen in Parse errors
  // comes from Parse.
  EXPECT_EQ(ParseRank(" z").error().message(), R"(cards: invalid rank " z")");
  EXPECT_EQ(ParseSuit("S ").value(), 3);
  EXPECT_EQ(ParseSuit("x").error().message(), R"(cards: invalid suit "x")");
  EXPECT_TRUE(base::Is(Parse("Xx").error(), kInvalidRank));

  // Starts from a valid card so that a failed parse overwriting it would be noticed.
  Card c{7};
  EXPECT_FALSE(c.UnmarshalText("zz").has_value());
  EXPECT_EQ(c, Card{7});
  EXPECT_TRUE(c.UnmarshalText("Kd").has_value());
  EXPECT_EQ(c.String(), "Kd");
  // The double space must not yield an empty item, which Parse would refuse with kEmptyCard.
  EXPECT_EQ(ParseList("As Kd  7h").value(), (std::vector<Card>{Card{52}, Card{25}, Card{32}}));
}

TEST(CardsTest, Json) {
  std::vector<Card> hand{Card{52}, Card{22}};
  nlohmann::json j = hand;
  EXPECT_EQ(j.dump(), R"(["As","Td"])");
  EXPECT_EQ(j.get<std::vector<Card>>(), hand);
  // A second JSON type compiles only because the adapters are templates on BasicJson.
  nlohmann::ordered_json oj = Card{1};
  EXPECT_EQ(oj.dump(), R"("2c")");

  // Caught by hand because the message matters too: the rank error from Parse must survive the
  // trip through the JSON library.
  try {
    (void)nlohmann::json::parse(R"(["As","Xx"])").get<std::vector<Card>>();
    FAIL() << "expected a rank error";
  } catch (const MarshalError& e) {
    EXPECT_EQ(std::string(e.what()), R"(cards: invalid rank "X")");
  }
  EXPECT_THROW({ nlohmann::json bad = Card{}; }, MarshalError);
}

}  // namespace
}  // namespace cardora::cards
