/*
 * Turns a View into JSON along two parallel routes. ToJSON builds an ordered value tree through
 * the ...JSON helpers, while appendView streams the same members into a string through the
 * write... helpers without building that tree. The two must give the same keys, order and
 * omissions, so a change to a key on one route has to be made on the other. Both write a head
 * first and the log window last. The streaming route can reuse finished text from two places: a
 * LogWindowCache for the log lists, guarded by a mutex, and a SeatTextCache for seats, which has
 * no lock.
 */
#include "base/json.h"
#include "base/json_writer.h"
#include "harness/view.h"

namespace cardora::harness {

using oj = nlohmann::ordered_json;

// An ordered_json object keeps insertion order, so the order of these statements is the order of
// the keys in the text. Empty strings and lists, zero place or prize and a false realMoney are
// left out, while id, kind and the two times are written even when empty or zero. writeNotice
// repeats the same conditions.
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

// Only playerId and actionFlash can be missing from a seat. The flags and amounts are written even
// when false or zero, and hole and up become empty arrays when there are no cards, so a reader can
// index them without checking for the key.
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

// A flat object with no optional members: betMin and betMax, for instance, are present even when
// canBet is false, so the limits mean something only together with their flag.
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

// Walks the same window in the same order as messagesJSON, so line i of "log" and item i of
// "messages" come from one entry. The pointers are followed unchecked and must not be null.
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
    // A braced list whose items are all pairs starting with a string is read by nlohmann as an
    // object, so this gives {"stack":...,"minimum":...} in the written order.
    j["topUp"] = oj{{"stack", v.TopUp->Stack},
                    {"minimum", v.TopUp->Minimum},
                    {"maximum", v.TopUp->Maximum},
                    {"pending", v.TopUp->Pending}};
  }
  // The move is already a JSON tree and goes in unchanged; the streaming route has to dump it
  // separately.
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
    // The double braces matter: one inner pair makes the object {"amount":a}, whereas oj{"amount",
    // a} would make the two-element array ["amount",a].
    for (int64_t a : v.Pots) pots.push_back(oj{{"amount", a}});
    j["pots"] = std::move(pots);
  }
  // Zero rake is left out, unlike a zero pot further down, which is written.
  if (v.Rake != 0) j["rake"] = v.Rake;
  j["seq"] = v.Seq;
  j["nowMs"] = v.NowMs;
  j["handId"] = v.HandID;
  if (!v.Commitment.empty()) j["commitment"] = v.Commitment;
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
    // Starting from an explicit object makes a decision with neither part come out as {}; a
    // default-constructed value would be null and differ from writeHead.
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

namespace {

using base::JSONWriter;

// Opens its own array wherever the writer stands, so it serves both after a Key and as an element
// of another array, as the nested boards need.
void writeStrings(JSONWriter& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

void writeNotice(JSONWriter& w, const TableNotice& n) {
  w.BeginObject();
  if (!n.Lines.empty()) writeStrings(w.Key("lines"), n.Lines);
  w.Member("id", n.ID).Member("kind", n.Kind);
  if (!n.Name.empty()) w.Member("name", n.Name);
  if (n.Place != 0) w.Member("place", n.Place);
  if (n.Prize != 0) w.Member("prize", n.Prize);
  if (n.RealMoney) w.Member("realMoney", true);
  w.Member("startsAtMs", n.StartsAtMs).Member("untilMs", n.UntilMs);
  w.EndObject();
}

// The streaming counterpart of the ToJSON that messagesJSON calls for a LogMessage. The two texts
// must match, so the optional members and their order cannot be changed here alone.
void writeMessage(JSONWriter& w, const LogMessage& m) {
  w.BeginObject();
  if (!m.TournamentID.empty()) w.Member("tournamentId", m.TournamentID);
  if (!m.Event.empty()) w.Member("event", m.Event);
  w.Member("kind", m.Kind).Member("text", m.Text);
  if (!m.Name.empty()) w.Member("name", m.Name);
  if (m.Observer) w.Member("observer", true);
  w.EndObject();
}

// About what the log window's two lists take as text (escapes aside), so
// that a long window is written into one allocation.
size_t logWindowSize(const std::vector<LogEntryPtr>& window) {
  size_t n = 0;
  for (const auto& e : window) {
    const LogMessage& m = e->Message;
    // The flat 96 covers what surrounds the strings. With all six members present, the braces,
    // keys, quotes, commas and the word true of one message take 77 characters, and its line in
    // the other list adds 3 for quotes and comma, 80 in all. An estimate that is too low costs a
    // reallocation, not a wrong text.
    n += e->Line.size() + m.TournamentID.size() + m.Event.size() + m.Kind.size() + m.Text.size() + m.Name.size() + 96;
  }
  return n;
}

void writeLog(JSONWriter& w, const std::vector<LogEntryPtr>& window) {
  w.BeginArray();
  for (const auto& e : window) w.String(e->Line);
  w.EndArray();
}

void writeMessages(JSONWriter& w, const std::vector<LogEntryPtr>& window) {
  w.BeginArray();
  for (const auto& e : window) writeMessage(w, e->Message);
  w.EndArray();
}

// Writes one complete object with the members of seatJSON. The text depends on nothing but the
// SeatView, which is what lets writeHead keep it and use it again for an equal seat.
void writeSeat(JSONWriter& w, const SeatView& s) {
  w.BeginObject();
  if (!s.PlayerID.empty()) w.Member("playerId", s.PlayerID);
  w.Member("seat", s.Seat)
      .Member("name", s.Name)
      .Member("stack", s.Stack)
      .Member("committed", s.Committed)
      .Member("folded", s.Folded)
      .Member("allIn", s.AllIn)
      .Member("empty", s.Empty)
      .Member("reserved", s.Reserved)
      .Member("sittingOut", s.SittingOut)
      .Member("sitOutPending", s.SitOutPending)
      .Member("sitOutNextBigBlind", s.SitOutNextBigBlind)
      .Member("waitingForBlind", s.WaitingForBlind)
      .Member("busted", s.Busted)
      .Member("isButton", s.IsButton)
      .Member("isYou", s.IsYou)
      .Member("isBot", s.IsBot)
      .Member("onClock", s.OnClock)
      .Member("holeCount", s.HoleCount);
  writeStrings(w.Key("hole"), s.Hole);
  writeStrings(w.Key("up"), s.Up);
  w.Member("lastAction", s.LastAction);
  // The flash is spelled out member by member here, while seatJSON leaves it to ToJSON, so these
  // three members must follow that function.
  if (s.ActionFlash) {
    w.Key("actionFlash")
        .BeginObject()
        .Member("id", s.ActionFlash->ID)
        .Member("label", s.ActionFlash->Label)
        .Member("untilMs", s.ActionFlash->UntilMs)
        .EndObject();
  }
  w.Member("win", s.Win);
  w.EndObject();
}

void writeLegal(JSONWriter& w, const LegalView& l) {
  w.BeginObject()
      .Member("canFold", l.CanFold)
      .Member("canCheck", l.CanCheck)
      .Member("canCall", l.CanCall)
      .Member("call", l.Call)
      .Member("callIsAllIn", l.CallIsAllIn)
      .Member("canBet", l.CanBet)
      .Member("betMin", l.BetMin)
      .Member("betMax", l.BetMax)
      .Member("canRaise", l.CanRaise)
      .Member("raiseMin", l.RaiseMin)
      .Member("raiseMax", l.RaiseMax)
      .Member("completesTo", l.CompletesTo)
      .Member("capped", l.Capped)
      .Member("fixed", l.Fixed)
      .Member("pot", l.Pot)
      .EndObject();
}

// The members of viewHead, in its order, into an open object.
void writeHead(JSONWriter& w, const View& v, SeatTextCache* cache) {
  // Flags that are left out when false are written with the literal true; those below that are
  // always present pass their value.
  if (v.CashRetiring) w.Member("cashRetiring", true);
  if (v.RealMoney) w.Member("realMoney", true);
  if (!v.TableNotices.empty()) {
    w.Key("tableNotices").BeginArray();
    for (const auto& n : v.TableNotices) writeNotice(w, n);
    w.EndArray();
  }
  if (v.TournamentWaiting) w.Member("tournamentWaiting", true);
  if (v.TournamentPaused) w.Member("tournamentPaused", true);
  if (v.TournamentBreakUntilMs != 0) w.Member("tournamentBreakUntilMs", v.TournamentBreakUntilMs);
  if (v.TopUp) {
    w.Key("topUp")
        .BeginObject()
        .Member("stack", v.TopUp->Stack)
        .Member("minimum", v.TopUp->Minimum)
        .Member("maximum", v.TopUp->Maximum)
        .Member("pending", v.TopUp->Pending)
        .EndObject();
  }
  // Raw inserts finished JSON without escaping it again. The text comes from base::DumpJSON, so
  // strings inside the move are escaped as in the tree route.
  if (v.TournamentMove) w.Key("tournamentMove").Raw(base::DumpJSON(*v.TournamentMove));
  if (v.ShowChoice) {
    w.Key("showChoice")
        .BeginObject()
        .Member("handId", v.ShowChoice->HandID)
        .Member("deadlineMs", v.ShowChoice->DeadlineMs)
        .EndObject();
  }
  w.Member("tournament", v.Tournament);
  if (!v.TournamentID.empty()) w.Member("tournamentId", v.TournamentID);
  if (v.TableCloseAtMs != 0) w.Member("tableCloseAtMs", v.TableCloseAtMs);
  if (!v.Boards.empty()) {
    w.Key("boards").BeginArray();
    for (const auto& b : v.Boards) writeStrings(w, b);
    w.EndArray();
  }
  w.Member("runItTwice", v.RunItTwice).Member("runItTwiceSupported", v.RunItTwiceSupported);
  if (!v.Pots.empty()) {
    w.Key("pots").BeginArray();
    for (int64_t a : v.Pots) w.BeginObject().Member("amount", a).EndObject();
    w.EndArray();
  }
  if (v.Rake != 0) w.Member("rake", v.Rake);
  w.Member("seq", v.Seq)
      .Member("nowMs", v.NowMs)
      .Member("handId", v.HandID);
  if (!v.Commitment.empty()) w.Member("commitment", v.Commitment);
  w.Member("handNumber", v.HandNumber)
      .Member("game", v.Game)
      .Member("gameName", v.GameName)
      .Member("nextGame", v.NextGame)
      .Member("nextName", v.NextName)
      .Member("rotation", v.Rotation)
      .Member("rotationAt", v.RotationAt)
      .Member("rotationOf", v.RotationOf)
      .Member("street", v.Street)
      .Member("phase", v.Phase)
      .Member("button", v.Button)
      .Member("layout", v.Layout)
      .Member("you", v.You);
  w.Key("stakes")
      .BeginObject()
      .Member("smallBlind", v.Stakes.SmallBlind)
      .Member("bigBlind", v.Stakes.BigBlind)
      .Member("ante", v.Stakes.Ante)
      .Member("bringIn", v.Stakes.BringIn)
      .Member("smallBet", v.Stakes.SmallBet)
      .Member("bigBet", v.Stakes.BigBet)
      .Member("fixedLimit", v.Stakes.FixedLimit)
      .EndObject();
  writeStrings(w.Key("board"), v.Board);
  w.Member("pot", v.Pot).Member("collectedPot", v.CollectedPot);
  w.Key("seats").BeginArray();
  if (cache) {
    // Slots are matched by position in Seats and the vector only grows. After a view with six
    // seats, one with four leaves slots 4 and 5 as they were, ready if a later view has six again.
    if (cache->Seats.size() < v.Seats.size()) cache->Seats.resize(v.Seats.size());
    for (size_t i = 0; i < v.Seats.size(); ++i) {
      auto& kept = cache->Seats[i];
      // An empty Text marks a slot that has not been filled yet; a written seat has at least its
      // braces. The defaulted comparison covers all members of SeatView, including Hole and IsYou,
      // so a seat shown with cards is not replaced by the text of the same seat without them. A
      // member added to SeatView joins the comparison by itself.
      if (!kept.Text.empty() && kept.Seat == v.Seats[i]) {
        w.Raw(kept.Text);
        continue;
      }
      // The seat is written into the output first and its text then cut out from this offset, so a
      // changed seat is serialised once and needs no second buffer.
      const size_t before = w.Text().size();
      writeSeat(w, v.Seats[i]);
      std::string_view text = w.Text().substr(before);
      // From the second seat on, the appended piece begins with the separating comma, as in
      // ,{"playerId":... . It is taken off so that the kept text is the bare object and fits any
      // position in the array.
      if (text.front() == ',') text.remove_prefix(1);
      kept.Seat = v.Seats[i];
      // Copies the characters, since text is only a view and the next write may move what it
      // points at.
      kept.Text.assign(text);
    }
  } else {
    for (const auto& s : v.Seats) writeSeat(w, s);
  }
  w.EndArray();
  if (v.OutOfChips) {
    w.Key("outOfChips")
        .BeginObject()
        .Member("min", v.OutOfChips->Min)
        .Member("max", v.OutOfChips->Max)
        .Member("default", v.OutOfChips->Default)
        .Member("open", v.OutOfChips->Open)
        .Member("deadlineMs", v.OutOfChips->DeadlineMs)
        .EndObject();
  }
  if (v.Removed) {
    w.Key("removed").BeginObject().Member("reason", v.Removed->Reason).Member("stack", v.Removed->Stack).EndObject();
  }
  if (v.Return) {
    w.Key("return")
        .BeginObject()
        .Member("post", v.Return->Post)
        .Member("small", v.Return->Small)
        .Member("big", v.Return->Big)
        .EndObject();
  }
  w.Member("autoPostBlinds", v.AutoPostBlinds)
      .Member("sitOutAllTables", v.SitOutAllTables)
      .Member("sitOutAllNextBigBlind", v.SitOutAllNextBigBlind);
  if (v.BlindPost) {
    w.Key("blindPost")
        .BeginObject()
        .Member("kind", v.BlindPost->Kind)
        .Member("amount", v.BlindPost->Amount)
        .Member("token", v.BlindPost->Token)
        .Member("deadlineMs", v.BlindPost->DeadlineMs)
        .EndObject();
  }
  w.Member("toAct", v.ToAct)
      .Member("deadlineMs", v.DeadlineMs)
      .Member("actionStartedMs", v.ActionStartedMs)
      .Member("actionDeadlineMs", v.ActionDeadlineMs);
  if (v.TimeBank) {
    w.Key("timeBank")
        .BeginObject()
        .Member("remainingMs", v.TimeBank->RemainingMs)
        .Member("maxMs", v.TimeBank->MaxMs)
        .Member("startsAtMs", v.TimeBank->StartsAtMs)
        .Member("endsAtMs", v.TimeBank->EndsAtMs)
        .EndObject();
  }
  if (v.Decision) {
    w.Key("decision").BeginObject();
    if (v.Decision->Bet) writeLegal(w.Key("bet"), *v.Decision->Bet);
    if (v.Decision->Draw) {
      w.Key("draw").BeginObject().Member("held", v.Decision->Draw->Held).Member("max", v.Decision->Draw->Max).EndObject();
    }
    w.EndObject();
  }
  // Subtitle is the one optional member, so the chain is broken around it and the object is closed
  // only after untilMs.
  if (v.Announce) {
    w.Key("announce").BeginObject().Member("game", v.Announce->Game).Member("title", v.Announce->Title);
    if (!v.Announce->Subtitle.empty()) w.Member("subtitle", v.Announce->Subtitle);
    w.Member("untilMs", v.Announce->UntilMs).EndObject();
  }
  if (v.Shutdown) {
    w.Key("shutdown").BeginObject().Member("atMs", v.Shutdown->AtMs).Member("notice", v.Shutdown->Notice).EndObject();
  }
  w.Member("complete", v.Complete).Member("showdown", v.Showdown);
}

}  // namespace

std::shared_ptr<const LogWindowText> LogWindowCache::Get(uint64_t seq, const std::vector<LogEntryPtr>& window) {
  {
    std::lock_guard lock(mu_);
    // A hit is decided by the number alone and the window passed in is ignored. Callers must
    // therefore never use one number for two different windows of the same cache.
    if (latest_ && latest_->Seq == seq) return latest_;
  }
  // Made outside the lock: writers of other views are not held up meanwhile.
  auto made = std::make_shared<LogWindowText>();
  made->Seq = seq;
  // The size estimate covers both lists together, so it is generous for the messages; the lines
  // alone get half of it. Both reserves happen before the writers are attached to the strings.
  made->Messages.reserve(logWindowSize(window));
  made->Log.reserve(made->Messages.capacity() / 2);
  {
    JSONWriter log(made->Log);
    writeLog(log, window);
    JSONWriter messages(made->Messages);
    writeMessages(messages, window);
  }  // the writers trim their strings to the text
  std::lock_guard lock(mu_);
  // The lock was released in between, so another thread may have stored something. With 12 kept, a
  // late call for 11 returns its own texts and leaves 12 in place; two threads making 12 at once
  // both get correct texts and the first one stored stays. From here on the object is shared and
  // reached only as const.
  if (!latest_ || latest_->Seq < seq) latest_ = made;
  return made;
}

// Builds the lists from v.Log and ignores LogCache, which makes it independent of the cached texts
// it can be compared with. LogSeq is a cache key and does not appear in the output.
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

namespace {
void appendView(std::string& out, const View& v, SeatTextCache* cache) {
  // Holding this pointer keeps the texts alive to the end of the call, even if another thread puts
  // a newer window into the cache meanwhile.
  std::shared_ptr<const LogWindowText> window;
  // A view with null messages takes the plain route even if it has a cache, since the messages
  // text made by Get would not be used.
  if (v.LogCache && !v.MessagesNull) {
    window = v.LogCache->Get(v.LogSeq, v.Log);
    // Room for the head (a few kilobytes) and the shared texts at once: a
    // long log would otherwise be copied as the string doubles.
    out.reserve(out.size() + 8192 + window->Log.size() + window->Messages.size());
  } else if (!v.Log.empty()) {
    // This also reserves for messages that may end up as null; without a log no reserve is made
    // and the string grows as needed.
    out.reserve(out.size() + 8192 + logWindowSize(v.Log));
  }
  JSONWriter w(out);
  w.BeginObject();
  writeHead(w, v, cache);
  if (window) {
    // The cached texts are complete arrays and go in as values. The order log, logEpoch, logStart,
    // messages has to be the same in both branches and in ToJSON.
    w.Key("log").Raw(window->Log);
    w.Member("logEpoch", v.LogEpoch).Member("logStart", v.LogStart);
    w.Key("messages").Raw(window->Messages);
  } else {
    writeLog(w.Key("log"), v.Log);
    w.Member("logEpoch", v.LogEpoch).Member("logStart", v.LogStart);
    w.Key("messages");
    if (v.MessagesNull) {
      w.Null();
    } else {
      writeMessages(w, v.Log);
    }
  }
  w.EndObject();
  w.Finish();
}
}  // namespace

// Passing no seat cache makes writeHead serialise each seat afresh, so calls of this overload
// share no seat state.
void AppendView(std::string& out, const View& v) { appendView(out, v, nullptr); }

// Gives the same text as the overload above. Only the seats loop uses the cache, and it updates
// the slots as it goes, so the same object should be passed for the whole run of views.
void AppendView(std::string& out, const View& v, SeatTextCache& cache) { appendView(out, v, &cache); }

std::string EncodeView(const View& v) {
  std::string out;
  AppendView(out, v);
  return out;
}

}  // namespace cardora::harness
