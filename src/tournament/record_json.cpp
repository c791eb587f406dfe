/*
 * Turns a tournament record into its JSON document and back. Encoding streams members straight
 * into one string and leaves out many that hold their default; decoding looks members up by name
 * and leaves the field's default where one is missing, so the two halves must agree on names and
 * defaults. A single Reader carries the first error through the whole decode, and the result is
 * checked once at the end. Settings and table snapshots are handed to their own encoders and
 * readers. CloneSNG stands apart from the JSON and makes the working copy that a change is applied
 * to.
 */
#include "tournament/record_json.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/json_writer.h"
#include "config/settings_json.h"

namespace cardora::tournament {

namespace {

using oj = nlohmann::ordered_json;

// Writes the time even when it was never set, so time members are not left out the way zero
// numbers and empty texts are.
void writeTime(base::JSONWriter& w, std::string_view key, base::Time t) { w.Member(key, base::FormatRFC3339Nano(t)); }

// A map of text: its keys come from outside (account ids, request keys), so
// they are escaped as values are.
std::string textMapJSON(const std::map<std::string, std::string>& m) {
  // The source map is sorted and an ordered object keeps insertion order, so equal maps give
  // members in the same order.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return base::DumpJSON(j);
}

// Serves both the open negotiation and the agreed deal, which share one shape. Whether there is
// one at all is shown by the key being present, so the caller tests the optional first and all
// members are written here, even empty ones.
void writeNegotiation(base::JSONWriter& w, std::string_view key, const TournamentNegotiation& n) {
  w.Key(key).BeginObject();
  w.Member("id", n.ID).Member("leader", n.Leader);
  writeTime(w, "startedAt", n.StartedAt);
  writeTime(w, "until", n.Until);
  w.Member("draft", n.Draft).Member("proposed", n.Proposed).Member("proposal", n.Proposal);
  w.Member("voteOpen", n.VoteOpen);
  // The map is already JSON text, so it goes in raw; writing it as a string value would quote it
  // and the reader would reject it as not an object.
  w.Key("votes").Raw(textMapJSON(n.Votes));
  w.Key("chat").BeginArray();
  for (const auto& m : n.Chat) w.BeginObject().Member("name", m.Name).Member("text", m.Text).Member("at", m.At).EndObject();
  w.EndArray();
  w.EndObject();
}

// Members ahead of "name" are left out when false, zero or empty, which keeps large fields short.
// That works because a new SNGPlayer starts with those same values, so the reader restores them by
// doing nothing. A member whose default is not zero must not be skipped this way.
void writePlayer(base::JSONWriter& w, const SNGPlayer& p) {
  w.BeginObject();
  if (p.PendingSeat) w.Member("pendingSeat", true);
  if (p.DealWish) w.Member("dealWish", true);
  if (p.Rebuys != 0) w.Member("rebuys", p.Rebuys);
  if (p.Addons != 0) w.Member("addons", p.Addons);
  if (p.ExtraPaid != 0) w.Member("extraPaid", p.ExtraPaid);
  if (p.AddedChips != 0) w.Member("addedChips", p.AddedChips);
  if (p.RebuyHand != 0) w.Member("rebuyHand", p.RebuyHand);
  if (!p.PurchaseOffer.empty()) w.Member("purchaseOffer", p.PurchaseOffer);
  if (!p.PurchaseDecision.empty()) w.Member("purchaseDecision", p.PurchaseDecision);
  if (!p.RegistrationIP.empty()) w.Member("registrationIp", p.RegistrationIP);
  if (!p.EntrantID.empty()) w.Member("entrantId", p.EntrantID);
  if (!p.TableID.empty()) w.Member("tableId", p.TableID);
  if (p.Bank != 0) w.Member("bank", p.Bank);
  if (p.Away) w.Member("away", true);
  if (p.Assignment != 0) w.Member("assignment", p.Assignment);
  if (!p.MoveMessage.empty()) w.Member("moveMessage", p.MoveMessage);
  if (!p.PlayerID.empty()) w.Member("playerId", p.PlayerID);
  if (!p.AccountID.empty()) w.Member("accountId", p.AccountID);
  // Seat is written even at 0: its default is -1, so leaving out seat 0 would read back as no
  // seat.
  w.Member("name", p.Name).Member("bot", p.Bot).Member("seat", p.Seat).Member("stack", p.Stack);
  w.Member("place", p.Place).Member("prize", p.Prize).Member("entryPaid", p.EntryPaid).Member("feePaid", p.FeePaid);
  w.Member("refund", p.Refund).Member("startAck", p.StartAck).Member("resultAck", p.ResultAck);
  w.EndObject();
}

// The first failure names the member; later reads are skipped.
class Reader {
 public:
  // Empty while all reads so far have succeeded. Reads return no status of their own, so the
  // caller has to look here before using what was read.
  const std::optional<base::Error>& error() const { return err_; }

  // The gate that the other reads pass through. Absent, null and "already failed" all give
  // nullptr, so a field keeps the value it had: a player with "seat": null stays at -1. The
  // pointer refers into v and is good only while that document lives.
  const oj* member(const oj& v, std::string_view key) {
    if (err_ || !v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Keeps the first failure and ignores later ones. The message holds the bare key without a path,
  // so a bad seat in the third player reads "seat is not an integer".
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
  // Rejects a value that does not convert to int64_t and leaves out untouched, so a text such as
  // "5" has to get past base::JSONInteger to be accepted.
  void integer(const oj& v, std::string_view key, int64_t& out) {
    if (const oj* m = member(v, key)) {
      if (auto n = base::JSONInteger<int64_t>(*m)) {
        out = *n;
      } else {
        fail(key, "an integer");
      }
    }
  }
  // Reads the member as text first, so a number here fails as "not text" while a malformed string
  // fails as "not a time".
  void time(const oj& v, std::string_view key, base::Time& out) {
    std::string s;
    text(v, key, s);
    // Covers a missing member, null, an empty string and a failed read; in each case out keeps its
    // default.
    if (s.empty() || err_) return;
    if (auto t = base::ParseRFC3339(s)) {
      out = *t;
    } else {
      fail(key, "a time");
    }
  }
  // A nullptr means either no list or a wrong type. Callers can skip the loop in both cases,
  // because the wrong type has already been recorded as the error.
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
  // Appends to out without clearing it, so out should start empty. A bad element stops the loop
  // but leaves the earlier ones: [60, "x"] leaves 60 behind, which does no harm because the
  // recorded error makes the whole decode fail.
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
  // A single value that is not text fails the map, and entries stored before it stay in out. A key
  // already present in out is overwritten.
  void textMap(const oj& v, std::string_view key, std::map<std::string, std::string>& out) {
    if (const oj* m = object(v, key)) {
      for (auto it = m->begin(); it != m->end(); ++it) {
        if (!it->is_string()) return fail(key, "a map of text");
        out[it.key()] = it->get<std::string>();
      }
    }
  }
  // The snapshot reader is given a plain nlohmann::json, so the ordered value is converted first,
  // which copies the whole subtree.
  void snapshot(const oj& v, std::string_view key, harness::TournamentSnapshot& out) {
    const oj* m = member(v, key);
    if (m == nullptr) return;
    auto s = harness::TournamentSnapshotFromJSON(nlohmann::json(*m));
    if (!s) {
      // Set directly and not through fail, so that the snapshot reader's own message survives
      // behind the key. The first-error rule is repeated here for that reason.
      if (!err_) err_ = base::Detail(kBadTournamentDocument, fmt::format("{}: {}", key, s.error().message()));
      return;
    }
    out = std::move(*s);
  }

  // Tells "none" from "empty": a missing or null member gives nullopt, while {} gives a
  // negotiation with default fields. After a failure it may return a partly filled value, which
  // the final error check discards.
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
        // Needed because member returns nullptr for a non-object without recording an error;
        // without this test a chat entry such as 7 would become a blank message.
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

  // Reads one entrant by name, so member order in the document does not matter. A new field has to
  // be added both here and in writePlayer, with the same key, or it is lost on the next save and
  // load.
  SNGPlayer player(const oj& p) {
    SNGPlayer out;
    if (!p.is_object()) {
      // As with chat entries, a non-object would otherwise pass as a default player. The error
      // names the list, since the element has no key.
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
  // Once set it is not cleared, so one Reader serves one document.
  std::optional<base::Error> err_;
};

}  // namespace

// Writes the members in a fixed order, with the stored form decided here alone. Revision, Table
// and each table's Entry are deliberately absent, being live state that a decoded record starts
// without.
std::string EncodeTournament(const SNGTournament& t) {
  std::string out;
  // A size guess to spare reallocations, not a limit: six players reserve 512 + 320 * 6 = 2432
  // bytes, and a longer document makes the string grow.
  out.reserve(512 + 320 * t.Players.size());
  base::JSONWriter w(out);
  w.BeginObject();
  if (!t.WeeklySlot.empty()) w.Member("weeklySlot", t.WeeklySlot);
  if (!t.OfferingKey.empty()) w.Member("offeringKey", t.OfferingKey);
  if (t.SeatsPerTable != 0) w.Member("seatsPerTable", t.SeatsPerTable);
  if (t.LateRegClosed) w.Member("lateRegClosed", true);
  if (t.Negotiation) writeNegotiation(w, "negotiation", *t.Negotiation);
  if (t.DealAgreement) writeNegotiation(w, "dealAgreement", *t.DealAgreement);
  if (t.DealEpoch != 0) w.Member("dealEpoch", t.DealEpoch);
  if (!t.DealRequests.empty()) {
    w.Key("dealRequests").Raw(textMapJSON(t.DealRequests));
  }
  if (t.PlayerDeal) w.Member("playerDeal", true);
  if (!t.DealSummary.empty()) {
    w.Key("dealSummary").BeginArray();
    for (const auto& line : t.DealSummary) w.String(line);
    w.EndArray();
  }
  if (t.AdminPaused) w.Member("adminPaused", true);
  // Written whether or not the tournament is paused; the pause itself is told by adminPaused.
  writeTime(w, "adminPausedAt", t.AdminPausedAt);
  if (t.AdminAction) {
    const auto& a = *t.AdminAction;
    w.Key("adminAction").BeginObject();
    // These keys are capitalized, unlike those around them. The reader looks up the same spelling,
    // and lookup is case-sensitive, so changing one side would silently drop the action's details.
    w.Member("Actor", a.Actor).Member("Key", a.Key).Member("Kind", a.Kind).Member("Quote", a.Quote);
    writeTime(w, "At", a.At);
    w.EndObject();
  }
  if (t.AdminDeal) w.Member("adminDeal", true);
  if (t.PurchaseRound) {
    const auto& r = *t.PurchaseRound;
    w.Key("purchaseRound").BeginObject();
    if (r.PriorLevelPauseMs != 0) w.Member("priorLevelPauseMs", r.PriorLevelPauseMs);
    w.Member("id", r.ID).Member("kind", r.Kind);
    writeTime(w, "startedAt", r.StartedAt);
    writeTime(w, "until", r.Until);
    w.Member("chips", r.Chips);
    w.EndObject();
  }
  if (t.AddonDone) w.Member("addonDone", true);
  if (t.LevelPauseMs != 0) w.Member("levelPauseMs", t.LevelPauseMs);
  if (!t.CreatedBy.empty()) w.Member("createdBy", t.CreatedBy);
  if (t.AllowUnderfunded) w.Member("allowUnderfunded", true);
  if (!t.CustomName.empty()) w.Member("customName", t.CustomName);
  if (t.Guarantee != 0) w.Member("guarantee", t.Guarantee);
  if (t.HouseOverlay != 0) w.Member("houseOverlay", t.HouseOverlay);
  if (!t.Treasury.empty()) w.Member("treasury", t.Treasury);
  if (!t.AdminRequest.empty()) w.Member("adminRequest", t.AdminRequest);
  // Written even at 0, unlike the counts around it that are skipped at zero.
  w.Member("number", t.Number);
  if (t.RealMoney) w.Member("realMoney", true);
  if (t.StartingAnnounced) w.Member("startingAnnounced", true);
  w.Member("id", t.ID).Member("name", t.Name).Member("game", t.Game);
  if (t.MaxPlayers != 0) w.Member("maxPlayers", t.MaxPlayers);
  // An empty list is left out and reads back empty, which makes PayoutsInForce fall back to the
  // settings' payouts.
  if (!t.Payouts.empty()) {
    w.Key("payouts").BeginArray();
    for (int64_t p : t.Payouts) w.Int(p);
    w.EndArray();
  }
  if (t.PaidPlacesFirstTable != 0) w.Member("paidPlacesFirstTable", t.PaidPlacesFirstTable);
  if (t.PaidPlacesExtraTable != 0) w.Member("paidPlacesExtraTable", t.PaidPlacesExtraTable);
  if (!t.Kind.empty()) w.Member("kind", t.Kind);
  if (!t.ProfileID.empty()) w.Member("profileId", t.ProfileID);
  if (!t.ProfileLabel.empty()) w.Member("profileLabel", t.ProfileLabel);
  if (!t.PayoutMode.empty()) w.Member("payoutMode", t.PayoutMode);
  writeTime(w, "scheduledAt", t.ScheduledAt);
  if (t.MinPlayers != 0) w.Member("minPlayers", t.MinPlayers);
  if (t.Round != 0) w.Member("round", t.Round);
  if (t.SeatingPending) w.Member("seatingPending", true);
  if (!t.Tables.empty()) {
    w.Key("tables").BeginArray();
    for (const auto& table : t.Tables) {
      w.BeginObject().Member("id", table.ID).Member("number", table.Number);
      // The snapshot encoder returns finished JSON text, so it is spliced in raw like the text
      // maps.
      w.Key("snapshot").Raw(harness::EncodeTournamentSnapshot(table.Snapshot));
      writeTime(w, "retiredAt", table.RetiredAt);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Member("status", t.Status);
  // The settings writer supplies the value for this key, so nothing may be written between the two
  // calls.
  w.Key("config");
  config::writeTournamentSettingsJSON(w, t.Config);
  // Unlike tables and payouts, the players list is present even when empty.
  w.Key("players").BeginArray();
  for (const auto& p : t.Players) writePlayer(w, p);
  w.EndArray();
  writeTime(w, "startsAt", t.StartsAt);
  writeTime(w, "finishedAt", t.FinishedAt);
  writeTime(w, "createdAt", t.CreatedAt);
  writeTime(w, "nextBotAt", t.NextBotAt);
  // The record's own snapshot is written for tournaments with a tables list too, beside the one
  // each table carries.
  w.Key("snapshot").Raw(harness::EncodeTournamentSnapshot(t.Snapshot));
  w.EndObject();
  w.Finish();
  return out;
}

nlohmann::ordered_json ToJSON(const SNGTournament& t) {
  // One writer: the document's value tree is its text read back.
  auto parsed = base::ParseOrderedJSON(EncodeTournament(t));
  // If the text does not parse, the result is a null value, which TournamentFromJSON refuses as
  // not an object.
  return parsed ? std::move(*parsed) : nlohmann::ordered_json();
}

// Reads the members in sequence into a fresh record and returns it only if none failed. Missing
// members are accepted, so {} decodes to a default record apart from Kind. Names not asked for
// here are ignored, and a later encode will not write them back.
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
  // The optional is filled whenever the object is there, even if its members are missing, because
  // presence alone says that an action was applied.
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
  // A missing or empty kind becomes "sng", so a record encoded with an empty Kind does not come
  // back equal to the one written.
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
      // Without this test a non-object entry would turn into an empty table, since reads on it
      // find nothing and record no error.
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
  // Fetched with member and not object, which leaves the type check to the settings reader. If an
  // earlier read failed, member gives nullptr and this block is skipped, so the returned error is
  // still the first one.
  if (const oj* c = r.member(doc, "config")) {
    auto settings = config::readTournamentSettingsJSON(*c);
    if (!settings) return base::Fail(base::Detail(kBadTournamentDocument, "config: " + settings.error().message()));
    t.Config = std::move(*settings);
  }
  if (const oj* players = r.list(doc, "players")) {
    t.Players.reserve(players->size());
    // After a failure the loop still runs and adds default players; they are dropped together with
    // the record.
    for (const auto& p : *players) t.Players.push_back(r.player(p));
  }
  r.time(doc, "startsAt", t.StartsAt);
  r.time(doc, "finishedAt", t.FinishedAt);
  r.time(doc, "createdAt", t.CreatedAt);
  r.time(doc, "nextBotAt", t.NextBotAt);
  r.snapshot(doc, "snapshot", t.Snapshot);
  // The one place where Reader failures surface. Any read added below this point would fail
  // unnoticed, so new members belong above it.
  if (r.error()) return base::Fail(*r.error());
  return t;
}

// A syntax error is wrapped in the same code as a bad member, so a caller has one code to test for
// any document that cannot be used.
base::Result<SNGTournament> DecodeTournament(std::string_view text) {
  auto parsed = base::ParseOrderedJSON(text);
  if (!parsed) return base::Fail(base::Detail(kBadTournamentDocument, parsed.error().message()));
  return TournamentFromJSON(*parsed);
}

// Copies the record and resets two flags in its snapshots, so the copy does not claim a hand
// boundary or a pending save taken over from the source. Revision carries over, which the later
// save relies on. Use this and not plain assignment when preparing a change.
SNGTournament CloneSNG(const SNGTournament& t) {
  SNGTournament copy = t;
  copy.Snapshot.AtBoundary = false;
  copy.Snapshot.AwaitingSave = false;
  // Coordinated tournaments keep a snapshot per table, so the reset has to reach these as well as
  // the record's own.
  for (auto& table : copy.Tables) {
    table.Snapshot.AtBoundary = false;
    table.Snapshot.AwaitingSave = false;
  }
  return copy;
}

}  // namespace cardora::tournament
