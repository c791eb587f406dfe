// Each hand's history record: opened at the hand start, closed at HandEnded,
// settled through the owner at real-money tables.
#include "harness/session.h"

namespace cardora::harness {

void Session::startHandHistory() {
  const hand::Hand* h = tbl_.Hand();
  if (!h) return;
  const variant::Spec& game = tbl_.CurrentSpec();
  hand::Stakes st = tbl_.Stakes();  // the blind-game ante rule already applied
  history::Stakes stakes{.SmallBlind = st.SmallBlind, .BigBlind = st.BigBlind, .Ante = st.Ante,
                         .BringIn = st.BringIn, .SmallBet = st.SmallBet, .BigBet = st.BigBet};
  if (!game.Forced.Blinds) stakes.SmallBlind = stakes.BigBlind = 0;
  if (!game.Forced.Ante) stakes.Ante = 0;
  if (!game.Forced.BringIn) stakes.BringIn = 0;
  if (game.Betting.Kind != variant::kBettingFixed) stakes.SmallBet = stakes.BigBet = 0;

  history::Record r;
  if (tour_) {
    r.TournamentID = tour_->plan.ID;
    r.TournamentNumber = tour_->plan.Number;
    r.TournamentName = tour_->plan.Name;
  }
  r.ID = h->HandID();
  r.TableID = tbl_.ID();
  r.Number = tbl_.HandNumber();
  r.Game = game.ID;
  r.GameName = game.Name;
  r.Currency = tbl_.CurrencyID();
  r.Layout = tbl_.Layout();
  r.Button = h->Button();
  r.StartedAt = base::SystemClock::Get().Now();
  r.Stakes = stakes;
  r.RakeBasisPoints = h->RakeBasisPoints();
  r.RakeCap = h->RakeCap();
  const auto& handSeats = h->Seats();
  for (int64_t i = 0; i < tbl_.Layout(); ++i) {
    const table::Seat* s = tbl_.SeatRef(i);
    if (!s || !s->Occupied()) continue;
    history::Seat rs;
    rs.Seat = i;
    rs.Name = s->AccountID;
    rs.Bot = isBot(i);
    // Dealt in: the hand's own seat list says so (the table's flags changed at the start).
    rs.Played = static_cast<size_t>(i) < handSeats.size() && handSeats[i].In();
    rs.StartingStack = s->Stack;
    rs.EndingStack = s->Stack;
    r.Seats.push_back(std::move(rs));
  }
  currentHistory_ = std::make_shared<history::Record>(std::move(r));
  replayDraws_.clear();
}

void Session::FinishHistory(const hand::Hand& h, const hand::HandEnded& ended) {
  if (!currentHistory_ || !currentHistory_->EndedAt.IsZero()) return;
  history::Record& r = *currentHistory_;
  r.EndedAt = base::SystemClock::Get().Now();
  const hand::Result& res = h.ResultRef();
  if (res.Boards.size() == 2) {
    r.Runouts = 2;
    r.Boards.clear();
    for (const auto& b : res.Boards) {
      std::vector<std::string> texts;
      for (auto c : b) texts.push_back(c.String());
      r.Boards.push_back(std::move(texts));
    }
  }
  r.Rake = res.Rake;
  r.Replay = buildReplay(r);
  // Per-seat results are indexed by table seat: use the record seat's own
  // number, not its position in the record (which lists occupied seats only).
  for (auto& s : r.Seats) {
    auto idx = static_cast<size_t>(s.Seat);
    if (s.Seat < 0 || idx >= ended.Stacks.size()) continue;
    if (idx < res.RakePaid.size()) {
      s.RakePaid = res.RakePaid[idx];
      if (idx < res.Contributions.size()) s.Contributed = res.Contributions[idx];
    }
    s.EndingStack = ended.Stacks[idx];
    s.Net = s.EndingStack - s.StartingStack;
  }
  if (cfg_.CashSettlement) {
    if (auto st = cfg_.CashSettlement(r, h.Events()); !st) {
      fail(st.error());
      return;
    }
  }
  finishedHistories_[r.ID] = currentHistory_;
}

}  // namespace cardora::harness
