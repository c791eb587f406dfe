// Chips added between hands at cash tables ("Get Chips" and the players'
// automatic top-ups), and the retirement of a cash table.
//
// Money is taken by the owner's callbacks, under the session lock. A request
// is charged once per request id: the owner's charge answers
// kChipRequestAlreadyProcessed for a request it charged before, and the
// session then adds nothing. A charge or top-up that the table then refuses
// makes the session fail: money was taken but not placed.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "harness/session.h"
#include "history/amount.h"

namespace cardora::harness {

using namespace std::chrono_literals;

// Call with mu_ held. An empty result covers tournaments, currencies other than PLAY and USDC,
// bots and unoccupied seats alike, and QueueTopUp answers all of them with ErrNotSeatedHere.
std::optional<TopUpInfo> Session::topUpInfoLocked(int64_t seat) const {
  if (tbl_.Tournament()) return std::nullopt;
  if (tbl_.CurrencyID() != "PLAY" && tbl_.CurrencyID() != "USDC") return std::nullopt;
  if (isBot(seat)) return std::nullopt;
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s || !s->Occupied()) return std::nullopt;
  TopUpInfo info{.Stack = s->Stack, .Minimum = std::max<int64_t>(tbl_.MinBuyIn(), 1), .Maximum = tbl_.MaxBuyIn()};
  // The name is compared so that a request queued by an earlier occupant of the seat is not shown
  // as pending for whoever sits there now.
  if (auto it = manualTopUps_.find(seat); it != manualTopUps_.end() && it->second.name == s->AccountID) {
    info.Pending = it->second.amount;
  }
  return info;
}

std::optional<TopUpInfo> Session::TopUpState(int64_t seat) {
  std::lock_guard lock(mu_);
  return topUpInfoLocked(seat);
}

// True means the request waits for the hand to end, false that it was settled at once, which
// includes a repeat whose charge was already processed. The order of the checks decides which
// error a request with several faults gets.
base::Result<bool> Session::QueueTopUp(int64_t seat, std::string_view account, std::string_view requestID,
                                       int64_t amount, ChargeFunc charge) {
  std::lock_guard lock(mu_);
  // 1.
  auto info = topUpInfoLocked(seat);
  // A value in info proves that SeatRef returned a seat, so the dereference must stay behind that
  // test.
  if (!info || tbl_.SeatRef(seat)->AccountID != account) return base::Fail(ErrNotSeatedHere);
  // 2.
  if (err_) return base::Fail(*err_);
  // 3.
  if (draining_ || clientExiting(seat)) return base::Fail(ErrStoppingNoChips);
  // 4. A repeat of the queued request is answered again and changes nothing;
  // its id with another amount is another request under a used key.
  if (auto it = manualTopUps_.find(seat); it != manualTopUps_.end()) {
    if (it->second.id == requestID && it->second.name == account) {
      if (it->second.amount != amount) return base::Fail(ErrChipRequestChanged);
      return true;
    }
    // A seat holds at most one queued request, so a different id has to wait until the first is
    // applied or refused.
    return base::Fail(ErrChipRequestPending);
  }
  // 5.
  int64_t room = info->Maximum - info->Stack;
  // With limits 100 and 2000, a stack of 90 needs at least 10 and has room for 1910; a stack of
  // 1000 takes 1 to 1000. Comparing with room avoids the sum of stack and amount, which a huge
  // amount would overflow.
  if (amount <= 0 || info->Stack >= info->Maximum || amount > room ||
      amount < std::max<int64_t>(info->Minimum - info->Stack, 1) || !charge) {
    return base::Fail(ErrChipAmountOutOfLimits);
  }
  ManualTopUp request{.name = std::string(account), .id = std::string(requestID), .amount = amount,
                      .charge = std::move(charge)};
  // 6. A hand is at the table (running or held before settlement).
  if (tbl_.Hand() != nullptr) {
    lineEvent(fmt::format("{} requests additional chips after this hand", account), "topup");
    // The charge is stored, not called: no money is taken until the request is applied. Step 4 has
    // returned for a seat already in the map, so emplace inserts here.
    manualTopUps_.emplace(seat, std::move(request));
    publish();
    return true;
  }
  // 7.
  auto applied = applyManualTopUp(seat, request);
  publish();
  if (!applied) return base::Fail(applied.error());
  return false;
}

// Used both at once and for queued requests, so it repeats checks that QueueTopUp made: during the
// hand the player may have left, a drain may have begun or the stack may have changed. Every
// refusal before the charge costs the player nothing.
base::Result<void> Session::applyManualTopUp(int64_t seat, const ManualTopUp& request) {
  // 1.
  const table::Seat* s = tbl_.SeatRef(seat);
  if (!s || !s->Occupied() || s->AccountID != request.name) return base::Fail(ErrPlayerLeftSeat);
  // 2.
  if (draining_ || clientExiting(seat)) return base::Fail(ErrStoppingChipsNotAdded);
  // 3.
  int64_t stack = s->Stack;
  // The cap comes before the charge, so the player pays only for chips that are added: 500 asked
  // on a stack grown to 1700, with a maximum of 2000, charges 300.
  int64_t add = std::min(request.amount, tbl_.MaxBuyIn() - stack);
  if (add <= 0) return base::Fail(ErrStackAtMaximum);
  // A stack that shrank during the hand can make an accepted amount too small: 10 queued on 90
  // reaches only 60 if the stack fell to 50.
  if (stack + add < tbl_.MinBuyIn()) return base::Fail(ErrBelowMinimumBuyIn);
  // 4. Charged before: its chips were added then.
  if (auto charged = request.charge(add); !charged) {
    if (base::Is(charged.error(), kChipRequestAlreadyProcessed)) return {};
    return charged;
  }
  // 5.
  if (auto r = tbl_.TopUpTo(seat, stack + add); !r) {
    fail(base::Wrap(r.error(), "funded manual top-up could not be applied"));
    return r;
  }
  // 6.
  busts_.erase(seat);
  const std::string& currency = tbl_.CurrencyID();
  lineEvent(fmt::format("{} adds {} chips (stack {})", request.name, history::Amount(currency, add),
                        history::Amount(currency, stack + add)),
            "topup");
  return {};
}

bool Session::applyManualTopUps() {
  if (manualTopUps_.empty() || tbl_.Hand() != nullptr) return false;
  // The queue is emptied before anything is applied, so each request gets one attempt and a
  // refused one is not retried. The clear is needed because a moved-from map has unspecified
  // contents.
  auto queued = std::move(manualTopUps_);
  manualTopUps_.clear();
  for (const auto& [seat, request] : queued) {
    if (auto r = applyManualTopUp(seat, request); !r) {
      lineEvent(fmt::format("{}: additional chips were not added ({})", request.name, r.error().message()), "topup");
    }
  }
  // True even if every request was refused, since the queue and the log have changed.
  return true;
}

bool Session::autoTopUps(base::Time t) {
  // 1.
  if (!cfg_.AutoTopUp || tbl_.Tournament() || draining_ || tbl_.Hand() != nullptr || t < nextAutoTopUpAt_) {
    return false;
  }
  // Set before the loop, so a pass that adds nothing also starts the one-second wait.
  nextAutoTopUpAt_ = t + base::Duration(1s);
  bool changed = false;
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    // 2.
    const table::Seat* s = tbl_.SeatRef(i);
    if (!s->Occupied() || isBot(i) || disconnectedAt_.contains(i)) continue;
    // 3.
    auto resumeIt = resumeTopUp_.find(i);
    // Only a seat with no chips whose remembered account still sits there may be topped up while
    // sitting out.
    bool resume = resumeIt != resumeTopUp_.end() && resumeIt->second == s->AccountID && s->Stack == 0;
    if (s->State == table::SeatState::kSittingOut && !resume) continue;
    if (s->SitOutPending || s->SitOutAllPending || s->SitOutNextBigBlind || s->SitOutAllNextBigBlind) continue;
    // 4.
    hand::Stakes st = tbl_.Stakes();
    int64_t unit = st.BigBlind;
    if (!tbl_.CurrentSpec().Forced.Blinds && tbl_.Variants().size() == 1) unit = st.BigBet;
    AutoTopUpRequest ask{.Name = s->AccountID, .Stack = s->Stack, .Unit = unit,
                         .Minimum = std::max<int64_t>(tbl_.MinBuyIn(), 1), .Maximum = tbl_.MaxBuyIn()};
    auto target = cfg_.AutoTopUp(ask);
    // The answer is the whole new stack, not the amount to add; an error or 0 leaves the seat as
    // it is.
    if (!target || *target == 0) continue;
    // 5.
    int64_t old = ask.Stack;
    if (auto r = tbl_.TopUpTo(i, *target); !r) {
      fail(base::Wrap(r.error(), "funded top-up could not be applied"));
      return true;
    }
    // 6.
    if (resume) {
      if (auto r = tbl_.Return(i, table::kWaitForBlind); !r) {
        fail(base::Wrap(r.error(), "topped-up player could not return"));
        return true;
      }
    }
    // 7.
    resumeTopUp_.erase(i);
    busts_.erase(i);
    lineEvent(fmt::format("{} adds {} chips (stack {})", ask.Name, *target - old, *target), "topup");
    changed = true;
  }
  return changed;
}

void Session::SetCashRetired(bool retired) {
  std::lock_guard lock(mu_);
  if (tbl_.Tournament() || cashRetired_ == retired) return;
  cashRetired_ = retired;
  if (!retired) {
    lineEvent("This table is open to new seats again.", "notice");
    publish();
    return;
  }
  manualBotFill_ = false;  // no pending fill with player-requested bots
  // The names are copied first because LeaveWaitlist changes the lists that these loops read.
  std::vector<std::string> waiting;
  for (const auto& e : tbl_.Waitlist()) waiting.push_back(e.AccountID);
  for (const auto& o : tbl_.Offers()) waiting.push_back(o.AccountID);
  for (const auto& account : waiting) {
    (void)tbl_.LeaveWaitlist(account);
    clearOfferDeadlinesLocked(account);
  }
  lineEvent("This table is closing to new seats. Seated players may continue playing; the table closes when empty.",
            "notice");
  publish();
}

}  // namespace cardora::harness
