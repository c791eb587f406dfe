/*
 * Builds the game specifications from small helpers: deals go into streets, streets into a board
 * or stud specification, and Starting lists the results, with the draw game written out in place.
 * Nothing here checks the data; NewRegistry validates it when it takes the list. Starting builds a
 * new list at each call, so a caller may change its own without touching another's.
 */
#include "variant/builtin.h"

namespace cardora::variant {
namespace {

Deal Down(int64_t count) { return Deal{.To = kToSeat, .Count = count, .Face = kFaceDown, .Burn = false}; }
Deal Up(int64_t count) { return Deal{.To = kToSeat, .Count = count, .Face = kFaceUp, .Burn = false}; }
Deal BurnToBoard(int64_t count) { return Deal{.To = kToBoard, .Count = count, .Face = kFaceUp, .Burn = true}; }

// Leaves out drawing and the bring-in; StudStreets and TripleDrawStreets switch them on afterwards
// in the finished list.
Street MakeStreet(std::string name, Size size, std::vector<Deal> deal, FirstToAct first) {
  return Street{.Name = std::move(name), .Size = std::move(size), .Deal = std::move(deal), .Draw = std::nullopt,
                .First = std::move(first), .BringIn = false};
}

// preflop, flop, turn, river; sizes only in fixed limit.
std::vector<Street> BoardStreets(bool fixed) {
  auto size = [fixed](const char* s) { return fixed ? Size(s) : Size(); };
  // Preflop deals nothing, since the pocket cards come from the specification's InitialDeal; the
  // board grows by 3, 1 and 1 to five cards.
  return {
      MakeStreet("preflop", size(kSizeSmall), {}, kFirstLeftOfBigBlind),
      MakeStreet("flop", size(kSizeSmall), {BurnToBoard(3)}, kFirstLeftOfButton),
      MakeStreet("turn", size(kSizeBig), {BurnToBoard(1)}, kFirstLeftOfButton),
      MakeStreet("river", size(kSizeBig), {BurnToBoard(1)}, kFirstLeftOfButton),
  };
}

// 3rd to 7th street; later streets are opened by the best (or, in razz, the
// worst) board.
std::vector<Street> StudStreets(const FirstToAct& later) {
  // 3rd street deals nothing because Stud's InitialDeal has already given two cards down and one
  // up. With the four streets after it a player reaches seven cards, three down and four up.
  std::vector<Street> streets = {
      MakeStreet("3rd", kSizeSmall, {}, kFirstBringInPlayer),
      MakeStreet("4th", kSizeSmall, {Up(1)}, later),
      MakeStreet("5th", kSizeBig, {Up(1)}, later),
      MakeStreet("6th", kSizeBig, {Up(1)}, later),
      MakeStreet("7th", kSizeBig, {Down(1)}, later),
  };
  // Index 0 is 3rd street, the one with the bring-in, so it has to stay first in the list.
  streets[0].BringIn = true;
  return streets;
}

std::vector<Street> TripleDrawStreets() {
  // The upper limit of 5 matches the five cards of the initial deal, so a player may keep the
  // whole hand or replace it.
  const Draw draw{.Min = 0, .Max = 5, .ReshuffleMuck = kReshuffleExceptFinalRound, .DiscardsArePublic = false};
  std::vector<Street> streets = {
      MakeStreet("predraw1", kSizeSmall, {}, kFirstLeftOfBigBlind),
      MakeStreet("predraw2", kSizeSmall, {}, kFirstLeftOfButton),
      MakeStreet("predraw3", kSizeBig, {}, kFirstLeftOfButton),
      MakeStreet("final", kSizeBig, {}, kFirstLeftOfButton),
  };
  // The draw is copied onto the first three streets; the last one has a bet size but no draw,
  // which gives four betting streets and three draws.
  for (int i = 0; i < 3; ++i) streets[i].Draw = draw;
  return streets;
}

const ForcedBets kBlinds{.Ante = false, .Blinds = true, .BringIn = false, .BringInBasedOn = ""};

ForcedBets AnteAndBringIn(const char* basis) {
  return ForcedBets{.Ante = true, .Blinds = false, .BringIn = true, .BringInBasedOn = basis};
}

Spec Board(const char* id, const char* name, const char* showdown, const char* betting, int64_t pocket,
           uint8_t low) {
  // Wrapping betting in a string_view makes this compare the text and not two pointers.
  const bool fixed = std::string_view(betting) == kBettingFixed;
  return Spec{.ID = id, .Name = name, .Family = kFamilyBoard, .Showdown = showdown,
              .Betting = {.Kind = betting, .Cap = 0}, .Forced = kBlinds, .InitialDeal = {Down(pocket)},
              .Streets = BoardStreets(fixed), .LowQualifier = cards::Rank(low)};
}

// basis picks who brings in, and later picks who opens the streets after 3rd. Stud uses the lowest
// up card and the highest board; razz turns both round, so the two arguments change together.
Spec Stud(const char* id, const char* name, const char* showdown, const char* basis, const char* later,
          uint8_t low) {
  return Spec{.ID = id, .Name = name, .Family = kFamilyStud, .Showdown = showdown,
              .Betting = {.Kind = kBettingFixed, .Cap = 0}, .Forced = AnteAndBringIn(basis),
              .InitialDeal = {Down(2), Up(1)}, .Streets = StudStreets(later), .LowQualifier = cards::Rank(low)};
}

}  // namespace

// The order here becomes the registry's order, and a repeated ID would make NewRegistry fail. The
// low argument is 8 for the hi/lo games and 0 for the rest.
std::vector<Spec> Starting() {
  return {
      Board("nlhe", "No-Limit Hold'em", "holdem", kBettingNoLimit, 2, 0),
      Board("lhe", "Limit Hold'em", "holdem", kBettingFixed, 2, 0),
      Board("plo", "Pot-Limit Omaha", "omaha", kBettingPotLimit, 4, 0),
      Board("plo8", "Pot-Limit Omaha Hi/Lo", "omaha_hilo", kBettingPotLimit, 4, 8),
      Board("omaha_hilo", "Omaha Hi/Lo", "omaha_hilo", kBettingFixed, 4, 8),
      Stud("stud", "Seven Card Stud", "stud", kBringInLowestUp, kFirstHighestBoard, 0),
      Stud("stud_hilo", "Seven Card Stud Hi/Lo", "stud_hilo", kBringInLowestUp, kFirstHighestBoard, 8),
      Stud("razz", "Razz", "razz", kBringInHighestUp, kFirstLowestBoard, 0),
      Spec{.ID = "lowball_triple", .Name = "Deuce-to-Seven Triple Draw", .Family = kFamilyDraw,
           .Showdown = "lowball_triple", .Betting = {.Kind = kBettingFixed, .Cap = 0}, .Forced = kBlinds,
           .InitialDeal = {Down(5)}, .Streets = TripleDrawStreets(), .LowQualifier = cards::Rank(0)},
  };
}

}  // namespace cardora::variant
