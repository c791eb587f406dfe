/*
 * Checks a game definition for problems and copies it. Validate looks at the fields of the whole
 * spec first, then goes street by street, and last compares what it gathered from the streets with
 * the family and the declared forced bets. It returns at the first problem, so the order of the
 * checks decides which message a spec with several faults gets.
 */
#include "variant/spec.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace cardora::variant {
namespace {

constexpr std::array<std::string_view, 6> kFirstToAct = {
    kFirstLeftOfButton,  kFirstLeftOfBigBlind, kFirstBringInPlayer,
    kFirstHighestBoard, kFirstLowestBoard,    kFirstLastAggressorElseLeftOfButton,
};

// Exact text comparison: "small" matches, while "Small" or an empty text does not.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

base::Result<void> Invalid(std::string message) {
  return std::unexpected(base::Error::Caused(std::move(message), kInvalidSpec));
}

int64_t CountBringIn(const std::vector<Street>& streets) {
  return std::count_if(streets.begin(), streets.end(), [](const Street& s) { return s.BringIn; });
}

}  // namespace

base::Result<void> Spec::Validate() const {
  // The id comes first because the later messages name the spec by it.
  if (ID.empty()) return Invalid("variant: missing id");
  if (Name.empty()) return Invalid(fmt::format("variant {}: missing name", ID));
  if (!OneOf(Family, {kFamilyBoard, kFamilyStud, kFamilyDraw})) {
    return Invalid(fmt::format("variant {}: unknown family {}", ID, base::Quote(Family)));
  }
  if (!OneOf(Betting.Kind, {kBettingFixed, kBettingPotLimit, kBettingNoLimit})) {
    return Invalid(fmt::format("variant {}: unknown betting kind {}", ID, base::Quote(Betting.Kind)));
  }
  // Asks the evaluator itself instead of keeping a list here, so a game it supports passes even
  // when no built-in spec uses it.
  if (!eval::DefaultBackend().Info(Showdown).has_value()) {
    return Invalid(fmt::format("variant {}: showdown game {} is not supported by the evaluator", ID,
                               base::Quote(Showdown)));
  }
  if (Streets.empty()) return Invalid(fmt::format("variant {}: no streets", ID));
  if (InitialDeal.empty()) return Invalid(fmt::format("variant {}: no initial deal", ID));
  // Without a bring-in the basis is not looked at, so leftover text there does no harm.
  if (Forced.BringIn) {
    if (Forced.Blinds) return Invalid(fmt::format("variant {}: a game posts blinds or a bring-in, not both", ID));
    if (!OneOf(Forced.BringInBasedOn, {kBringInLowestUp, kBringInHighestUp})) {
      return Invalid(fmt::format("variant {}: bring-in needs a basis, got {}", ID, base::Quote(Forced.BringInBasedOn)));
    }
  }

  const bool fixed = Betting.Kind == kBettingFixed;
  bool draws = false;
  for (const Street& street : Streets) {
    if (street.Name.empty()) return Invalid(fmt::format("variant {}: unnamed street", ID));
    // Outside fixed limit the size is ignored, whatever it holds.
    if (fixed && !OneOf(street.Size, {kSizeSmall, kSizeBig})) {
      return Invalid(fmt::format("variant {}: street {} needs a fixed-limit size, got {}", ID, street.Name,
                                 base::Quote(street.Size)));
    }
    if (std::find(kFirstToAct.begin(), kFirstToAct.end(), street.First) == kFirstToAct.end()) {
      return Invalid(fmt::format("variant {}: street {} has unknown action order {}", ID, street.Name,
                                 base::Quote(street.First)));
    }
    if (street.Draw) {
      draws = true;
      // Also turns down a negative maximum.
      if (street.Draw->Max <= 0) return Invalid(fmt::format("variant {}: street {} draw has no maximum", ID, street.Name));
      if (street.Draw->DiscardsArePublic) return Invalid(fmt::format("variant {}: discards are never public", ID));
    }
    if (Family == kFamilyStud) {
      for (const variant::Deal& deal : street.Deal) {
        if (deal.To == kToBoard) {
          return Invalid(fmt::format("variant {}: street {} deals to a board, but stud has none", ID, street.Name));
        }
      }
    }
  }

  // These two rules wait for the end of the loop, when draws covers all streets. Together they
  // make the family "draw" exactly when at least one street draws.
  if (Family == kFamilyDraw && !draws) return Invalid(fmt::format("variant {}: family is draw but no street draws", ID));
  if (Family != kFamilyDraw && draws) return Invalid(fmt::format("variant {}: draw round in a non-draw family", ID));

  const int64_t bring_ins = CountBringIn(Streets);
  // The declaration must agree with the streets. With BringIn false and two streets marked, false
  // differs from 2 > 0 and the spec fails; the count goes into the message.
  if (Forced.BringIn != (bring_ins > 0)) {
    return Invalid(fmt::format("variant {}: bring-in declared {} but {} street(s) post one", ID, Forced.BringIn,
                               bring_ins));
  }
  return {};
}

// Members are values (vectors, optional), so a copy already shares nothing.
Spec Spec::Clone() const { return *this; }

}  // namespace cardora::variant
