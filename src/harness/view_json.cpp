#include "base/json.h"
#include "harness/view.h"

namespace cardora::harness {

using oj = nlohmann::ordered_json;

nlohmann::ordered_json ToJSON(const TableNotice& n) {
  oj j = oj::object();
  if (!n.Lines.empty()) j["lines"] = n.Lines;
  j["id"] = n.ID;
  j["kind"] = n.Kind;
  if (!n.Name.empty()) j["name"] = n.Name;
  if (n.Place != 0) j["place"] = n.Place;
  if (n.Prize != 0) j["prize"] = n.Prize;
  if (n.RealMoney) j["realMoney"] = true;
  j["startsAtMs"] = n.StartsAtMs;
  j["untilMs"] = n.UntilMs;
  return j;
}

namespace {

oj seatJSON(const SeatView& s) {
  oj j = oj::object();
  if (!s.PlayerID.empty()) j["playerId"] = s.PlayerID;
  j["seat"] = s.Seat;
  j["name"] = s.Name;
  j["stack"] = s.Stack;
  j["committed"] = s.Committed;
  j["folded"] = s.Folded;
  j["allIn"] = s.AllIn;
  j["empty"] = s.Empty;
  j["reserved"] = s.Reserved;
  j["sittingOut"] = s.SittingOut;
  j["sitOutPending"] = s.SitOutPending;
  j["sitOutNextBigBlind"] = s.SitOutNextBigBlind;
  j["waitingForBlind"] = s.WaitingForBlind;
  j["busted"] = s.Busted;
  j["isButton"] = s.IsButton;
  j["isYou"] = s.IsYou;
  j["isBot"] = s.IsBot;
  j["onClock"] = s.OnClock;
  j["holeCount"] = s.HoleCount;
  j["hole"] = s.Hole;
  j["up"] = s.Up;
  j["lastAction"] = s.LastAction;
  if (s.ActionFlash) j["actionFlash"] = ToJSON(*s.ActionFlash);
  j["win"] = s.Win;
  return j;
}

oj legalJSON(const LegalView& l) {
  oj j = oj::object();
  j["canFold"] = l.CanFold;
  j["canCheck"] = l.CanCheck;
  j["canCall"] = l.CanCall;
  j["call"] = l.Call;
  j["callIsAllIn"] = l.CallIsAllIn;
  j["canBet"] = l.CanBet;
  j["betMin"] = l.BetMin;
  j["betMax"] = l.BetMax;
  j["canRaise"] = l.CanRaise;
  j["raiseMin"] = l.RaiseMin;
  j["raiseMax"] = l.RaiseMax;
  j["completesTo"] = l.CompletesTo;
  j["capped"] = l.Capped;
  j["fixed"] = l.Fixed;
  j["pot"] = l.Pot;
  return j;
}

oj logJSON(const std::vector<LogEntryPtr>& window) {
  oj log = oj::array();
  for (const auto& e : window) log.push_back(e->Line);
  return log;
}

oj messagesJSON(const std::vector<LogEntryPtr>& window) {
  oj msgs = oj::array();
  for (const auto& e : window) msgs.push_back(ToJSON(e->Message));
  return msgs;
}

// Every key of the view but the last four (the log window), in order.
oj viewHead(const View& v) {
  oj j = oj::object();
  if (v.CashRetiring) j["cashRetiring"] = true;
  if (v.RealMoney) j["realMoney"] = true;
  if (!v.TableNotices.empty()) {
    oj list = oj::array();
    for (const auto& n : v.TableNotices) list.push_back(ToJSON(n));
    j["tableNotices"] = std::move(list);
  }
  if (v.TournamentWaiting) j["tournamentWaiting"] = true;
  if (v.TournamentPaused) j["tournamentPaused"] = true;
  if (v.TournamentBreakUntilMs != 0) j["tournamentBreakUntilMs"] = v.TournamentBreakUntilMs;
  if (v.TopUp) {
    j["topUp"] = oj{{"stack", v.TopUp->Stack},
                    {"minimum", v.TopUp->Minimum},
                    {"maximum", v.TopUp->Maximum},
                    {"pending", v.TopUp->Pending}};
  }
  if (v.TournamentMove) j["tournamentMove"] = *v.TournamentMove;
  if (v.ShowChoice) j["showChoice"] = oj{{"handId", v.ShowChoice->HandID}, {"deadlineMs", v.ShowChoice->DeadlineMs}};
  j["tournament"] = v.Tournament;
  if (!v.TournamentID.empty()) j["tournamentId"] = v.TournamentID;
  if (v.TableCloseAtMs != 0) j["tableCloseAtMs"] = v.TableCloseAtMs;
  if (!v.Boards.empty()) j["boards"] = v.Boards;
  j["runItTwice"] = v.RunItTwice;
  j["runItTwiceSupported"] = v.RunItTwiceSupported;
  if (!v.Pots.empty()) {
    oj pots = oj::array();
    for (int64_t a : v.Pots) pots.push_back(oj{{"amount", a}});
    j["pots"] = std::move(pots);
  }
  if (v.Rake != 0) j["rake"] = v.Rake;
  j["seq"] = v.Seq;
  j["nowMs"] = v.NowMs;
  j["handId"] = v.HandID;
  j["handNumber"] = v.HandNumber;
  j["game"] = v.Game;
  j["gameName"] = v.GameName;
  j["nextGame"] = v.NextGame;
  j["nextName"] = v.NextName;
  j["rotation"] = v.Rotation;
  j["rotationAt"] = v.RotationAt;
  j["rotationOf"] = v.RotationOf;
  j["street"] = v.Street;
  j["phase"] = v.Phase;
  j["button"] = v.Button;
  j["layout"] = v.Layout;
  j["you"] = v.You;
  j["stakes"] = oj{{"smallBlind", v.Stakes.SmallBlind}, {"bigBlind", v.Stakes.BigBlind},
                   {"ante", v.Stakes.Ante},             {"bringIn", v.Stakes.BringIn},
                   {"smallBet", v.Stakes.SmallBet},     {"bigBet", v.Stakes.BigBet},
                   {"fixedLimit", v.Stakes.FixedLimit}};
  j["board"] = v.Board;
  j["pot"] = v.Pot;
  j["collectedPot"] = v.CollectedPot;
  oj seats = oj::array();
  for (const auto& s : v.Seats) seats.push_back(seatJSON(s));
  j["seats"] = std::move(seats);
  if (v.OutOfChips) {
    j["outOfChips"] = oj{{"min", v.OutOfChips->Min},
                         {"max", v.OutOfChips->Max},
                         {"default", v.OutOfChips->Default},
                         {"open", v.OutOfChips->Open},
                         {"deadlineMs", v.OutOfChips->DeadlineMs}};
  }
  if (v.Removed) j["removed"] = oj{{"reason", v.Removed->Reason}, {"stack", v.Removed->Stack}};
  if (v.Return) j["return"] = oj{{"post", v.Return->Post}, {"small", v.Return->Small}, {"big", v.Return->Big}};
  j["autoPostBlinds"] = v.AutoPostBlinds;
  j["sitOutAllTables"] = v.SitOutAllTables;
  j["sitOutAllNextBigBlind"] = v.SitOutAllNextBigBlind;
  if (v.BlindPost) {
    j["blindPost"] = oj{{"kind", v.BlindPost->Kind},
                        {"amount", v.BlindPost->Amount},
                        {"token", v.BlindPost->Token},
                        {"deadlineMs", v.BlindPost->DeadlineMs}};
  }
  j["toAct"] = v.ToAct;
  j["deadlineMs"] = v.DeadlineMs;
  j["actionStartedMs"] = v.ActionStartedMs;
  j["actionDeadlineMs"] = v.ActionDeadlineMs;
  if (v.TimeBank) {
    j["timeBank"] = oj{{"remainingMs", v.TimeBank->RemainingMs},
                       {"maxMs", v.TimeBank->MaxMs},
                       {"startsAtMs", v.TimeBank->StartsAtMs},
                       {"endsAtMs", v.TimeBank->EndsAtMs}};
  }
  if (v.Decision) {
    oj d = oj::object();
    if (v.Decision->Bet) d["bet"] = legalJSON(*v.Decision->Bet);
    if (v.Decision->Draw) d["draw"] = oj{{"held", v.Decision->Draw->Held}, {"max", v.Decision->Draw->Max}};
    j["decision"] = std::move(d);
  }
  if (v.Announce) j["announce"] = ToJSON(*v.Announce);
  if (v.Shutdown) j["shutdown"] = oj{{"atMs", v.Shutdown->AtMs}, {"notice", v.Shutdown->Notice}};
  j["complete"] = v.Complete;
  j["showdown"] = v.Showdown;
  return j;
}

}  // namespace

std::shared_ptr<const LogWindowText> LogWindowCache::Get(uint64_t seq, const std::vector<LogEntryPtr>& window) {
  {
    std::lock_guard lock(mu_);
    if (latest_ && latest_->Seq == seq) return latest_;
  }
  // Made outside the lock: writers of other views are not held up meanwhile.
  auto made = std::make_shared<LogWindowText>(
      LogWindowText{seq, base::DumpJSON(logJSON(window)), base::DumpJSON(messagesJSON(window))});
  std::lock_guard lock(mu_);
  if (!latest_ || latest_->Seq < seq) latest_ = made;
  return made;
}

nlohmann::ordered_json ToJSON(const View& v) {
  oj j = viewHead(v);
  j["log"] = logJSON(v.Log);
  j["logEpoch"] = v.LogEpoch;
  j["logStart"] = v.LogStart;
  if (v.MessagesNull) {
    j["messages"] = nullptr;
  } else {
    j["messages"] = messagesJSON(v.Log);
  }
  return j;
}

std::string EncodeView(const View& v) {
  if (!v.LogCache || v.MessagesNull) return base::DumpJSON(ToJSON(v));
  auto window = v.LogCache->Get(v.LogSeq, v.Log);
  // The head is an object with at least one key: its text ends in '}'.
  std::string out = base::DumpJSON(viewHead(v));
  out.pop_back();
  out.reserve(out.size() + window->Log.size() + window->Messages.size() + v.LogEpoch.size() + 64);
  out.append(",\"log\":").append(window->Log);
  out.append(",\"logEpoch\":").append(base::DumpJSON(oj(v.LogEpoch)));
  out.append(",\"logStart\":").append(std::to_string(v.LogStart));
  out.append(",\"messages\":").append(window->Messages);
  out.push_back('}');
  return out;
}

}  // namespace cardora::harness
