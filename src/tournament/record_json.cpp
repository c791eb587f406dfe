#include "tournament/record_json.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "config/settings_json.h"

namespace cardora::tournament {

namespace {

using oj = nlohmann::ordered_json;

std::string timeText(base::Time t) { return base::FormatRFC3339Nano(t); }

oj negotiationJSON(const TournamentNegotiation& n) {
  oj j = oj::object();
  j["id"] = n.ID;
  j["leader"] = n.Leader;
  j["startedAt"] = timeText(n.StartedAt);
  j["until"] = timeText(n.Until);
  j["draft"] = n.Draft;
  j["proposed"] = n.Proposed;
  j["proposal"] = n.Proposal;
  j["voteOpen"] = n.VoteOpen;
  oj votes = oj::object();
  for (const auto& [k, v] : n.Votes) votes[k] = v;
  j["votes"] = std::move(votes);
  oj chat = oj::array();
  for (const auto& m : n.Chat) chat.push_back(oj{{"name", m.Name}, {"text", m.Text}, {"at", m.At}});
  j["chat"] = std::move(chat);
  return j;
}

oj adminActionJSON(const TournamentAdminAction& a) {
  oj j = oj::object();
  j["Actor"] = a.Actor;
  j["Key"] = a.Key;
  j["Kind"] = a.Kind;
  j["Quote"] = a.Quote;
  j["At"] = timeText(a.At);
  return j;
}

oj purchaseRoundJSON(const TournamentPurchaseRound& r) {
  oj j = oj::object();
  if (r.PriorLevelPauseMs != 0) j["priorLevelPauseMs"] = r.PriorLevelPauseMs;
  j["id"] = r.ID;
  j["kind"] = r.Kind;
  j["startedAt"] = timeText(r.StartedAt);
  j["until"] = timeText(r.Until);
  j["chips"] = r.Chips;
  return j;
}

// The first failure names the member; later reads are skipped.
class Reader {
 public:
  const std::optional<base::Error>& error() const { return err_; }

  const oj* member(const oj& v, std::string_view key) {
    if (err_ || !v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void fail(std::string_view key, std::string_view want) {
    if (!err_) err_ = base::Detail(kBadTournamentDocument, fmt::format("{} is not {}", key, want));
  }
  void text(const oj& v, std::string_view key, std::string& out) {
    if (const oj* m = member(v, key)) {
      if (m->is_string()) {
        out = m->get<std::string>();
      } else {
        fail(key, "text");
      }
    }
  }
  void boolean(const oj& v, std::string_view key, bool& out) {
    if (const oj* m = member(v, key)) {
      if (m->is_boolean()) {
        out = m->get<bool>();
      } else {
        fail(key, "true or false");
      }
    }
  }
  void integer(const oj& v, std::string_view key, int64_t& out) {
    if (const oj* m = member(v, key)) {
      if (auto n = base::JSONInteger<int64_t>(*m)) {
        out = *n;
      } else {
        fail(key, "an integer");
      }
    }
  }
  void time(const oj& v, std::string_view key, base::Time& out) {
    std::string s;
    text(v, key, s);
    if (s.empty() || err_) return;
    if (auto t = base::ParseRFC3339(s)) {
      out = *t;
    } else {
      fail(key, "a time");
    }
  }
  const oj* list(const oj& v, std::string_view key) {
    const oj* m = member(v, key);
    if (m != nullptr && !m->is_array()) {
      fail(key, "a list");
      return nullptr;
    }
    return m;
  }
  const oj* object(const oj& v, std::string_view key) {
    const oj* m = member(v, key);
    if (m != nullptr && !m->is_object()) {
      fail(key, "an object");
      return nullptr;
    }
    return m;
  }
  void integers(const oj& v, std::string_view key, std::vector<int64_t>& out) {
    if (const oj* l = list(v, key)) {
      for (const auto& e : *l) {
        auto n = base::JSONInteger<int64_t>(e);
        if (!n) return fail(key, "a list of integers");
        out.push_back(*n);
      }
    }
  }
  void texts(const oj& v, std::string_view key, std::vector<std::string>& out) {
    if (const oj* l = list(v, key)) {
      for (const auto& e : *l) {
        if (!e.is_string()) return fail(key, "a list of text");
        out.push_back(e.get<std::string>());
      }
    }
  }
  void textMap(const oj& v, std::string_view key, std::map<std::string, std::string>& out) {
    if (const oj* m = object(v, key)) {
      for (auto it = m->begin(); it != m->end(); ++it) {
        if (!it->is_string()) return fail(key, "a map of text");
        out[it.key()] = it->get<std::string>();
      }
    }
  }
  void snapshot(const oj& v, std::string_view key, harness::TournamentSnapshot& out) {
    const oj* m = member(v, key);
    if (m == nullptr) return;
    auto s = harness::TournamentSnapshotFromJSON(nlohmann::json(*m));
    if (!s) {
      if (!err_) err_ = base::Detail(kBadTournamentDocument, fmt::format("{}: {}", key, s.error().message()));
      return;
    }
    out = std::move(*s);
  }

  std::optional<TournamentNegotiation> negotiation(const oj& v, std::string_view key) {
    const oj* m = object(v, key);
    if (m == nullptr) return std::nullopt;
    TournamentNegotiation n;
    text(*m, "id", n.ID);
    text(*m, "leader", n.Leader);
    time(*m, "startedAt", n.StartedAt);
    time(*m, "until", n.Until);
    integer(*m, "draft", n.Draft);
    integer(*m, "proposed", n.Proposed);
    integer(*m, "proposal", n.Proposal);
    boolean(*m, "voteOpen", n.VoteOpen);
    textMap(*m, "votes", n.Votes);
    if (const oj* chat = list(*m, "chat")) {
      for (const auto& c : *chat) {
        if (!c.is_object()) {
          fail("chat", "a list of messages");
          break;
        }
        DealMessage msg;
        text(c, "name", msg.Name);
        text(c, "text", msg.Text);
        integer(c, "at", msg.At);
        n.Chat.push_back(std::move(msg));
      }
    }
    return n;
  }

  SNGPlayer player(const oj& p) {
    SNGPlayer out;
    if (!p.is_object()) {
      fail("players", "a list of objects");
      return out;
    }
    boolean(p, "pendingSeat", out.PendingSeat);
    boolean(p, "dealWish", out.DealWish);
    integer(p, "rebuys", out.Rebuys);
    integer(p, "addons", out.Addons);
    integer(p, "extraPaid", out.ExtraPaid);
    integer(p, "addedChips", out.AddedChips);
    integer(p, "rebuyHand", out.RebuyHand);
    text(p, "purchaseOffer", out.PurchaseOffer);
    text(p, "purchaseDecision", out.PurchaseDecision);
    text(p, "registrationIp", out.RegistrationIP);
    text(p, "entrantId", out.EntrantID);
    text(p, "tableId", out.TableID);
    integer(p, "bank", out.Bank);
    boolean(p, "away", out.Away);
    integer(p, "assignment", out.Assignment);
    text(p, "moveMessage", out.MoveMessage);
    text(p, "playerId", out.PlayerID);
    text(p, "accountId", out.AccountID);
    text(p, "name", out.Name);
    boolean(p, "bot", out.Bot);
    integer(p, "seat", out.Seat);
    integer(p, "stack", out.Stack);
    integer(p, "place", out.Place);
    integer(p, "prize", out.Prize);
    integer(p, "entryPaid", out.EntryPaid);
    integer(p, "feePaid", out.FeePaid);
    integer(p, "refund", out.Refund);
    boolean(p, "startAck", out.StartAck);
    boolean(p, "resultAck", out.ResultAck);
    return out;
  }

 private:
  std::optional<base::Error> err_;
};

}  // namespace

nlohmann::ordered_json ToJSON(const SNGPlayer& p) {
  oj j = oj::object();
  if (p.PendingSeat) j["pendingSeat"] = true;
  if (p.DealWish) j["dealWish"] = true;
  if (p.Rebuys != 0) j["rebuys"] = p.Rebuys;
  if (p.Addons != 0) j["addons"] = p.Addons;
  if (p.ExtraPaid != 0) j["extraPaid"] = p.ExtraPaid;
  if (p.AddedChips != 0) j["addedChips"] = p.AddedChips;
  if (p.RebuyHand != 0) j["rebuyHand"] = p.RebuyHand;
  if (!p.PurchaseOffer.empty()) j["purchaseOffer"] = p.PurchaseOffer;
  if (!p.PurchaseDecision.empty()) j["purchaseDecision"] = p.PurchaseDecision;
  if (!p.RegistrationIP.empty()) j["registrationIp"] = p.RegistrationIP;
  if (!p.EntrantID.empty()) j["entrantId"] = p.EntrantID;
  if (!p.TableID.empty()) j["tableId"] = p.TableID;
  if (p.Bank != 0) j["bank"] = p.Bank;
  if (p.Away) j["away"] = true;
  if (p.Assignment != 0) j["assignment"] = p.Assignment;
  if (!p.MoveMessage.empty()) j["moveMessage"] = p.MoveMessage;
  if (!p.PlayerID.empty()) j["playerId"] = p.PlayerID;
  if (!p.AccountID.empty()) j["accountId"] = p.AccountID;
  j["name"] = p.Name;
  j["bot"] = p.Bot;
  j["seat"] = p.Seat;
  j["stack"] = p.Stack;
  j["place"] = p.Place;
  j["prize"] = p.Prize;
  j["entryPaid"] = p.EntryPaid;
  j["feePaid"] = p.FeePaid;
  j["refund"] = p.Refund;
  j["startAck"] = p.StartAck;
  j["resultAck"] = p.ResultAck;
  return j;
}

nlohmann::ordered_json ToJSON(const SNGTournament& t) {
  oj j = oj::object();
  if (!t.WeeklySlot.empty()) j["weeklySlot"] = t.WeeklySlot;
  if (!t.OfferingKey.empty()) j["offeringKey"] = t.OfferingKey;
  if (t.SeatsPerTable != 0) j["seatsPerTable"] = t.SeatsPerTable;
  if (t.LateRegClosed) j["lateRegClosed"] = true;
  if (t.Negotiation) j["negotiation"] = negotiationJSON(*t.Negotiation);
  if (t.DealAgreement) j["dealAgreement"] = negotiationJSON(*t.DealAgreement);
  if (t.DealEpoch != 0) j["dealEpoch"] = t.DealEpoch;
  if (!t.DealRequests.empty()) {
    oj m = oj::object();
    for (const auto& [k, v] : t.DealRequests) m[k] = v;
    j["dealRequests"] = std::move(m);
  }
  if (t.PlayerDeal) j["playerDeal"] = true;
  if (!t.DealSummary.empty()) j["dealSummary"] = t.DealSummary;
  if (t.AdminPaused) j["adminPaused"] = true;
  j["adminPausedAt"] = timeText(t.AdminPausedAt);
  if (t.AdminAction) j["adminAction"] = adminActionJSON(*t.AdminAction);
  if (t.AdminDeal) j["adminDeal"] = true;
  if (t.PurchaseRound) j["purchaseRound"] = purchaseRoundJSON(*t.PurchaseRound);
  if (t.AddonDone) j["addonDone"] = true;
  if (t.LevelPauseMs != 0) j["levelPauseMs"] = t.LevelPauseMs;
  if (!t.CreatedBy.empty()) j["createdBy"] = t.CreatedBy;
  if (t.AllowUnderfunded) j["allowUnderfunded"] = true;
  if (!t.CustomName.empty()) j["customName"] = t.CustomName;
  if (t.Guarantee != 0) j["guarantee"] = t.Guarantee;
  if (t.HouseOverlay != 0) j["houseOverlay"] = t.HouseOverlay;
  if (!t.Treasury.empty()) j["treasury"] = t.Treasury;
  if (!t.AdminRequest.empty()) j["adminRequest"] = t.AdminRequest;
  j["number"] = t.Number;
  if (t.RealMoney) j["realMoney"] = true;
  if (t.StartingAnnounced) j["startingAnnounced"] = true;
  j["id"] = t.ID;
  j["name"] = t.Name;
  j["game"] = t.Game;
  if (t.MaxPlayers != 0) j["maxPlayers"] = t.MaxPlayers;
  if (!t.Payouts.empty()) j["payouts"] = t.Payouts;
  if (t.PaidPlacesFirstTable != 0) j["paidPlacesFirstTable"] = t.PaidPlacesFirstTable;
  if (t.PaidPlacesExtraTable != 0) j["paidPlacesExtraTable"] = t.PaidPlacesExtraTable;
  if (!t.Kind.empty()) j["kind"] = t.Kind;
  if (!t.ProfileID.empty()) j["profileId"] = t.ProfileID;
  if (!t.ProfileLabel.empty()) j["profileLabel"] = t.ProfileLabel;
  if (!t.PayoutMode.empty()) j["payoutMode"] = t.PayoutMode;
  j["scheduledAt"] = timeText(t.ScheduledAt);
  if (t.MinPlayers != 0) j["minPlayers"] = t.MinPlayers;
  if (t.Round != 0) j["round"] = t.Round;
  if (t.SeatingPending) j["seatingPending"] = true;
  if (!t.Tables.empty()) {
    oj tables = oj::array();
    for (const auto& table : t.Tables) {
      oj s = oj::object();
      s["id"] = table.ID;
      s["number"] = table.Number;
      s["snapshot"] = harness::ToJSON(table.Snapshot);
      s["retiredAt"] = timeText(table.RetiredAt);
      tables.push_back(std::move(s));
    }
    j["tables"] = std::move(tables);
  }
  j["status"] = t.Status;
  j["config"] = config::tournamentSettingsJSON(t.Config);
  oj players = oj::array();
  for (const auto& p : t.Players) players.push_back(ToJSON(p));
  j["players"] = std::move(players);
  j["startsAt"] = timeText(t.StartsAt);
  j["finishedAt"] = timeText(t.FinishedAt);
  j["createdAt"] = timeText(t.CreatedAt);
  j["nextBotAt"] = timeText(t.NextBotAt);
  j["snapshot"] = harness::ToJSON(t.Snapshot);
  return j;
}

std::string EncodeTournament(const SNGTournament& t) { return base::DumpJSON(ToJSON(t)); }

base::Result<SNGTournament> TournamentFromJSON(const nlohmann::ordered_json& doc) {
  if (!doc.is_object()) return base::Fail(base::Detail(kBadTournamentDocument, "not an object"));
  Reader r;
  SNGTournament t;
  r.text(doc, "weeklySlot", t.WeeklySlot);
  r.text(doc, "offeringKey", t.OfferingKey);
  r.integer(doc, "seatsPerTable", t.SeatsPerTable);
  r.boolean(doc, "lateRegClosed", t.LateRegClosed);
  t.Negotiation = r.negotiation(doc, "negotiation");
  t.DealAgreement = r.negotiation(doc, "dealAgreement");
  r.integer(doc, "dealEpoch", t.DealEpoch);
  r.textMap(doc, "dealRequests", t.DealRequests);
  r.boolean(doc, "playerDeal", t.PlayerDeal);
  r.texts(doc, "dealSummary", t.DealSummary);
  r.boolean(doc, "adminPaused", t.AdminPaused);
  r.time(doc, "adminPausedAt", t.AdminPausedAt);
  if (const oj* a = r.object(doc, "adminAction")) {
    TournamentAdminAction action;
    r.text(*a, "Actor", action.Actor);
    r.text(*a, "Key", action.Key);
    r.text(*a, "Kind", action.Kind);
    r.text(*a, "Quote", action.Quote);
    r.time(*a, "At", action.At);
    t.AdminAction = std::move(action);
  }
  r.boolean(doc, "adminDeal", t.AdminDeal);
  if (const oj* p = r.object(doc, "purchaseRound")) {
    TournamentPurchaseRound round;
    r.integer(*p, "priorLevelPauseMs", round.PriorLevelPauseMs);
    r.text(*p, "id", round.ID);
    r.text(*p, "kind", round.Kind);
    r.time(*p, "startedAt", round.StartedAt);
    r.time(*p, "until", round.Until);
    r.integer(*p, "chips", round.Chips);
    t.PurchaseRound = std::move(round);
  }
  r.boolean(doc, "addonDone", t.AddonDone);
  r.integer(doc, "levelPauseMs", t.LevelPauseMs);
  r.text(doc, "createdBy", t.CreatedBy);
  r.boolean(doc, "allowUnderfunded", t.AllowUnderfunded);
  r.text(doc, "customName", t.CustomName);
  r.integer(doc, "guarantee", t.Guarantee);
  r.integer(doc, "houseOverlay", t.HouseOverlay);
  r.text(doc, "treasury", t.Treasury);
  r.text(doc, "adminRequest", t.AdminRequest);
  r.integer(doc, "number", t.Number);
  r.boolean(doc, "realMoney", t.RealMoney);
  r.boolean(doc, "startingAnnounced", t.StartingAnnounced);
  r.text(doc, "id", t.ID);
  r.text(doc, "name", t.Name);
  r.text(doc, "game", t.Game);
  r.integer(doc, "maxPlayers", t.MaxPlayers);
  r.integers(doc, "payouts", t.Payouts);
  r.integer(doc, "paidPlacesFirstTable", t.PaidPlacesFirstTable);
  r.integer(doc, "paidPlacesExtraTable", t.PaidPlacesExtraTable);
  r.text(doc, "kind", t.Kind);
  if (t.Kind.empty()) t.Kind = "sng";
  r.text(doc, "profileId", t.ProfileID);
  r.text(doc, "profileLabel", t.ProfileLabel);
  r.text(doc, "payoutMode", t.PayoutMode);
  r.time(doc, "scheduledAt", t.ScheduledAt);
  r.integer(doc, "minPlayers", t.MinPlayers);
  r.integer(doc, "round", t.Round);
  r.boolean(doc, "seatingPending", t.SeatingPending);
  if (const oj* tables = r.list(doc, "tables")) {
    for (const auto& s : *tables) {
      if (!s.is_object()) {
        r.fail("tables", "a list of objects");
        break;
      }
      TableState table;
      r.text(s, "id", table.ID);
      r.integer(s, "number", table.Number);
      r.snapshot(s, "snapshot", table.Snapshot);
      r.time(s, "retiredAt", table.RetiredAt);
      t.Tables.push_back(std::move(table));
    }
  }
  r.text(doc, "status", t.Status);
  if (const oj* c = r.member(doc, "config")) {
    auto settings = config::readTournamentSettingsJSON(*c);
    if (!settings) return base::Fail(base::Detail(kBadTournamentDocument, "config: " + settings.error().message()));
    t.Config = std::move(*settings);
  }
  if (const oj* players = r.list(doc, "players")) {
    t.Players.reserve(players->size());
    for (const auto& p : *players) t.Players.push_back(r.player(p));
  }
  r.time(doc, "startsAt", t.StartsAt);
  r.time(doc, "finishedAt", t.FinishedAt);
  r.time(doc, "createdAt", t.CreatedAt);
  r.time(doc, "nextBotAt", t.NextBotAt);
  r.snapshot(doc, "snapshot", t.Snapshot);
  if (r.error()) return base::Fail(*r.error());
  return t;
}

base::Result<SNGTournament> DecodeTournament(std::string_view text) {
  auto parsed = base::ParseOrderedJSON(text);
  if (!parsed) return base::Fail(base::Detail(kBadTournamentDocument, parsed.error().message()));
  return TournamentFromJSON(*parsed);
}

SNGTournament CloneSNG(const SNGTournament& t) {
  SNGTournament copy = t;
  copy.Snapshot.AtBoundary = false;
  copy.Snapshot.AwaitingSave = false;
  for (auto& table : copy.Tables) {
    table.Snapshot.AtBoundary = false;
    table.Snapshot.AwaitingSave = false;
  }
  return copy;
}

}  // namespace cardora::tournament
