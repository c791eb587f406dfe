// The tables' side of the orderly stop: the notices, the stop step that
// drains the tables, the wait until nothing holds the stop, and the last
// step at exit.
#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "floor/table_manager.h"
#include "store/store.h"

namespace cardora::floor {
namespace {

constexpr base::Duration kStopStepEvery = std::chrono::milliseconds(100);

std::string waitingLine(const StopStep& step) {
  return fmt::format("waiting for {} real-money tournament(s), {} unstarted event refund(s), {} hand(s): {}",
                     step.running, step.unstarted, step.busy.size(), fmt::join(step.busy, ", "));
}

}  // namespace

void TableManager::announceStop(base::Time at, const std::string& notice) {
  for (const TableEntryPtr& e : snapshot()) {
    e->sess->SetShutdown(at, notice);
    e->sess->Announce(notice);
  }
}

void TableManager::announceDraining(const ShutdownView& view) {
  const base::Time at = view.atMs == 0 ? base::Time{} : base::Time::UnixMilli(view.atMs);
  for (const TableEntryPtr& e : snapshot()) {
    e->sess->SetShutdown(at, view.notice);
    e->sess->Announce(view.notice);
  }
}

std::pair<int, int> TableManager::PendingRealTournaments() { return tournaments().PendingRealTournaments(); }

int TableManager::BusyTables(bool humanOnly) {
  int n = 0;
  for (const TableEntryPtr& e : snapshot()) n += humanOnly ? e->sess->HumanHandPending() : !e->sess->Idle();
  return n;
}

StopStep TableManager::shutdownStep() {
  // 1.
  {
    std::lock_guard arrivals(arrivalMu_);
    cashDraining_.store(true);
  }
  // 2-5.
  StopStep step;
  tournaments().WhileStopping([&](const StopHold& hold) {
    step.running = hold.running;
    step.unstarted = hold.unstarted;
    std::vector<std::string_view> keep(hold.keepDealing.begin(), hold.keepDealing.end());
    std::sort(keep.begin(), keep.end());
    for (const TableEntryPtr& e : snapshot()) {
      if (!std::binary_search(keep.begin(), keep.end(), std::string_view(e->id))) e->sess->Drain();
      if (!e->sess->Err() && e->sess->HumanHandPending()) step.busy.push_back(e->name);
    }
  });
  return step;
}

void TableManager::waitIdle(const std::function<void(const std::string&)>& progress) {
  std::optional<std::string> logged;
  for (;;) {
    const StopStep step = shutdownStep();
    if (step.idle()) return;
    std::string line = waitingLine(step);
    if (line != logged) {
      if (progress) progress(line);
      logged = std::move(line);
    }
    if (stopPause_) {
      stopPause_(kStopStepEvery);
    } else {
      std::this_thread::sleep_for(kStopStepEvery);
    }
  }
}

void TableManager::shutdown() {
  // 1.
  tournaments().SetStopping();
  tournaments().Pass();
  // 2.
  flushAll();
  // Seats the sessions released since the last pass (a closed window, a long
  // sit-out) are in neither the seat snapshot nor the holdings paid out
  // below, and the pass has ended: they are paid here, as the pass would.
  std::vector<TableEntryPtr> cash;
  for (TableEntryPtr& e : snapshot()) {
    if (!e->tournament()) cash.push_back(std::move(e));
  }
  {
    std::lock_guard arrivals(arrivalMu_);
    for (const TableEntryPtr& e : cash) payReleased(e);
  }
  retryPendingCredits();
  if (store_.Persistent()) {
    // 3.
    saveSeats();
  } else {
    // 4.
    std::lock_guard arrivals(arrivalMu_);
    for (const TableEntryPtr& e : cash) {
      for (const harness::SeatHolding& h : e->sess->Holdings()) {
        if (h.Bot) continue;
        auto chips = e->sess->Leave(h.Seat);
        if (!chips) {
          log(fmt::format("table {}: could not leave seat {} on shutdown: {}", e->id, h.Seat, chips.error()));
          continue;
        }
        auto owner = e->release(h.Seat);
        if (!owner) continue;
        if (auto out = cashOut(*e, *owner, *chips); !out) {
          log(fmt::format("account {}: could not return {} chips on shutdown: {}", *owner, *chips, out.error()));
        }
      }
    }
  }
  // Credits kept in the file are booked at the next start; whatever is
  // only in memory is lost with this process: the operator gets each one
  // to book by hand.
  for (const PendingCredit& c : money_.pendingCredits()) {
    if (c.stored) {
      log(fmt::format("account {}: {} chips still owed at exit, kept for the next start, reference {}", c.accountID,
                      c.amount, c.ref));
      continue;
    }
    log(fmt::format("account {}: {} {} still owed at exit, reference {}", c.accountID, c.amount,
                    c.kind == PendingCredit::Kind::RealRefund ? "cents" : "chips", c.ref));
  }
}

}  // namespace cardora::floor
