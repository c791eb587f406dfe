/*
 * Checks the stored form of the event log from several sides. Fixed texts, in a golden file and in
 * inline cases, pin the exact bytes, which a round trip alone could not do: writer and reader
 * share their field lists, so a renamed key would change both and still read back. Random records
 * from Filled then cover the round trip and the distinctness of the key sets. The last tests feed
 * in malformed logs and invalid UTF-8, and look at the error texts and the replacement.
 */
#include "hand/events.h"

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::hand {
namespace {

using nlohmann::ordered_json;

// A short heads-up hand with every record kind, run twice at the end.
std::vector<Event> SampleLog() {
  // The golden file is compared with the encoding of this list, so a change to any value or to the
  // order here needs the same change there. The entries mix the special cases of the format:
  // Runout both zero and set, lists both empty and filled, and a board card with Seat -1.
  return {
      HandStarted{.HandID = "1042", .TableID = "t7", .VariantID = "nlhe", .Button = 1,
                  .ShuffleCommit = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      ForcedBetPosted{.Seat = 1, .Kind = "small_blind", .Amount = 5, .AllIn = false},
      ForcedBetPosted{.Seat = 0, .Kind = "big_blind", .Amount = 10, .AllIn = false},
      Dealt{.Runout = 0, .Seat = 1, .Place = "hole", .Slot = 0, .Deck = 0},
      Dealt{.Runout = 0, .Seat = 0, .Place = "hole", .Slot = 0, .Deck = 1},
      StreetAdvanced{.Runout = 0, .Index = 0, .Name = "preflop"},
      ActionTaken{.Seat = 1, .Kind = "raise", .To = 30, .Amount = 25, .FullRaise = true, .Reopened = true},
      ActionTaken{.Seat = 0, .Kind = "call", .To = 30, .Amount = 20, .AllIn = true, .Auto = true},
      RunoutsStarted{.Count = 2, .Shared = 0, .Seats = {0, 1}},
      Burned{.Deck = 4},
      Dealt{.Runout = 2, .Seat = -1, .Place = "board", .Slot = 0, .Deck = 5},
      StreetAdvanced{.Runout = 2, .Index = 1, .Name = "flop"},
      Drew{.Seat = 0, .Count = 3, .Replaced = 2},
      CardRevealed{.Seat = 1, .Slot = 1, .Deck = 2},
      UncalledReturned{.Seat = 1, .Amount = 70},
      Shown{.Runout = 1,
            .Hands = {ShownHand{.Seat = 0, .HighLabel = "Pair, Nines", .HighDeck = {1, 3, 5, 6, 7},
                                .LowLabel = "", .LowDeck = {}},
                      ShownHand{.Seat = 1, .HighLabel = "Flush, Ace-high", .HighDeck = {0, 2, 5, 6, 8},
                                .LowLabel = "Eight, Six, Five, Three, Ace-low", .LowDeck = {0, 2, 5, 6, 9}}},
            .Mucked = {}},
      PotAwarded{.Runout = 0, .PotIndex = 0, .Seat = 1, .Amount = 57, .Pot = "main", .Kind = "uncontested",
                 .Label = ""},
      PotAwarded{.Runout = 2, .PotIndex = 1, .Seat = 0, .Amount = 3, .Pot = "side", .Kind = "low",
                 .Label = "Eight-low"},
      RakeTaken{.Amount = 3, .Paid = {1, 2}, .Contributions = {30, 30}, .Pots = {}},
      HandEnded{.Pots = 1,
                .Stacks = {0, 1057},
                .Reveal = deck::Reveal{.Version = 2,
                                       .Commitment = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                       .ServerSeed = "aa",
                                       .TableSalt = "bb",
                                       .PlayerEntropy = {"cc", "dd"}}},
  };
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that. Binary mode keeps the bytes as they are on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EventLog, GoldenStoredForm) {
  // The golden file holds one record per line for reading; the stored text is
  // the same without the line breaks.
  std::string golden = ReadFile(CARDORA_TESTDATA_DIR "/event_log.json");
  ASSERT_FALSE(golden.empty());
  // JSON strings cannot contain a raw line break, so this removes breaks between tokens and leaves
  // the values alone. A carriage return would stay and make the comparison fail.
  std::erase(golden, '\n');
  EXPECT_EQ(EncodeEvents(SampleLog()), golden);

  // Reading the golden text itself, and not the encoder's output, shows that logs already stored
  // in this form can still be read.
  auto back = DecodeEvents(golden);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, SampleLog());
}

TEST(EventLog, TypeTexts) {
  const std::vector<std::pair<Event, std::string>> cases = {
      {HandStarted{}, "hand_started"},   {ForcedBetPosted{}, "forced_bet_posted"},
      {Burned{}, "burned"},              {Dealt{}, "dealt"},
      {StreetAdvanced{}, "street_advanced"}, {ActionTaken{}, "action_taken"},
      {Drew{}, "drew"},                  {CardRevealed{}, "card_revealed"},
      {UncalledReturned{}, "uncalled_returned"}, {PotAwarded{}, "pot_awarded"},
      {RakeTaken{}, "rake_taken"},       {Shown{}, "shown"},
      {RunoutsStarted{}, "runouts_started"}, {HandEnded{}, "hand_ended"},
  };
  // This check and the one on the distinct indexes below work together: as many cases as
  // alternatives, and no index twice, means each alternative is covered. A new record type fails
  // here until it gets a case.
  ASSERT_EQ(cases.size(), std::variant_size_v<Event>);
  std::set<size_t> kinds;
  for (const auto& [event, want] : cases) {
    EXPECT_EQ(EventType(event), want);
    kinds.insert(event.index());
  }
  EXPECT_EQ(kinds.size(), cases.size());
}

TEST(EventLog, SmallRecordsExactly) {
  // Fields left out of an initialiser keep their defaults, which shows what is dropped and what is
  // not. PotAwarded leaves Runout at 0 and the key is absent, while its PotIndex of 0 and its
  // empty Label are written. In the last case the Reveal sets no Version, and the expected text
  // has no version key.
  const std::vector<std::pair<Event, std::string>> cases = {
      {Burned{.Deck = 17}, R"({"Deck":17})"},
      {Dealt{.Runout = 0, .Seat = -1, .Place = "board", .Slot = 2, .Deck = 9},
       R"({"Seat":-1,"Place":"board","Slot":2,"Deck":9})"},
      {Dealt{.Runout = 2, .Seat = -1, .Place = "board", .Slot = 4, .Deck = 14},
       R"({"Runout":2,"Seat":-1,"Place":"board","Slot":4,"Deck":14})"},
      {UncalledReturned{.Seat = 3, .Amount = 40}, R"({"Seat":3,"Amount":40})"},
      {PotAwarded{.Seat = 2, .Amount = 15, .Pot = "main", .Kind = "uncontested"},
       R"({"PotIndex":0,"Seat":2,"Amount":15,"Pot":"main","Kind":"uncontested","Label":""})"},
      // An optional show after the hand: one hand, no Mucked list.
      {Shown{.Hands = {ShownHand{.Seat = 4, .HighLabel = "Pair, Aces", .HighDeck = {3, 8}}}},
       R"({"Hands":[{"Seat":4,"HighLabel":"Pair, Aces","HighDeck":[3,8],"LowLabel":"","LowDeck":null}],"Mucked":null})"},
      {HandEnded{.Pots = 1, .Stacks = {}, .Reveal = {.Commitment = "c", .ServerSeed = "s", .TableSalt = "t"}},
       R"({"Pots":1,"Stacks":null,"Reveal":{"commitment":"c","serverSeed":"s","tableSalt":"t","playerEntropy":null}})"},
  };
  for (const auto& [event, want] : cases) {
    EXPECT_EQ(EventJSON(event).dump(), want);
  }
}

// Every field of every record with a value other than its zero.
Event Filled(size_t kind, std::mt19937_64& rng) {
  // Gives values from -1000 to 999, so negative numbers are covered as well.
  auto n = [&] { return static_cast<int64_t>(rng() % 2000) - 1000; };
  // The conversion from unsigned wraps, so half of the range comes out negative. Such values would
  // lose digits if the path through JSON ever used a double.
  auto big = [&] { return static_cast<int64_t>(rng()); };  // any 64-bit value
  auto b = [&] { return rng() % 2 == 0; };
  auto s = [&] { return std::string(rng() % 5, static_cast<char>('a' + rng() % 26)); };
  auto list = [&] {
    // Between 0 and 3 elements; the empty case exercises the null form.
    std::vector<int64_t> v(rng() % 4);
    for (int64_t& x : v) x = big();
    return v;
  };
  // Yields 0, 1 or 2. On 0 the writer omits the key, so both forms of a record that has a Runout
  // turn up.
  auto runout = [&] { return static_cast<int64_t>(rng() % 3); };
  switch (kind) {
    // These initialisers are positional and must follow the declaration order in the structs.
    // Swapping two fields of the same type there would still compile and silently change which
    // draw goes where.
    case 0: return HandStarted{s(), s(), s(), n(), s()};
    case 1: return ForcedBetPosted{n(), s(), big(), b()};
    case 2: return Burned{n()};
    case 3: return Dealt{runout(), n(), s(), n(), n()};
    case 4: return StreetAdvanced{runout(), n(), s()};
    case 5: return ActionTaken{n(), s(), big(), big(), b(), b(), b(), b(), b()};
    case 6: return Drew{n(), n(), n()};
    case 7: return CardRevealed{n(), n(), n()};
    case 8: return UncalledReturned{n(), big()};
    case 9: return PotAwarded{runout(), n(), n(), big(), s(), s(), s()};
    case 10: return RakeTaken{big(), list(), list(), list()};
    case 11: {
      Shown shown{runout(), {}, list()};
      for (size_t i = rng() % 3; i > 0; --i) shown.Hands.push_back(ShownHand{n(), s(), list(), s(), list()});
      return shown;
    }
    case 12: return RunoutsStarted{n(), n(), list()};
    // Stands for kind 13, the last alternative. A kind added to Event without a case here would
    // also land in this branch and come out as HandEnded, which the index check in
    // KeySetsTellEveryKindApart catches.
    default: {
      std::vector<std::string> entropy(rng() % 3, s());
      return HandEnded{n(), list(), deck::Reveal{static_cast<int64_t>(rng() % 3), s(), s(), s(), entropy}};
    }
  }
}

TEST(EventLog, RandomLogsRoundTrip) {
  // The fixed seed makes a failure repeat on the next run of the same build.
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    std::vector<Event> log;
    // Draws 0 to 29 records, so the empty log is among the possible inputs.
    for (size_t i = rng() % 30; i > 0; --i) log.push_back(Filled(rng() % std::variant_size_v<Event>, rng));
    const std::string text = EncodeEvents(log);
    auto back = DecodeEvents(text);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << text;
    ASSERT_EQ(*back, log) << text;
    // Encoding the decoded log again must give the same text, so nothing in the stored form
    // depends on how the events were built.
    ASSERT_EQ(EncodeEvents(*back), text);
  }
}

// Stored records carry no type tag: each kind must be told by its key set,
// with and without "Runout", and the zero record of each kind too.
TEST(EventLog, KeySetsTellEveryKindApart) {
  std::vector<std::pair<std::set<std::string>, size_t>> seen;
  std::mt19937_64 rng(7);
  for (size_t kind = 0; kind < std::variant_size_v<Event>; ++kind) {
    std::vector<Event> samples;
    // Twenty samples per kind make it all but certain that a kind with a Runout appears both with
    // the key and without it.
    for (int i = 0; i < 20; ++i) samples.push_back(Filled(kind, rng));
    for (const Event& event : samples) {
      ASSERT_EQ(event.index(), kind);
      ordered_json j = EventJSON(event);
      std::set<std::string> keys;
      // A set drops the key order, just as the reader does when it matches, so two kinds with the
      // same keys in a different order would count as a clash.
      for (const auto& [key, value] : j.items()) keys.insert(key);
      for (const auto& [other_keys, other_kind] : seen) {
        // Samples of one kind naturally repeat a key set, so only sets that came from another kind
        // are compared.
        if (other_kind != kind) {
          ASSERT_NE(keys, other_keys) << "kinds " << kind << " and " << other_kind;
        }
      }
      seen.emplace_back(keys, kind);
      auto back = EventFromJSON(j);
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_EQ(back->index(), kind) << j.dump();
      EXPECT_EQ(*back, event);
    }
  }
}

TEST(EventLog, ReadingRejectsWhatNoRecordWrites) {
  // The cases follow the stages of reading: syntax, the outer list, the element's type, its key
  // set, then the values. 9223372036854775808 is one above the largest int64_t and has to be
  // refused, not wrapped. In the "Runout Deck" case each key is known but the combination is not,
  // and the message lists the keys in input order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Deck":1})", "hand: bad event log: the log is not a list"},
      {R"([{"Deck":1},)", "hand: bad event log: not valid JSON"},
      {R"([{"Deck":1},3])", "hand: bad event log: record 1: not an object"},
      {R"([{"Runout":1,"Deck":1}])", "hand: bad event log: record 0: no record has the keys [Runout Deck]"},
      {R"([{"Deck":1,"Extra":2}])", "hand: bad event log: record 0: no record has the keys [Deck Extra]"},
      {R"([{}])", "hand: bad event log: record 0: no record has the keys []"},
      {R"([{"Deck":1.5}])", "hand: bad event log: record 0: key Deck is not an integer"},
      {R"([{"Deck":9223372036854775808}])", "hand: bad event log: record 0: key Deck is not an integer"},
      {R"([{"Seat":1,"Amount":"5"}])", "hand: bad event log: record 0: key Amount is not an integer"},
      {R"([{"Seat":1,"Kind":"ante","Amount":5,"AllIn":0}])",
       "hand: bad event log: record 0: key AllIn is not a boolean"},
      {R"([{"Count":2,"Shared":[1],"Seats":null}])",
       "hand: bad event log: record 0: key Shared is not an integer"},
      {R"([{"Hands":[{"Seat":1}],"Mucked":null}])",
       "hand: bad event log: record 0: key Hands is not a list of shown hands"},
      {R"([{"Pots":1,"Stacks":null,"Reveal":[]}])",
       "hand: bad event log: record 0: key Reveal: deck: invalid reveal"},
      {R"([{"Pots":1,"Stacks":null,"Reveal":{"version":1e19}}])",
       "hand: bad event log: record 0: key Reveal: deck: invalid reveal"},
      {R"([{"Pots":1,"Stacks":null,"Reveal":{"version":1.5}}])",
       "hand: bad event log: record 0: key Reveal: deck: invalid reveal"},
      {R"([{"Deck":1e19}])", "hand: bad event log: record 0: key Deck is not an integer"},
      {R"([{"Deck":-0.0}])", "hand: bad event log: record 0: key Deck is not an integer"},
      {R"([{"Deck":null}])", "hand: bad event log: record 0: key Deck is not an integer"},
      {R"([{"Deck":true}])", "hand: bad event log: record 0: key Deck is not an integer"},
  };
  for (const auto& [text, want] : cases) {
    auto got = DecodeEvents(text);
    ASSERT_FALSE(got.has_value()) << text;
    // Compares just the start of the message, so text that follows the expected part does not fail
    // the case.
    EXPECT_TRUE(got.error().message().starts_with(want)) << text << "\n" << got.error().message();
    // The added detail must not hide the fixed error, since callers recognise a bad log through
    // base::Is.
    EXPECT_TRUE(base::Is(got.error(), kBadEventLog));
  }
  // The counterpart to the overflow case above: the smallest int64_t is in range and must arrive
  // unchanged.
  auto min = DecodeEvents(R"([{"Deck":-9223372036854775808}])");
  ASSERT_TRUE(min.has_value());
  EXPECT_EQ(std::get<Burned>((*min)[0]).Deck, INT64_MIN);
}

TEST(EventLog, InvalidUTF8IsReplacedNotThrown) {
  std::vector<Event> log = {StreetAdvanced{.Name = "fl\xffop"}};
  // The byte FF cannot occur in UTF-8 and becomes EF BF BD, the encoding of U+FFFD. The
  // replacement loses the original byte, so such a log does not read back equal to what was
  // written.
  EXPECT_EQ(EncodeEvents(log), "[{\"Index\":0,\"Name\":\"fl\xEF\xBF\xBDop\"}]");
}

}  // namespace
}  // namespace cardora::hand
