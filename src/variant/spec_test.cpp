/*
 * Tests the built-in game specs, the checks of Validate and the independence of a Clone. The
 * built-in specs are rendered as text by Describe and compared with a catalogue written out here.
 * The Validate cases each take a fresh built-in spec, change it and compare the exact message, so
 * rewording a message or reordering the checks shows up as a failure.
 */
#include "variant/spec.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "variant/builtin.h"

namespace cardora::variant {
namespace {

// Returns the spec by value, so a test may change it freely. An unknown id marks the test as
// failed but does not stop it; the caller goes on with an empty spec.
Spec Builtin(const std::string& id) {
  for (Spec& spec : Starting()) {
    if (spec.ID == id) return spec;
  }
  ADD_FAILURE() << "no built-in " << id;
  return {};
}

// Joins the deals with "+". Two cards down and then one up give "2down+1up", a burned card and
// three up to the board give "burn,3up@board", and an empty list gives "-". Only the board is
// marked as a destination; any other value reads like a deal to the seats.
std::string DealText(const std::vector<Deal>& deals) {
  std::string out;
  for (const Deal& d : deals) {
    if (!out.empty()) out += "+";
    out += fmt::format("{}{}{}{}", d.Burn ? "burn," : "", d.Count, d.Face, d.To == kToBoard ? "@board" : "");
  }
  return out.empty() ? "-" : out;
}

// One line per spec covering every field, so the built-in data is checked
// against the catalogue as written out by hand.
std::string Describe(const Spec& s) {
  // The basis follows the colon even when it is empty, which is why games without a bring-in read
  // "bringin=false:". The rank is cast to int so that it prints as a number.
  std::string out = fmt::format("{}|{}|{}|{}|{}/{}|ante={} blinds={} bringin={}:{}|{}|low={}", s.ID, s.Name,
                                s.Family, s.Showdown, s.Betting.Kind, s.Betting.Cap, s.Forced.Ante, s.Forced.Blinds,
                                s.Forced.BringIn, s.Forced.BringInBasedOn, DealText(s.InitialDeal),
                                static_cast<int>(s.LowQualifier.value));
  for (const Street& st : s.Streets) {
    // An empty size is written as "-" so that the gap can be seen. The bring-in mark is added only
    // to a street that has one, which keeps the other lines short.
    out += fmt::format("\n  {} size={} deal={} first={}{}", st.Name, st.Size.empty() ? "-" : st.Size,
                       DealText(st.Deal), st.First, st.BringIn ? " bringin" : "");
    // A street without a draw adds nothing here, so a draw that is absent differs from one whose
    // values are all zero.
    if (st.Draw) {
      out += fmt::format(" draw={}..{},{},public={}", st.Draw->Min, st.Draw->Max, st.Draw->ReshuffleMuck,
                         st.Draw->DiscardsArePublic);
    }
  }
  return out;
}

TEST(Starting, NineGamesAsCatalogued) {
  // Shared by the no-limit and pot-limit board games, whose streets carry no size.
  const std::string board_nl =
      "\n  preflop size=- deal=- first=left_of_big_blind"
      "\n  flop size=- deal=burn,3up@board first=left_of_button"
      "\n  turn size=- deal=burn,1up@board first=left_of_button"
      "\n  river size=- deal=burn,1up@board first=left_of_button";
  // The same streets for fixed limit: small bets on the first two, big bets on the last two.
  const std::string board_fixed =
      "\n  preflop size=small deal=- first=left_of_big_blind"
      "\n  flop size=small deal=burn,3up@board first=left_of_button"
      "\n  turn size=big deal=burn,1up@board first=left_of_button"
      "\n  river size=big deal=burn,1up@board first=left_of_button";
  // The stud games differ in their streets only in who acts first from 4th on, so that value fills
  // all four {0} places. On 3rd the action follows the bring-in player in each of them.
  auto stud = [](const char* later) {
    return fmt::format(
        "\n  3rd size=small deal=- first=bring_in_player bringin"
        "\n  4th size=small deal=1up first={0}"
        "\n  5th size=big deal=1up first={0}"
        "\n  6th size=big deal=1up first={0}"
        "\n  7th size=big deal=1down first={0}",
        later);
  };
  // Listed in the order Starting() returns the games, because the two lists are compared index by
  // index. Moving a game there means moving its line here.
  const std::vector<std::string> want = {
      "nlhe|No-Limit Hold'em|board|holdem|no_limit/0|ante=false blinds=true bringin=false:|2down|low=0" + board_nl,
      "lhe|Limit Hold'em|board|holdem|fixed/0|ante=false blinds=true bringin=false:|2down|low=0" + board_fixed,
      "plo|Pot-Limit Omaha|board|omaha|pot_limit/0|ante=false blinds=true bringin=false:|4down|low=0" + board_nl,
      "plo8|Pot-Limit Omaha Hi/Lo|board|omaha_hilo|pot_limit/0|ante=false blinds=true bringin=false:|4down|low=8" +
          board_nl,
      "omaha_hilo|Omaha Hi/Lo|board|omaha_hilo|fixed/0|ante=false blinds=true bringin=false:|4down|low=8" +
          board_fixed,
      "stud|Seven Card Stud|stud|stud|fixed/0|ante=true blinds=false bringin=true:lowest_up|2down+1up|low=0" +
          stud("highest_board"),
      "stud_hilo|Seven Card Stud Hi/Lo|stud|stud_hilo|fixed/0|ante=true blinds=false bringin=true:lowest_up|"
      "2down+1up|low=8" +
          stud("highest_board"),
      "razz|Razz|stud|razz|fixed/0|ante=true blinds=false bringin=true:highest_up|2down+1up|low=0" +
          stud("lowest_board"),
      "lowball_triple|Deuce-to-Seven Triple Draw|draw|lowball_triple|fixed/0|ante=false blinds=true "
      "bringin=false:|5down|low=0"
      "\n  predraw1 size=small deal=- first=left_of_big_blind draw=0..5,except_final_round,public=false"
      "\n  predraw2 size=small deal=- first=left_of_button draw=0..5,except_final_round,public=false"
      "\n  predraw3 size=big deal=- first=left_of_button draw=0..5,except_final_round,public=false"
      "\n  final size=big deal=- first=left_of_button",
  };
  const std::vector<Spec> specs = Starting();
  // Has to stop the test on a mismatch, since the loop below indexes want by the size of specs.
  ASSERT_EQ(specs.size(), want.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(Describe(specs[i]), want[i]);
    // A correct description is not enough; each built-in spec must also pass the checks.
    EXPECT_TRUE(specs[i].Validate().has_value()) << specs[i].Validate().error();
  }
}

TEST(Validate, ChecksInOrderWithTheirTexts) {
  struct Case {
    const char* name;
    const char* base;
    std::function<void(Spec&)> change;
    std::string want;  // empty: valid
  };
  // Several cases break two things at once to pin the order of the checks. The first clears the id
  // and the name and spoils the family, yet expects only the message about the id. The case
  // without streets also clears the initial deal, and must still report the streets. Cases with an
  // empty want fix what Validate leaves alone, such as a size outside fixed limit.
  const std::vector<Case> cases = {
      {"missing id comes first", "nlhe", [](Spec& s) { s.ID = "", s.Name = "", s.Family = "x"; },
       "variant: missing id"},
      {"missing name", "nlhe", [](Spec& s) { s.Name = "", s.Family = "x"; }, "variant nlhe: missing name"},
      {"unknown family", "nlhe", [](Spec& s) { s.Family = "cards", s.Betting.Kind = "x"; },
       "variant nlhe: unknown family \"cards\""},
      {"unknown betting kind", "nlhe", [](Spec& s) { s.Betting.Kind = "spread", s.Showdown = "x"; },
       "variant nlhe: unknown betting kind \"spread\""},
      {"showdown outside the evaluator's table", "nlhe", [](Spec& s) { s.Showdown = "holdem6", s.Streets.clear(); },
       "variant nlhe: showdown game \"holdem6\" is not supported by the evaluator"},
      {"showdown in the table but not built in passes", "nlhe", [](Spec& s) { s.Showdown = "badugi"; }, ""},
      {"no streets", "nlhe", [](Spec& s) { s.Streets.clear(), s.InitialDeal.clear(); }, "variant nlhe: no streets"},
      {"no initial deal", "nlhe", [](Spec& s) { s.InitialDeal.clear(); }, "variant nlhe: no initial deal"},
      {"blinds and bring-in", "razz", [](Spec& s) { s.Forced.Blinds = true, s.Forced.BringInBasedOn = "x"; },
       "variant razz: a game posts blinds or a bring-in, not both"},
      {"bring-in without a basis", "razz", [](Spec& s) { s.Forced.BringInBasedOn = "lowest"; },
       "variant razz: bring-in needs a basis, got \"lowest\""},
      {"basis ignored without bring-in", "nlhe", [](Spec& s) { s.Forced.BringInBasedOn = "lowest"; }, ""},
      {"unnamed street", "lhe", [](Spec& s) { s.Streets[1].Name = "", s.Streets[1].Size = "x"; },
       "variant lhe: unnamed street"},
      {"fixed limit needs a size", "lhe", [](Spec& s) { s.Streets[2].Size = "medium"; },
       "variant lhe: street turn needs a fixed-limit size, got \"medium\""},
      {"fixed limit, empty size", "omaha_hilo", [](Spec& s) { s.Streets[0].Size = ""; },
       "variant omaha_hilo: street preflop needs a fixed-limit size, got \"\""},
      {"sizes matter only in fixed limit", "nlhe", [](Spec& s) { s.Streets[2].Size = "medium"; }, ""},
      {"unknown action order", "nlhe", [](Spec& s) { s.Streets[3].First = "dealer"; },
       "variant nlhe: street river has unknown action order \"dealer\""},
      {"street checks run street by street", "nlhe",
       [](Spec& s) { s.Streets[1].First = "dealer", s.Streets[2].Name = ""; },
       "variant nlhe: street flop has unknown action order \"dealer\""},
      {"draw without a maximum", "lowball_triple", [](Spec& s) { s.Streets[1].Draw->Max = 0; },
       "variant lowball_triple: street predraw2 draw has no maximum"},
      {"public discards", "lowball_triple", [](Spec& s) { s.Streets[0].Draw->DiscardsArePublic = true; },
       "variant lowball_triple: discards are never public"},
      {"draw minimum is not checked", "lowball_triple", [](Spec& s) { s.Streets[0].Draw->Min = 9; }, ""},
      {"stud street dealing to a board", "stud",
       [](Spec& s) { s.Streets[1].Deal[0].To = kToBoard; },
       "variant stud: street 4th deals to a board, but stud has none"},
      {"board family may deal to the board in any way", "nlhe", [](Spec& s) { s.Streets[1].Deal[0].Count = 7; },
       ""},
      {"draw family without a draw", "nlhe", [](Spec& s) { s.Family = kFamilyDraw; },
       "variant nlhe: family is draw but no street draws"},
      {"draw round in a non-draw family", "lowball_triple", [](Spec& s) { s.Family = kFamilyBoard; },
       "variant lowball_triple: draw round in a non-draw family"},
      {"bring-in declared, no street posts one", "stud", [](Spec& s) { s.Streets[0].BringIn = false; },
       "variant stud: bring-in declared true but 0 street(s) post one"},
      {"street posts a bring-in that is not declared", "nlhe",
       [](Spec& s) { s.Streets[0].BringIn = true, s.Streets[2].BringIn = true; },
       "variant nlhe: bring-in declared false but 2 street(s) post one"},
      {"cap, counts and low qualifier are not checked", "lhe",
       [](Spec& s) { s.Betting.Cap = -3, s.InitialDeal[0].Count = 0, s.LowQualifier = 99; }, ""},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure, as all cases share the same assertions.
    SCOPED_TRACE(c.name);
    // A new spec for each case, so no change carries over to the next one.
    Spec spec = Builtin(c.base);
    c.change(spec);
    auto got = spec.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
      // A valid result holds no error, so the checks below must not run for it.
      continue;
    }
    // Reading error() from a success is undefined, so this ends the test, and with it the
    // remaining cases.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    // Callers can recognise the failure by its kind, so that is checked apart from the text.
    EXPECT_TRUE(base::Is(got.error(), kInvalidSpec));
  }
}

// Changes the copy at three depths: a value inside an optional in a street, a street's own deal
// list, and an entry of the initial deal. If any of these were shared, the change would show in
// the source.
TEST(Clone, SharesNothingWithItsSource) {
  const Spec source = Builtin("lowball_triple");
  Spec copy = source.Clone();
  EXPECT_EQ(copy, source);
  copy.Streets[0].Draw->Max = 2;
  copy.Streets[1].Deal.push_back(Deal{.To = kToSeat, .Count = 1, .Face = kFaceDown});
  copy.InitialDeal[0].Count = 9;
  // The source must still hold its first values: a maximum of 5, no deals on the second street and
  // five cards at the start.
  EXPECT_EQ(source.Streets[0].Draw->Max, 5);
  EXPECT_TRUE(source.Streets[1].Deal.empty());
  EXPECT_EQ(source.InitialDeal[0].Count, 5);
  // Confirms that the edits reached the copy; otherwise the three checks above would pass without
  // proving anything.
  EXPECT_NE(copy, source);
}

}  // namespace
}  // namespace cardora::variant
