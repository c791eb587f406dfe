// Tournament records: numbering, the save with its escrow journal and the
// members' postings, the start-up load, weekly occurrences and the pruning of
// empty cancelled tournaments.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "account/errors.h"
#include "base/json.h"
#include "base/json_integer.h"
#include "store/money_errors.h"
#include "store/store.h"
#include "store/tournament_save.h"

namespace cardora::store {

// ---------------------------------------------------------------------------
// Document members.

namespace tdoc {

namespace {
base::Error typeError(std::string_view key, std::string_view what) {
  return base::Error::New(fmt::format("store: tournament document: {} is not {}", key, what));
}
}  // namespace

const nlohmann::ordered_json* Member(const nlohmann::ordered_json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Result<bool> Bool(const nlohmann::ordered_json& doc, std::string_view key) {
  const auto* v = Member(doc, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return base::Fail(typeError(key, "a boolean"));
  return v->get<bool>();
}

base::Result<std::string> String(const nlohmann::ordered_json& doc, std::string_view key) {
  const auto* v = Member(doc, key);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return base::Fail(typeError(key, "a string"));
  return v->get<std::string>();
}

base::Result<int64_t> Int(const nlohmann::ordered_json& doc, std::string_view key) {
  const auto* v = Member(doc, key);
  if (v == nullptr) return int64_t{0};
  if (auto n = base::JSONInteger<int64_t>(*v)) return *n;
  return base::Fail(typeError(key, "an integer"));
}

nlohmann::ordered_json Sorted(nlohmann::ordered_json doc) {
  if (!doc.is_object()) return doc;
  auto& members = doc.get_ref<nlohmann::ordered_json::object_t&>();
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The documents the manager writes come mostly sorted; a sorted one is
  // kept as it is, another rebuilt with its members moved, not copied.
  if (std::is_sorted(members.begin(), members.end(), byKey)) return doc;
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return (members.begin() + a)->first < (members.begin() + b)->first; });
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto& sorted = out.get_ref<nlohmann::ordered_json::object_t&>();
  sorted.reserve(members.size());
  // Keys are unique, so appending in order builds the same map.
  for (size_t i : order) {
    auto& member = *(members.begin() + i);
    sorted.emplace_back(member.first, std::move(member.second));
  }
  return out;
}

}  // namespace tdoc

namespace {

// The kinds whose net is a participant's stake still in the escrow.
constexpr std::string_view kVoidRefundKinds =
    "'sng_entry','sng_fee','sng_refund','sng_bot_entry','sng_bot_fee','sng_bot_refund','sng_rebuy','sng_addon'";

// A voided record is empty when its document lists no players (absent, null
// or an empty list) and nothing was ever registered, paid or played at its
// tables. ?1 is the tournament id column or value. An unreadable document is
// never empty.
#define CARDORA_EMPTY_CANCELLED(ID)                                                                         \
  "r.status = 'Voided' "                                                                                    \
  "AND (CASE WHEN json_valid(r.data) THEN "                                                                 \
  "  COALESCE(json_type(r.data, '$.players'), 'null') = 'null' "                                            \
  "  OR (json_type(r.data, '$.players') = 'array' AND json_array_length(r.data, '$.players') = 0) "         \
  "  ELSE 0 END) "                                                                                          \
  "AND NOT EXISTS (SELECT 1 FROM sng_registrations g WHERE g.tournament_id = " ID ") "                      \
  "AND NOT EXISTS (SELECT 1 FROM sng_money m WHERE m.tournament_id = " ID ") "                              \
  "AND NOT EXISTS (SELECT 1 FROM tournament_hand_tables t JOIN hands h ON h.table_id = t.table_id "         \
  "                WHERE t.tournament_id = " ID ")"

// The registrations table follows the record's list: a member listed is
// active with the name and amounts given, a member no longer listed is kept
// inactive. Only rows that change are written, so a save that moved chips
// alone writes none, and updated_at is the time a row last changed. A member
// listed twice ends with the later entry, as the list reads.
base::Result<void> writeTournamentRegistrations(sql::Tx& tx, const TournamentRecord& record, std::string_view at) {
  struct StoredRegistration {
    std::string name;
    int64_t entry = 0;
    int64_t fee = 0;
    bool active = false;
    bool listed = false;
  };
  std::map<std::string, StoredRegistration, std::less<>> stored;
  {
    auto rows = tx.Query("SELECT account_id, name, entry, fee, active FROM sng_registrations WHERE tournament_id = ?1",
                         record.ID);
    if (!rows) return std::unexpected(rows.error());
    while (true) {
      auto more = rows->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      stored.emplace(rows->Text(0), StoredRegistration{rows->Text(1), rows->Int(2), rows->Int(3), rows->Int(4) != 0});
    }
  }
  for (const auto& reg : record.Registrations) {
    auto it = stored.find(reg.AccountID);
    if (it != stored.end()) {
      auto& row = it->second;
      row.listed = true;
      if (row.active && row.name == reg.Name && row.entry == reg.Entry && row.fee == reg.Fee) continue;
    }
    auto upserted = tx.Run(
        "INSERT INTO sng_registrations(tournament_id, account_id, name, entry, fee, active, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) "
        "ON CONFLICT(tournament_id, account_id) DO UPDATE SET name = excluded.name, entry = excluded.entry, "
        "fee = excluded.fee, active = 1, updated_at = excluded.updated_at",
        record.ID, reg.AccountID, reg.Name, reg.Entry, reg.Fee, at);
    if (!upserted) return std::unexpected(upserted.error());
    stored.insert_or_assign(reg.AccountID, StoredRegistration{reg.Name, reg.Entry, reg.Fee, true, true});
  }
  for (const auto& [account, row] : stored) {
    if (!row.active || row.listed) continue;
    auto off = tx.Run(
        "UPDATE sng_registrations SET active = 0, updated_at = ?3 WHERE tournament_id = ?1 AND account_id = ?2",
        record.ID, account, at);
    if (!off) return std::unexpected(off.error());
  }
  return {};
}

class TxNumbers final : public TournamentNumberDB {
 public:
  explicit TxNumbers(sql::Tx& tx) : tx_(tx) {}
  base::Result<void> Exec(std::string_view sql, std::string_view id) override {
    auto done = tx_.Run(sql, id);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  base::Result<int64_t> QueryRow(std::string_view sql, std::string_view id) override { return tx_.Int(sql, id); }

 private:
  sql::Tx& tx_;
};

// Each call takes the connection for its one statement.
class ConnNumbers final : public TournamentNumberDB {
 public:
  explicit ConnNumbers(sql::Conn& conn) : conn_(conn) {}
  base::Result<void> Exec(std::string_view sql, std::string_view id) override {
    return conn_.With([&](sql::Tx& tx) -> base::Result<void> {
      auto done = tx.Run(sql, id);
      if (!done) return std::unexpected(done.error());
      return {};
    });
  }
  base::Result<int64_t> QueryRow(std::string_view sql, std::string_view id) override {
    return conn_.With([&](sql::Tx& tx) { return tx.Int(sql, id); });
  }

 private:
  sql::Conn& conn_;
};

// The request JSON of an administrative control, written with the JSON
// writer so that every quote reads back: control characters are escaped the
// JSON way and invalid UTF-8 becomes U+FFFD.
std::string controlRequest(const std::string& kind, const std::string& quote) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Kind"] = kind;
  j["Quote"] = quote;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, as the document's writer's own decoder reads it; valid
// text comes back unchanged.
std::string validUTF8(std::string_view text) {
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  auto cont = [&](size_t at) { return at < n && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80; };
  while (i < n) {
    const auto c = static_cast<uint8_t>(text[i]);
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const auto c1 = i + 1 < n ? static_cast<uint8_t>(text[i + 1]) : 0;
      const bool ok = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      len = ok ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const auto c1 = i + 1 < n ? static_cast<uint8_t>(text[i + 1]) : 0;
      const bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      len = ok ? 4 : 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// The kinds a play-money save moves, each with the sign its amount must
// have: money into the tournament is negative, money out of it positive.
// Real money has its own rules (settleUSDCTournament, settleClubBots).
struct PlayKind {
  std::string_view kind;
  bool bot;  // moved for the bots together, with the empty account id
  bool in;   // into the tournament
  const base::Error* invalid;
};

base::Result<void> checkPlayMovement(const TournamentMoney& m) {
  static const PlayKind kinds[] = {
      {sng::kEntry, false, true, &kInvalidTournamentEntry},     {sng::kFee, false, true, &kInvalidTournamentEntry},
      {sng::kRebuy, false, true, &kInvalidTournamentEntry},     {sng::kAddon, false, true, &kInvalidTournamentEntry},
      {sng::kRefund, false, false, &kInvalidTournamentRefund},  {sng::kPrize, false, false, &kInvalidTournamentPrize},
      {sng::kBotEntry, true, true, &kInvalidTournamentEntry},   {sng::kBotFee, true, true, &kInvalidTournamentEntry},
      {sng::kBotRefund, true, false, &kInvalidTournamentRefund}, {sng::kBotPrize, true, false, &kInvalidTournamentPrize},
  };
  for (const auto& k : kinds) {
    if (m.Kind != k.kind) continue;
    if (k.bot && !m.AccountID.empty()) return base::Fail(kBotMovementTargetsMember);
    if (!k.bot && m.AccountID.empty()) return base::Fail(kMemberMovementRequiresAccount);
    if (k.in ? m.Amount >= 0 : m.Amount <= 0) return base::Fail(*k.invalid);
    return {};
  }
  return base::Fail(kUnsupportedPlayTournamentMovement);
}

bool isFinal(std::string_view status) { return status == "Finished" || status == "Voided"; }

// The money the tournament holds (minus the sum of its escrow rows, the
// club's included) is never negative, and nothing is left once it is
// finished or voided.
base::Result<void> checkEscrow(sql::Tx& tx, std::string_view id, std::string_view status) {
  auto total = tx.Int("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1", id);
  if (!total) return std::unexpected(total.error());
  const int64_t escrow = -*total;
  if (escrow < 0 || (isFinal(status) && escrow != 0)) return base::Fail(kTournamentEscrowUnbalanced);
  return {};
}

// A refund returns what its participant put into this tournament, never
// more: beyond that it would hand over the others' stakes (and, at real
// money, turn the member's other committed money into available money).
// The club's real-money bots are held to the same by settleClubBots.
base::Result<void> checkRefunds(sql::Tx& tx, std::string_view id, std::span<const TournamentMoney> movements,
                                bool realMoney) {
  std::set<std::string_view> refunded;
  for (const auto& m : movements) {
    if ((m.Kind == sng::kRefund && !m.AccountID.empty()) || (!realMoney && m.Kind == sng::kBotRefund)) {
      refunded.insert(m.AccountID);
    }
  }
  for (std::string_view account : refunded) {
    auto net = tx.Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money "
                                  "WHERE tournament_id = ?1 AND account_id = ?2 AND kind IN ({})",
                                  kVoidRefundKinds),
                      id, account);
    if (!net) return std::unexpected(net.error());
    if (*net > 0) return base::Fail(kInvalidTournamentRefund);
  }
  return {};
}

base::Result<void> postUSDC(sql::Tx& tx, std::string_view account, int64_t available, int64_t committed,
                            std::string_view kind, std::string_view ref, std::string_view at) {
  auto inserted = tx.Run(
      "INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, reserved_delta, kind, ref, created_at) "
      "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)",
      account, available, committed, kind, ref, at);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

// A void's refunds: every participant's net stake (the bots together under
// the empty account id), in account order, shared out of what the pool still
// holds (VoidRefunds). A prize already paid leaves the pool short of the
// stakes; the refunds then never take more than it holds. At real money the
// part of a stake not refunded is left for settleUSDCTournament to release.
struct VoidShare {
  std::vector<TournamentMoney> refunds;
  std::map<std::string, int64_t, std::less<>> releases;  // real money: members' stakes not refunded
  int64_t botRelease = 0;                                // real money: the bots' together
};

base::Result<VoidShare> voidMovements(sql::Tx& tx, std::string_view id, bool realMoney) {
  std::vector<std::string> accounts;
  std::vector<int64_t> stakes;
  {
    auto nets = tx.Query(fmt::format("SELECT account_id, SUM(amount) FROM sng_money "
                                     "WHERE tournament_id = ?1 AND kind IN ({}) "
                                     "GROUP BY account_id HAVING SUM(amount) < 0 ORDER BY account_id",
                                     kVoidRefundKinds),
                         id);
    if (!nets) return std::unexpected(nets.error());
    for (;;) {
      auto more = nets->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      accounts.push_back(nets->Text(0));
      stakes.push_back(-nets->Int(1));
    }
  }
  auto total = tx.Int("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = ?1", id);
  if (!total) return std::unexpected(total.error());
  const std::vector<int64_t> refunds = VoidRefunds(stakes, -*total);
  VoidShare out;
  for (size_t i = 0; i < accounts.size(); ++i) {
    const bool bot = accounts[i].empty();
    if (refunds[i] > 0) {
      out.refunds.push_back({accounts[i], refunds[i], std::string(bot ? sng::kBotRefund : sng::kRefund)});
    }
    const int64_t kept = stakes[i] - refunds[i];
    if (!realMoney || kept <= 0) continue;
    if (bot) {
      out.botRelease = kept;
    } else {
      out.releases[accounts[i]] = kept;
    }
  }
  return out;
}

}  // namespace

std::vector<int64_t> VoidRefunds(std::span<const int64_t> stakes, int64_t pool) {
  std::vector<int64_t> refunds(stakes.size(), 0);
  __int128 sum = 0;
  for (int64_t s : stakes) {
    if (s > 0) sum += s;
  }
  if (pool <= 0 || sum == 0) return refunds;
  if (pool >= sum) {
    for (size_t i = 0; i < stakes.size(); ++i) refunds[i] = std::max<int64_t>(stakes[i], 0);
    return refunds;
  }
  // pool < sum: every share is below its stake, so one more unit never
  // takes a participant past it; fewer units are left than participants.
  int64_t left = pool;
  for (size_t i = 0; i < stakes.size(); ++i) {
    if (stakes[i] <= 0) continue;
    refunds[i] = static_cast<int64_t>(static_cast<__int128>(stakes[i]) * pool / sum);
    left -= refunds[i];
  }
  for (size_t i = 0; i < stakes.size() && left > 0; ++i) {
    if (stakes[i] <= 0) continue;
    ++refunds[i];
    --left;
  }
  return refunds;
}

base::Result<int64_t> tournamentNumber(TournamentNumberDB& db, std::string_view tournamentID) {
  if (tournamentID.empty()) return base::Fail(kEmptyTournamentID);
  static constexpr std::string_view kRead = "SELECT number FROM tournament_numbers WHERE tournament_id = ?1";
  // Read first: an insert that meets the existing id would still advance
  // AUTOINCREMENT's counter and leave a gap in the numbers.
  auto number = db.QueryRow(kRead, tournamentID);
  if (number || !base::Is(number.error(), kNoRows)) return number;
  if (auto inserted = db.Exec("INSERT INTO tournament_numbers(tournament_id) VALUES (?1)", tournamentID); !inserted) {
    return std::unexpected(inserted.error());
  }
  return db.QueryRow(kRead, tournamentID);
}

base::Result<int64_t> Store::AllocateTournamentNumber(std::string_view tournamentID) {
  ConnNumbers db(conn_);
  return tournamentNumber(db, tournamentID);
}

// ---------------------------------------------------------------------------
// Saving.

base::Result<void> Store::SaveTournament(const TournamentRecord& record, int64_t expectedRevision,
                                         const std::vector<TournamentMoney>& movements) {
  return saveTournament(expectedRevision, movements, false, record);
}

base::Result<void> Store::VoidTournament(const TournamentRecord& record, int64_t expectedRevision) {
  if (record.Status != "Voided") return base::Fail(kVoidRequiresTerminal);
  return saveTournament(expectedRevision, {}, true, record);
}

base::Result<void> Store::saveTournament(int64_t expectedRevision, std::vector<TournamentMoney> movements,
                                         bool voided, const TournamentRecord& record) {
  const int64_t r = expectedRevision;
  if (record.ID.empty()) return base::Fail(kEmptyTournamentID);
  // The document is decoded before the connection is taken; nothing of it
  // depends on stored data except the members the steps below set.
  auto parsed = base::ParseOrderedJSON(validUTF8(record.Data));
  if (!parsed) return std::unexpected(base::Wrap(parsed.error(), "store: tournament data"));
  if (parsed->is_null()) return base::Fail(kInvalidTournamentData);
  if (!parsed->is_object()) return base::Fail("store: tournament data: not a JSON object");
  TournamentSave save{record, std::move(*parsed)};
  auto real = tdoc::Bool(save.doc, "realMoney");
  if (!real) return std::unexpected(real.error());
  save.realMoney = *real;
  if (!save.realMoney) {
    for (const auto& m : movements) {
      if (auto valid = checkPlayMovement(m); !valid) return valid;
    }
  }
  const bool carriesMoney = !movements.empty();

  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
    const std::string at = base::FormatRFC3339Nano(now());
    TxNumbers numbers(tx);
    auto number = tournamentNumber(numbers, record.ID);
    if (!number) return std::unexpected(number.error());
    save.number = *number;
    save.doc["number"] = save.number;

    std::string previousStatus;
    if (r > 0) {
      // The stored document is large and only three of its members are
      // compared, so SQLite reads them out of the text: realMoney by its
      // JSON type, guarantee and treasury as one JSON list (null for absent
      // or null) parsed here. A text SQLite cannot read is parsed whole, to
      // be refused with the parser's words.
      auto stored = tx.Row(
          "SELECT status, revision, json_valid(data), "
          "CASE WHEN json_valid(data) THEN json_type(data, '$.realMoney') END, "
          "CASE WHEN json_valid(data) THEN json_extract(data, '$.guarantee', '$.treasury') END "
          "FROM sng_records WHERE id = ?1",
          record.ID);
      if (!stored) return std::unexpected(stored.error());
      previousStatus = stored->Text(0);
      save.storedRevision = stored->Int(1);
      nlohmann::ordered_json storedDoc = nlohmann::ordered_json::object();
      if (stored->Int(2) != 0) {
        // realMoney stands in by its type alone: a boolean as itself, any
        // other value by a text, which is no boolean either.
        const std::string realType = stored->Text(3);
        if (realType == "true" || realType == "false") {
          storedDoc["realMoney"] = realType == "true";
        } else if (!realType.empty() && realType != "null") {
          storedDoc["realMoney"] = realType;
        }
        auto members = base::ParseOrderedJSON(stored->TextView(4));
        if (!members) return std::unexpected(base::Wrap(members.error(), "store: stored tournament data"));
        if (members->is_array() && members->size() == 2) {
          storedDoc["guarantee"] = std::move((*members)[0]);
          storedDoc["treasury"] = std::move((*members)[1]);
        }
      } else {
        auto whole = tx.Row("SELECT data FROM sng_records WHERE id = ?1", record.ID);
        if (!whole) return std::unexpected(whole.error());
        auto parsedStored = base::ParseOrderedJSON(whole->TextView(0));
        if (!parsedStored) return std::unexpected(base::Wrap(parsedStored.error(), "store: stored tournament data"));
        storedDoc = std::move(*parsedStored);
      }
      // Finished and voided are final: a finished tournament's stakes were
      // released and its pool paid, a voided one's refunded. Saving one
      // again only records what changed in its document.
      if (isFinal(previousStatus) && (record.Status != previousStatus || carriesMoney)) {
        return base::Fail(kTournamentFinal);
      }
      auto storedReal = tdoc::Bool(storedDoc, "realMoney");
      if (!storedReal) return std::unexpected(storedReal.error());
      if (*storedReal != save.realMoney) return base::Fail(kTournamentCurrencyChanged);
      for (std::string_view key : {"guarantee", "treasury"}) {
        const auto* was = tdoc::Member(storedDoc, key);
        const auto* is = tdoc::Member(save.doc, key);
        if ((was == nullptr) != (is == nullptr) || (was != nullptr && *was != *is)) {
          return base::Fail(kTournamentGuaranteeChanged);
        }
      }
    }

    if (auto done = adjustPurchaseOverlay(tx, save, previousStatus, movements); !done) return done;
    if (auto done = tournamentGuarantee(tx, save, previousStatus); !done) return done;

    save.doc = tdoc::Sorted(std::move(save.doc));
    const std::string data = base::DumpJSON(save.doc);
    if (r != 0) {
      auto updated = tx.Run(
          "UPDATE sng_records SET status = ?2, data = ?3, updated_at = ?4, revision = revision + 1 "
          "WHERE id = ?1 AND revision = ?5",
          record.ID, record.Status, data, at, r);
      if (!updated) return std::unexpected(updated.error());
      if (*updated != 1) return base::Fail(kTournamentChanged);
    } else {
      auto inserted = tx.Run(
          "INSERT INTO sng_records(id, game, status, revision, data, updated_at) VALUES (?1, ?2, ?3, 1, ?4, ?5)",
          record.ID, record.Game, record.Status, data, at);
      if (!inserted) return std::unexpected(inserted.error());
      auto createdBy = tdoc::String(save.doc, "createdBy");
      if (!createdBy) return std::unexpected(createdBy.error());
      if (!createdBy->empty()) {
        auto request = tdoc::String(save.doc, "adminRequest");
        if (!request) return std::unexpected(request.error());
        nlohmann::json details = nlohmann::json::object();
        details["number"] = save.number;
        if (auto audited = adminRecord(tx, *createdBy, "create_tournament", record.ID, "tournament-" + *request,
                                       data, details);
            !audited) {
          return audited;
        }
      }
    }

    if (auto done = indexTournamentTables(tx, record.ID, save.doc); !done) return done;
    if (auto done = auditTournamentControl(tx, save); !done) return done;

    if (auto written = writeTournamentRegistrations(tx, record, at); !written) return written;

    if (voided) {
      auto share = voidMovements(tx, record.ID, save.realMoney);
      if (!share) return std::unexpected(share.error());
      movements = std::move(share->refunds);
      save.voidReleases = std::move(share->releases);
      save.voidBotRelease = share->botRelease;
    }

    for (size_t k = 0; k < movements.size(); ++k) {
      const auto& m = movements[k];
      const std::string ref = fmt::format("{}/{}/{}", record.ID, r + 1, k);
      if (!save.realMoney && !m.AccountID.empty()) {
        auto posted = tx.Run("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                             m.AccountID, m.Amount, m.Kind, ref, at);
        if (!posted) return std::unexpected(posted.error());
        auto balance = tx.Int("SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = ?1", m.AccountID);
        if (!balance) return std::unexpected(balance.error());
        if (*balance < 0) return base::Fail(account::kInsufficientChips);
      }
      auto escrowed = tx.Run(
          "INSERT INTO sng_money(tournament_id, account_id, amount, kind, ref, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          record.ID, m.AccountID, m.Amount, m.Kind, ref, at);
      if (!escrowed) return std::unexpected(escrowed.error());
    }
    if (auto refunds = checkRefunds(tx, record.ID, movements, save.realMoney); !refunds) return refunds;

    if (save.realMoney) {
      if (auto settled = settleUSDCTournament(tx, movements, r, at, save); !settled) return settled;
    } else if (auto balanced = checkEscrow(tx, record.ID, record.Status); !balanced) {
      return balanced;
    }

    if (record.Status == "Voided") {
      auto slot = tdoc::String(save.doc, "weeklySlot");
      if (!slot) return std::unexpected(slot.error());
      if (!slot->empty()) {
        auto kept = tx.Run(
            "INSERT OR IGNORE INTO weekly_tournament_cancellations(tournament_id, cancelled_at) VALUES (?1, ?2)",
            record.ID, at);
        if (!kept) return std::unexpected(kept.error());
      }
      if (auto pruned = pruneEmptyCancelledTx(tx, record.ID); !pruned) return std::unexpected(pruned.error());
    }
    return {};
  });
}

base::Result<void> Store::indexTournamentTables(sql::Tx& tx, std::string_view tournamentID,
                                                const nlohmann::ordered_json& doc) {
  auto name = tdoc::String(doc, "name");
  if (!name) return std::unexpected(name.error());
  std::vector<std::string> tables{std::string(tournamentID) + "-table"};
  if (const auto* list = tdoc::Member(doc, "tables"); list != nullptr && list->is_array()) {
    for (const auto& table : *list) {
      if (!table.is_object()) continue;
      auto id = table.find("id");
      if (id != table.end() && id->is_string()) tables.push_back(id->get<std::string>());
    }
  }
  for (const auto& table : tables) {
    // A table id listed for another tournament stays with it; a row that
    // already holds the name is left unwritten.
    auto indexed = tx.Run(
        "INSERT INTO tournament_hand_tables(table_id, tournament_id, name) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(table_id) DO UPDATE SET name = excluded.name "
        "WHERE tournament_hand_tables.tournament_id = excluded.tournament_id "
        "AND tournament_hand_tables.name IS NOT excluded.name",
        table, tournamentID, *name);
    if (!indexed) return std::unexpected(indexed.error());
  }
  return {};
}

base::Result<void> Store::auditTournamentControl(sql::Tx& tx, const TournamentSave& save) {
  const auto* action = tdoc::Member(save.doc, "adminAction");
  if (action == nullptr) return {};
  if (!action->is_object()) return base::Fail("store: tournament document: adminAction is not an object");
  std::string actor, key, kind, quote;
  for (auto [name, field] : {std::pair{"Actor", &actor}, std::pair{"Key", &key}, std::pair{"Kind", &kind},
                             std::pair{"Quote", &quote}}) {
    auto v = tdoc::String(*action, name);
    if (!v) return std::unexpected(v.error());
    *field = std::move(*v);
  }
  const std::string requestID = "tournament-control:" + save.record.ID + ":" + key;
  auto seen = tx.Row("SELECT 1 FROM admin_actions WHERE request_id = ?1", requestID);
  if (seen) return {};
  if (!base::Is(seen.error(), kNoRows)) return std::unexpected(seen.error());
  nlohmann::json details = nlohmann::json::object();
  details["status"] = save.record.Status;
  return adminRecord(tx, actor, "tournament_" + kind, save.record.ID, requestID, controlRequest(kind, quote), details);
}

base::Result<void> Store::settleUSDCTournament(sql::Tx& tx, std::span<const TournamentMoney> movements,
                                               int64_t expectedRevision, std::string_view at, TournamentSave& save) {
  const std::string& id = save.record.ID;
  if (const auto* players = tdoc::Member(save.doc, "players"); players != nullptr) {
    if (!players->is_array()) return base::Fail("store: tournament document: players is not a list");
    for (const auto& p : *players) {
      if (!p.is_object()) return base::Fail("store: tournament document: a player is not an object");
      auto bot = tdoc::Bool(p, "bot");
      if (!bot) return std::unexpected(bot.error());
      if (*bot) continue;
      auto account = tdoc::String(p, "accountId");
      if (!account) return std::unexpected(account.error());
      if (account->empty()) return base::Fail(kRealMoneyPlayersRequireAccounts);
    }
  }

  if (auto bots = settleClubBots(tx, movements, expectedRevision, save); !bots) return bots;

  std::set<std::string> touched;
  for (size_t k = 0; k < movements.size(); ++k) {
    const auto& m = movements[k];
    if (m.AccountID.empty()) {
      if (m.Kind == sng::kBotEntry || m.Kind == sng::kBotPrize || m.Kind == sng::kBotRefund) continue;
      return base::Fail(kMemberMovementRequiresAccount);
    }
    int64_t available = m.Amount, committed = 0;
    if (m.Kind == sng::kEntry || m.Kind == sng::kRebuy || m.Kind == sng::kAddon) {
      if (m.Amount >= 0) return base::Fail(kInvalidTournamentEntry);
      committed = -m.Amount;
    } else if (m.Kind == sng::kRefund) {
      if (m.Amount <= 0) return base::Fail(kInvalidTournamentRefund);
      committed = -m.Amount;
    } else if (m.Kind == sng::kPrize) {
      if (m.Amount <= 0) return base::Fail(kInvalidTournamentPrize);
    } else {
      return base::Fail(kUnsupportedTournamentMovement);
    }
    const std::string ref = fmt::format("{}/{}/{}", id, expectedRevision + 1, k);
    if (auto posted = postUSDC(tx, m.AccountID, available, committed, m.Kind, ref, at); !posted) return posted;
    touched.insert(m.AccountID);
  }

  if (save.record.Status == "Finished") {
    // The stakes went into the pool the prizes paid out: every member's
    // stake leaves the committed bucket now, placed or not. What is
    // released is the member's net escrow less what earlier releases took
    // (a file written before every stake was released may hold a first
    // release short of the stake, or none); a finished record takes no more
    // money, so nothing is left to release after this save. One pass over
    // the tournament's rows for every member's net; the releases post to
    // the ledger only, so these sums stay as read.
    std::map<std::string, int64_t, std::less<>> nets;
    {
      auto st = tx.Query(
          "SELECT account_id, SUM(amount) FROM sng_money WHERE tournament_id = ?1 "
          "AND kind IN ('sng_entry','sng_fee','sng_refund','sng_rebuy','sng_addon') GROUP BY account_id",
          id);
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto more = st->Step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        nets[st->Text(0)] = st->Int(1);
      }
    }
    for (const auto& [account, net] : nets) {
      if (account.empty() || net >= 0) continue;
      const std::string ref = id + "/" + account;
      auto released = tx.Row(
          "SELECT COALESCE(-SUM(committed_delta), 0), COUNT(*) FROM usdc_ledger "
          "WHERE account_id = ?1 AND kind = 'sng_release' AND ref IN (?2, ?2 || '/remainder')",
          account, ref);
      if (!released) return std::unexpected(released.error());
      const int64_t left = -net - released->Int(0);
      if (left <= 0) continue;
      const std::string releaseRef = released->Int(1) == 0 ? ref : ref + "/remainder";
      if (auto posted = postUSDC(tx, account, 0, -left, sng::kRelease, releaseRef, at); !posted) return posted;
      touched.insert(account);
    }
  }

  // A void that could not refund a whole stake releases the rest of it from
  // the committed bucket, once per member, as a finish does.
  for (const auto& [account, kept] : save.voidReleases) {
    if (auto posted = postUSDC(tx, account, 0, -kept, sng::kRelease, id + "/" + account, at); !posted) return posted;
    touched.insert(account);
  }

  if (auto balanced = checkEscrow(tx, id, save.record.Status); !balanced) return balanced;

  for (const auto& account : touched) {
    auto buckets = usdcBuckets(tx, account);
    if (!buckets) return std::unexpected(buckets.error());
    if (buckets->Available < 0) return base::Fail(account::kInsufficientChips);
    if (buckets->Committed < 0 || buckets->Reserved < 0) return base::Fail(kInconsistentTournamentBalance);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reads and pruning.

base::Result<std::vector<TournamentRecord>> Store::TournamentRecords() {
  const std::string at = base::FormatRFC3339Nano(now());
  return conn_.With([&](sql::Tx& tx) -> base::Result<std::vector<TournamentRecord>> {
    auto st = tx.Query(
        "SELECT r.id, r.game, r.status, r.revision, r.data, r.updated_at, COALESCE(n.number, 0) "
        "FROM sng_records r LEFT JOIN tournament_numbers n ON n.tournament_id = r.id "
        "WHERE r.status IN ('Registering', 'Running') "
        "OR (r.status = 'Finished' AND julianday(json_extract(r.data, '$.finishedAt')) > julianday(?1) - 1) "
        "OR (r.status IN ('Finished', 'Voided') AND EXISTS ("
        "  SELECT 1 FROM json_each(r.data, '$.players') p WHERE p.type = 'object' "
        "  AND COALESCE(json_extract(p.value, '$.accountId'), '') <> '' "
        "  AND COALESCE(json_extract(p.value, '$.resultAck'), 0) = 0)) "
        "OR (r.status = 'Voided' AND julianday(CASE "
        "  WHEN COALESCE(json_extract(r.data, '$.finishedAt'), '') IN ('', '0001-01-01T00:00:00Z') THEN r.updated_at "
        "  ELSE json_extract(r.data, '$.finishedAt') END) > julianday(?1) - 1.0 / 24) "
        "ORDER BY julianday(r.updated_at), r.rowid",
        at);
    if (!st) return std::unexpected(st.error());
    std::vector<TournamentRecord> out;
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      TournamentRecord rec;
      rec.ID = st->Text(0);
      rec.Game = st->Text(1);
      rec.Status = st->Text(2);
      rec.Revision = st->Int(3);
      rec.Data = st->Text(4);
      auto updated = base::ParseRFC3339(st->TextView(5));
      if (!updated) return std::unexpected(base::Wrap(updated.error(), "store: tournament " + rec.ID + " updated_at"));
      rec.UpdatedAt = *updated;
      rec.Number = st->Int(6);
      out.push_back(std::move(rec));
    }
    return out;
  });
}

base::Result<bool> Store::WeeklyOccurrenceUnavailable(std::string_view tournamentID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<bool> {
    auto found = tx.Int(
        "SELECT EXISTS(SELECT 1 FROM sng_records WHERE id = ?1) "
        "OR EXISTS(SELECT 1 FROM weekly_tournament_cancellations WHERE tournament_id = ?1) "
        "OR EXISTS(SELECT 1 FROM sng_money WHERE tournament_id = ?1) "
        "OR EXISTS(SELECT 1 FROM sng_registrations WHERE tournament_id = ?1) "
        "OR EXISTS(SELECT 1 FROM admin_actions WHERE target = ?1 AND action = 'tournament_cancel')",
        tournamentID);
    if (!found) return std::unexpected(found.error());
    return *found != 0;
  });
}

base::Result<int64_t> Store::pruneEmptyCancelledTx(sql::Tx& tx, std::string_view tournamentID) {
  auto empty = tx.Row("SELECT 1 FROM sng_records r WHERE r.id = ?1 AND " CARDORA_EMPTY_CANCELLED("r.id"),
                      tournamentID);
  if (!empty) {
    if (base::Is(empty.error(), kNoRows)) return int64_t{0};
    return std::unexpected(empty.error());
  }
  auto deleted = tx.Run("DELETE FROM sng_records WHERE id = ?1", tournamentID);
  if (!deleted) return std::unexpected(deleted.error());
  if (auto unindexed = tx.Run("DELETE FROM tournament_hand_tables WHERE tournament_id = ?1", tournamentID);
      !unindexed) {
    return std::unexpected(unindexed.error());
  }
  return int64_t{*deleted};
}

base::Result<int64_t> Store::PruneEmptyCancelledTournaments() {
  constexpr int64_t kBatch = 500;
  int64_t total = 0;
  for (;;) {
    struct Batch {
      int64_t selected = 0, deleted = 0;
    };
    auto batch = conn_.Transaction([&](sql::Tx& tx) -> base::Result<Batch> {
      std::vector<std::string> ids;
      {
        auto st = tx.Query("SELECT r.id FROM sng_records r WHERE " CARDORA_EMPTY_CANCELLED("r.id") " LIMIT ?1",
                           kBatch);
        if (!st) return std::unexpected(st.error());
        for (;;) {
          auto more = st->Step();
          if (!more) return std::unexpected(more.error());
          if (!*more) break;
          ids.push_back(st->Text(0));
        }
      }
      Batch b{static_cast<int64_t>(ids.size()), 0};
      for (const auto& id : ids) {
        auto n = pruneEmptyCancelledTx(tx, id);
        if (!n) return std::unexpected(n.error());
        b.deleted += *n;
      }
      return b;
    });
    if (!batch) return std::unexpected(batch.error());
    total += batch->deleted;
    if (batch->selected < kBatch) return total;
  }
}

#undef CARDORA_EMPTY_CANCELLED

}  // namespace cardora::store
