/*
 * Checks that a registry keeps codes, order and contents as given, and that building one stops at
 * the first bad entry. The rotation tests resolve lists of codes against the built-in registry, so
 * they also tie the rotations to the games that Starting lists. Order is compared through Codes,
 * which reduces specifications to their IDs.
 */
#include "variant/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "variant/builtin.h"
#include "variant/rotation.h"

namespace cardora::variant {
namespace {

const std::vector<std::string> kCodes = {"nlhe",      "lhe",       "plo",  "plo8",          "omaha_hilo",
                                         "stud",      "stud_hilo", "razz", "lowball_triple"};

std::vector<std::string> Codes(const std::vector<Spec>& specs) {
  std::vector<std::string> codes;
  for (const Spec& s : specs) codes.push_back(s.ID);
  return codes;
}

TEST(Registry, BuiltFromStartingInOrder) {
  auto registry = NewRegistry(Starting());
  ASSERT_TRUE(registry.has_value()) << registry.error();
  EXPECT_EQ(Codes(registry->All()), kCodes);
  EXPECT_EQ(registry->Codes(), kCodes);
  auto razz = registry->Get("razz");
  ASSERT_TRUE(razz.has_value());
  EXPECT_EQ(razz->Name, "Razz");
  EXPECT_FALSE(registry->Get("badugi").has_value());
  // holdem is the showdown name that nlhe and lhe share, not a code, so the lookup must miss.
  EXPECT_EQ(registry->Find("holdem"), nullptr);
  EXPECT_EQ(Codes(BuiltinRegistry().All()), kCodes);
}

TEST(Registry, KeepsInsertionOrderNotSorted) {
  std::vector<Spec> specs = Starting();
  // Reversal gives an order that is neither Starting's nor alphabetical: lowball_triple comes
  // first and nlhe last.
  std::vector<Spec> reversed(specs.rbegin(), specs.rend());
  auto registry = NewRegistry(reversed);
  ASSERT_TRUE(registry.has_value());
  EXPECT_EQ(Codes(registry->All()), Codes(reversed));
}

TEST(Registry, StoresSpecsUnchanged) {
  std::vector<Spec> specs = Starting();
  // Index 1 is lhe. The new name and a cap of 5 instead of 0 differ from the built-in data, so a
  // registry that took its values from Starting would fail here.
  specs[1].Name = "Fixed Hold'em";
  specs[1].Betting.Cap = 5;
  // specs is passed as a copy and stays whole for the comparison below.
  auto registry = NewRegistry(specs);
  ASSERT_TRUE(registry.has_value());
  EXPECT_EQ(*registry->Get("lhe"), specs[1]);
}

TEST(Registry, SharedIsTheStoredSpec) {
  auto registry = NewRegistry(Starting());
  ASSERT_TRUE(registry.has_value());
  auto shared = registry->Shared("razz");
  ASSERT_NE(shared, nullptr);
  // Find and Shared must give the same address, whereas Get returns a copy and is compared by
  // value.
  EXPECT_EQ(shared.get(), registry->Find("razz"));
  EXPECT_EQ(*shared, *registry->Get("razz"));
  EXPECT_EQ(registry->Shared("razz"), shared);
  EXPECT_EQ(registry->Shared("holdem"), nullptr);
  // A shared spec outlives the registry it came from.
  auto kept = [] { return NewRegistry(Starting())->Shared("nlhe"); }();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->ID, "nlhe");
}

TEST(Registry, FirstFailureStops) {
  std::vector<Spec> specs = Starting();
  // nlhe appears again at index 9 and the empty spec follows at 10, so the duplicate is the error
  // reported.
  specs.push_back(specs[0]);
  specs.push_back(Spec{});  // invalid, but after the duplicate
  auto duplicate = NewRegistry(specs);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message(), "variant: duplicate id \"nlhe\"");
  EXPECT_TRUE(base::Is(duplicate.error(), kDuplicateID));

  specs = Starting();
  // Index 3 is plo8, which now fails validation before the loop gets to the repeated nlhe at the
  // end.
  specs[3].Streets.clear();
  specs.push_back(specs[0]);
  auto invalid = NewRegistry(specs);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "variant plo8: no streets");
  EXPECT_TRUE(base::Is(invalid.error(), kInvalidSpec));
}

TEST(Rotation, NamedRotations) {
  struct Case {
    Rotation rotation;
    std::string id, name, mode;
    std::vector<std::string> games;
  };
  const std::vector<Case> cases = {
      {HORSE(), "horse", "H.O.R.S.E.", "rotate", {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"}},
      {ROSE(), "rose", "R.O.S.E.", "rotate", {"razz", "omaha_hilo", "stud", "stud_hilo"}},
      {EightGame(), "eight_game", "8-Game", "rotate",
       {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo", "nlhe", "plo", "lowball_triple"}},
      {DealersChoice(), "dealers_choice", "Dealer's Choice", "dealers_choice",
       {"lhe", "omaha_hilo", "razz", "stud", "stud_hilo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.rotation.ID, c.id);
    EXPECT_EQ(c.rotation.Name, c.name);
    EXPECT_EQ(c.rotation.Mode, c.mode);
    EXPECT_EQ(c.rotation.Games, c.games);
    EXPECT_EQ(c.rotation.HandsPerGame, 0);
    // Resolve fails on a code the registry lacks, so success shows that the listed games exist as
    // built-ins.
    auto specs = c.rotation.Resolve(BuiltinRegistry());
    ASSERT_TRUE(specs.has_value()) << specs.error().Message();
    EXPECT_EQ(Codes(*specs), c.games);  // listed order, whatever the mode
  }
}

TEST(Rotation, EachCallIsANewValue) {
  Rotation a = HORSE();
  // Clearing this list would empty the next result too if the calls shared one value.
  a.Games.clear();
  EXPECT_EQ(HORSE().Games.size(), 5u);
}

TEST(Rotation, ResolveKeepsRepeatsAndReportsTheFirstUnknownGame) {
  Rotation twice{.ID = "razz_twice", .Name = "Razz twice", .Games = {"razz", "razz"}, .Mode = "rotate"};
  auto specs = twice.Resolve(BuiltinRegistry());
  ASSERT_TRUE(specs.has_value());
  ASSERT_EQ(specs->size(), 2u);
  EXPECT_EQ((*specs)[0], (*specs)[1]);
  EXPECT_EQ((*specs)[0].ID, "razz");

  // lhe is known, badugi and holdem are not; the error must name badugi, the earlier of the two.
  Rotation unknown{.ID = "mixed", .Name = "Mixed", .Games = {"lhe", "badugi", "holdem"}, .Mode = "rotate"};
  auto failed = unknown.Resolve(BuiltinRegistry());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (UnknownGameError{.Rotation = "mixed", .Game = "badugi"}));
  EXPECT_EQ(failed.error().Message(), "variant: rotation mixed names unknown game badugi");
  // The conversion to a general error must keep the text and still match kUnknownGame, so callers
  // can test for the kind without reading the message.
  EXPECT_EQ(failed.error().AsError().message(), "variant: rotation mixed names unknown game badugi");
  EXPECT_TRUE(base::Is(failed.error().AsError(), kUnknownGame));
}

}  // namespace
}  // namespace cardora::variant
