/*
 * Checks the committed shuffle from seed to published reveal and back. Fixed seeds are turned into
 * commitments and decks, compared with independently computed values, and recomputed from the
 * Reveal. Other tests change one input at a time to show what the commitment, the deck and
 * verification depend on, in both scheme versions. The rest cover the JSON form, the evenness of
 * the shuffle, random hex text and the conditions that abort the process.
 */
#include "deck/deck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "deck/labels.h"

namespace cardora::deck {
namespace {

using cards::Card;

// The three entropy entries differ from one another, so a test that swaps two of them really
// changes the seed. The default version 0 shuffles as version 2.
Seed SampleSeed(int64_t version = 0) {
  return Seed{version, std::string(64, 'a'), "0123456789abcdef0123456789abcdef",
              {std::string(64, '1'), std::string(64, '2'), std::string(64, '3')}};
}

std::vector<Card> Cards(std::string_view text) { return cards::ParseList(text).value(); }

// An empty string passes, so callers check the length separately.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Decks and commitments computed by tools/shuffle_golden.py, an independent
// implementation (Python hashlib/hmac and its own ChaCha8Rand).
TEST(DeckTest, GoldenFixture) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/shuffle_golden.json");
  ASSERT_TRUE(in) << "missing testdata";
  const auto golden = nlohmann::json::parse(in);
  ASSERT_GE(golden["cases"].size(), 4u);
  for (const auto& c : golden["cases"]) {
    Seed seed{c["version"].get<int64_t>(), c["serverSeed"], c["tableSalt"],
              c["playerEntropy"].get<std::vector<std::string>>()};
    const uint64_t at = c["at"];
    const auto input = Cards(c["input"].get<std::string>());
    const auto want = Cards(c["deck"].get<std::string>());
    SCOPED_TRACE(testing::Message() << "version " << seed.Version << " at " << at << " input "
                                    << c["input"].get<std::string>().substr(0, 20));
    EXPECT_EQ(seed.Commitment(), c["commitment"]);
    EXPECT_EQ(seed.ShuffleAt(input, at), want);

    // The published reveal recomputes both; a version-1 reveal also does so
    // without its version, as reveals were stored before versions existed.
    Reveal reveal = seed.Reveal();
    EXPECT_TRUE(reveal.Verify());
    EXPECT_EQ(reveal.DeckAt(input, at), want);
    if (seed.Version == 1) {
      // RecomputeSeed maps 0 to version 1 before it builds a Seed. A Seed given 0 directly would
      // use version 2 and produce another commitment.
      reveal.Version = 0;
      EXPECT_TRUE(reveal.VerifyCommitment(c["commitment"].get<std::string>()));
      EXPECT_EQ(reveal.DeckAt(input, at), want);
    }
  }
}

TEST(DeckTest, VersionZeroIsVersionTwo) {
  const Seed zero = SampleSeed(0), two = SampleSeed(2);
  const auto fresh = cards::NewDeck();
  EXPECT_EQ(zero.Commitment(), two.Commitment());
  EXPECT_EQ(zero.Shuffle(fresh), two.Shuffle(fresh));
  EXPECT_EQ(zero.ShuffleAt(fresh, 5), two.ShuffleAt(fresh, 5));
  EXPECT_EQ(zero.Reveal().Version, 2);
  // Whole reveals compare equal because Reveal() stores the normalised version, not the 0 held in
  // the seed.
  EXPECT_EQ(zero.Reveal(), two.Reveal());
  EXPECT_EQ(zero.SchemeVersion(), 2);
  // Version 1 is a different scheme altogether.
  EXPECT_NE(SampleSeed(1).Commitment(), two.Commitment());
}

TEST(DeckTest, ShuffleIsAPermutationAndLeavesItsInputAlone) {
  const auto fresh = cards::NewDeck();
  for (int64_t version : {1, 2}) {
    const auto copy = fresh;
    auto shuffled = SampleSeed(version).Shuffle(fresh);
    EXPECT_EQ(fresh, copy);
    EXPECT_NE(shuffled, fresh);
    // Sorting undoes the shuffle, so equality with fresh shows that no card was lost or doubled.
    // It relies on NewDeck returning the cards in ascending order.
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, fresh);
    // Tiny decks come back as they are.
    EXPECT_TRUE(SampleSeed(version).Shuffle({}).empty());
    // ShuffleAt returns decks of fewer than two cards before it derives a key.
    EXPECT_EQ(SampleSeed(version).Shuffle(Cards("As")), Cards("As"));
    // Deterministic.
    EXPECT_EQ(SampleSeed(version).ShuffleAt(fresh, 3), SampleSeed(version).ShuffleAt(fresh, 3));
  }
}

// The permutation a shuffle applied: out[i] = in[perm[i]].
std::vector<int> PermutationOf(const std::vector<Card>& in, const std::vector<Card>& out) {
  std::vector<int> perm;
  // Each entry is the card's index in the input: A B C shuffled to C A B gives 2 0 1. The cards
  // must be distinct, since find stops at the first match.
  for (Card c : out) perm.push_back(int(std::find(in.begin(), in.end(), c) - in.begin()));
  return perm;
}

// Version 2 hashes the reshuffle number and the input cards into its key, while version 1 uses the
// base key alone. Permutations are compared because two differently ordered inputs would give
// different decks even under the same permutation.
TEST(DeckTest, ReshuffleNumberAndInputDeckKeyVersionTwoOnly) {
  const auto fresh = cards::NewDeck();
  auto reversed = fresh;
  std::reverse(reversed.begin(), reversed.end());

  const Seed v2 = SampleSeed(2);
  EXPECT_NE(v2.ShuffleAt(fresh, 0), v2.ShuffleAt(fresh, 1));
  EXPECT_NE(PermutationOf(fresh, v2.ShuffleAt(fresh, 0)),
            PermutationOf(reversed, v2.ShuffleAt(reversed, 0)));

  const Seed v1 = SampleSeed(1);
  EXPECT_EQ(v1.ShuffleAt(fresh, 0), v1.ShuffleAt(fresh, 1));
  EXPECT_EQ(PermutationOf(fresh, v1.ShuffleAt(fresh, 0)),
            PermutationOf(reversed, v1.ShuffleAt(reversed, 0)));
}

TEST(DeckTest, CommitmentCoversEveryPartAndItsLength) {
  const Seed base = SampleSeed();
  const std::string c = base.Commitment();
  EXPECT_EQ(c.size(), 64u);
  EXPECT_TRUE(IsLowerHex(c)) << c;

  std::vector<Seed> variants;
  // Applies one change to a fresh copy of the base seed, so the variants do not build on each
  // other.
  auto vary = [&](auto change) {
    Seed s = base;
    change(s);
    variants.push_back(s);
  };
  vary([](Seed& s) { s.ServerSeed[0] = 'b'; });
  vary([](Seed& s) { s.TableSalt.back() = '0'; });
  vary([](Seed& s) { s.PlayerEntropy[2][10] = '4'; });
  vary([](Seed& s) { s.PlayerEntropy.pop_back(); });
  // An empty entry still adds its eight-byte length to the hash, so an extra seat without entropy
  // is not the same as no seat.
  vary([](Seed& s) { s.PlayerEntropy.push_back(""); });
  vary([](Seed& s) { std::swap(s.PlayerEntropy[0], s.PlayerEntropy[1]); });
  vary([](Seed& s) { s.PlayerEntropy.clear(); });
  // Characters moved between neighbouring parts.
  vary([](Seed& s) { s.TableSalt = s.ServerSeed.back() + s.TableSalt, s.ServerSeed.pop_back(); });
  // The joined characters stay the same and only the lengths go from 64 and 64 to 65 and 63.
  // Without the length prefix both seeds would hash alike.
  vary([](Seed& s) { s.PlayerEntropy[0] += s.PlayerEntropy[1][0], s.PlayerEntropy[1].erase(0, 1); });
  vary([](Seed& s) { s.TableSalt += "players"; });
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(variants[i].Commitment(), c) << "variant " << i;
    // The deck must change as well, because the base key is derived from the same seed parts as
    // the commitment.
    EXPECT_NE(variants[i].Shuffle(cards::NewDeck()), base.Shuffle(cards::NewDeck())) << "variant " << i;
  }
}

TEST(DeckTest, VerifyAcceptsOnlyTheRevealAsPublished) {
  for (int64_t version : {0, 1, 2}) {
    const Reveal good = SampleSeed(version).Reveal();
    EXPECT_TRUE(good.Verify()) << version;
    EXPECT_TRUE(good.VerifyCommitment(good.Commitment));

    std::vector<Reveal> bad;
    // Works on a copy of the good reveal, so each rejection below comes from a single change.
    auto alter = [&](auto change) {
      Reveal r = good;
      change(r);
      bad.push_back(r);
    };
    // Picks a character different from the present one, so the commitment is altered whatever
    // digit stood there.
    alter([](Reveal& r) { r.Commitment[5] = r.Commitment[5] == 'a' ? 'b' : 'a'; });
    alter([](Reveal& r) { r.Commitment = ""; });
    alter([](Reveal& r) { r.Commitment += "0"; });
    // The comparison is bytewise, so the same digest in upper case is refused.
    alter([](Reveal& r) { r.Commitment = base::ToUpperASCII(r.Commitment); });
    alter([](Reveal& r) { r.ServerSeed[0] = 'f'; });
    alter([](Reveal& r) { r.TableSalt.clear(); });
    alter([](Reveal& r) { r.PlayerEntropy.pop_back(); });
    alter([](Reveal& r) { r.Version = 3; });
    alter([](Reveal& r) { r.Version = -1; });
    // The reveal holds 1 or 2 here, never 0, because Reveal() normalises it. The other version
    // hashes the parts under another label, so the commitment no longer matches.
    alter([](Reveal& r) { r.Version = r.Version == 2 ? 1 : 2; });
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(bad[i].Verify()) << version << "/" << i;
  }

  // The expected text must match the reveal's own commitment too, even when
  // it equals the commitment recomputed from the parts.
  Reveal r = SampleSeed().Reveal();
  const std::string recomputed = r.Commitment;
  r.Commitment = std::string(64, '0');
  // The recomputed commitment equals the expected text here, and only the comparison with the
  // reveal's own field fails. Checking the parts alone would accept this reveal.
  EXPECT_FALSE(r.VerifyCommitment(recomputed));
  EXPECT_FALSE(r.Verify());
}

TEST(DeckTest, UnverifiableRevealsGiveEmptyDecksWithoutAborting) {
  Reveal r = SampleSeed().Reveal();
  for (int64_t version : {3, -1, 1000}) {
    // The other parts stay as published, so the version alone is what makes the reveal unusable.
    r.Version = version;
    EXPECT_FALSE(r.RecomputeSeed().has_value());
    EXPECT_TRUE(r.Deck(cards::NewDeck()).empty());
    EXPECT_TRUE(r.DeckAt(cards::NewDeck(), 2).empty());
  }
}

TEST(DeckTest, RevealRecomputesTheDealtDeck) {
  const Seed seed = SampleSeed();
  const Reveal reveal = seed.Reveal();
  EXPECT_EQ(reveal.Deck(cards::NewDeck()), seed.Shuffle(cards::NewDeck()));
  EXPECT_EQ(reveal.DeckAt(cards::NewDeck(), 4), seed.ShuffleAt(cards::NewDeck(), 4));
  // The reveal holds its own copy of the entropy.
  Seed changed = seed;
  const Reveal before = changed.Reveal();
  changed.PlayerEntropy[0] = "x";
  EXPECT_EQ(before.PlayerEntropy[0], std::string(64, '1'));
}

TEST(DeckTest, RevealJSON) {
  const Seed seed{0, "ss", "salt", {"e1", "e2"}};
  const Reveal r = seed.Reveal();
  // The exact text also pins the key order, and shows the seed's version 0 published as 2.
  EXPECT_EQ(base::DumpJSON(RevealToJSON(r)),
            R"({"version":2,"commitment":")" + r.Commitment +
                R"(","serverSeed":"ss","tableSalt":"salt","playerEntropy":["e1","e2"]})");

  // No entropy: null. Version 0: left out.
  Reveal old{0, "c", "ss", "salt", {}};
  EXPECT_EQ(base::DumpJSON(RevealToJSON(old)),
            R"({"commitment":"c","serverSeed":"ss","tableSalt":"salt","playerEntropy":null})");

  // Round trip, and a stored reveal without a version verifies as version 1.
  EXPECT_EQ(ParseReveal(base::DumpJSON(RevealToJSON(r))).value(), r);
  const Seed v1{1, "ss", "salt", {"e1"}};
  const std::string stored = R"({"commitment":")" + v1.Commitment() +
                             R"(","serverSeed":"ss","tableSalt":"salt","playerEntropy":["e1"]})";
  auto parsed = ParseReveal(stored);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->Version, 0);
  // The missing key leaves Version at 0, which a reveal takes as version 1, the scheme that made
  // this commitment.
  EXPECT_TRUE(parsed->Verify());
  EXPECT_EQ(parsed->Deck(cards::NewDeck()), v1.Shuffle(cards::NewDeck()));

  // In turn: not an object, a version given as text, a number where a string belongs, and cut-off
  // JSON. The first three fail in from_json and the last in the parser, yet all give
  // kInvalidReveal.
  for (const char* text : {"[]", R"({"version":"2"})", R"({"playerEntropy":[1]})", "{"}) {
    auto bad = ParseReveal(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_TRUE(base::Is(bad.error(), kInvalidReveal)) << text;
  }
  // Null counts as a missing key and unknown keys are ignored, so the result equals a default
  // Reveal.
  EXPECT_EQ(ParseReveal(R"({"playerEntropy":null,"extra":1})").value(), Reveal{});
}

// The version is read only as a JSON integer within range: a float such as
// 1e19 used to be converted (undefined behaviour out of range, 1.5 became 1).
TEST(DeckTest, RevealVersionMustBeAnInteger) {
  // Floats are refused even when their value is whole, as in 2.0. The two long integers lie one
  // step outside the int64_t range at either end.
  for (const char* version : {"1e19", "1.5", "-0.0", "2.0", "9223372036854775808", "-9223372036854775809", "\"7\"",
                              "true", "[]"}) {
    const std::string text = std::string(R"({"version":)") + version + "}";
    auto bad = ParseReveal(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_TRUE(base::Is(bad.error(), kInvalidReveal)) << text;
  }
  // Null leaves the default 0, and the last two values are the exact ends of the range. Parsing
  // accepts versions such as these, and rejecting unsupported ones is left to RecomputeSeed.
  const std::pair<const char*, int64_t> good[] = {
      {"null", 0}, {"-0", 0}, {"2", 2}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [version, want] : good) {
    auto parsed = ParseReveal(std::string(R"({"version":)") + version + "}");
    ASSERT_TRUE(parsed.has_value()) << version << ": " << parsed.error();
    EXPECT_EQ(parsed->Version, want) << version;
  }
}

// Fisher-Yates with unbiased draws: over many seeds every order of a small
// deck turns up about equally often. Fixed seeds, so the counts never change.
TEST(DeckTest, OrdersAreUniform) {
  const auto deck = Cards("2c 3c 4c");
  for (int64_t version : {1, 2}) {
    std::map<std::vector<Card>, int> counts;
    constexpr int kRuns = 6000;
    for (int i = 0; i < kRuns; ++i) {
      // Only the server seed varies between runs, which is enough to give each run its own key.
      Seed s{version, "seed" + std::to_string(i), "salt", {}};
      counts[s.Shuffle(deck)]++;
    }
    // An order that never turned up would be absent from the map and escape the loop below, so the
    // count of 3! = 6 is checked first.
    ASSERT_EQ(counts.size(), 6u) << version;
    for (const auto& [order, n] : counts) {
      // 6000 runs over 6 orders give 1000 each on average, with a standard deviation of about 29.
      // The bounds of 150 either way are about five deviations wide.
      EXPECT_GT(n, 850) << version;
      EXPECT_LT(n, 1150) << version;
    }
  }
}

TEST(DeckTest, RandomHex) {
  EXPECT_EQ(RandomHex(0), "");
  const std::string h = RandomHex(16);
  EXPECT_EQ(h.size(), 32u);
  EXPECT_TRUE(IsLowerHex(h));
  EXPECT_EQ(NewServerSeed().size(), 64u);
  EXPECT_EQ(NewEntropy().size(), 64u);
  // Two separate draws of 32 random bytes, so a source that repeated itself would show here.
  EXPECT_NE(NewServerSeed(), NewServerSeed());
}

// Stands in for the system random source and fails on every call, which lets the abort message be
// checked.
base::Result<void> BrokenSource(std::span<uint8_t>) { return base::Fail("device gone"); }

// EXPECT_DEATH runs its statement in a child process, so this test carries on after each abort.
TEST(DeckDeathTest, FatalConditions) {
  Seed bad = SampleSeed(3);
  EXPECT_DEATH((void)bad.Commitment(), "deck: unsupported shuffle version");
  EXPECT_DEATH((void)bad.Shuffle(cards::NewDeck()), "deck: unsupported shuffle version");
  EXPECT_DEATH((void)bad.Reveal(), "deck: unsupported shuffle version");
  bad.Version = -1;
  // SchemeVersion makes the check that aborts, and BaseKey, Commitment, ShuffleAt and Reveal each
  // call it.
  EXPECT_DEATH((void)bad.BaseKey(), "deck: unsupported shuffle version");

  auto previous = base::SetRandomSourceForTesting(BrokenSource);
  EXPECT_DEATH((void)RandomHex(32), "deck: cannot read system entropy: device gone");
  // The source is global to the process, so the previous one is put back for code that runs later.
  base::SetRandomSourceForTesting(previous);
}

}  // namespace
}  // namespace cardora::deck
