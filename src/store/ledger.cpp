// The play-chip ledger: postings, the balance, the listing, the daily grant,
// buy-in preferences and the automatic top-up.
#include <fmt/format.h>

#include "account/errors.h"
#include "base/json_integer.h"
#include "store/encoding.h"
#include "store/store.h"
#include "store/preferences_read.h"

namespace cardora::store {

namespace {

// Keeps play chips as signed ledger rows; a balance is the sum of an account's rows, not a stored
// figure. The adjusting methods share adjustIn, which posts one row inside the caller's
// transaction, and the seat variants add their seat changes to that same transaction so chips and
// seats commit together. The daily grant and the automatic top-up insert their own rows, each
// after a check of its own: the age of the last claim, or the saved preferences and the balance.
// Errors returned from a transaction body are what keep a half-done change from being committed,
// so no step may swallow one.
constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;
// BelowBB and TargetBB are at most 10,000, so their product with a big blind
// up to this (INT64_MAX / 10,000) cannot overflow.
constexpr int64_t kMaxAutoTopUpBigBlind = 922337203685477;

// A posting carries at most one table tag, so later entries in the span are ignored. Null means no
// tag, either because the span is empty or because its first name is. The pointer refers to the
// caller's span and lives no longer than it.
const LedgerTable* FirstTag(std::span<const LedgerTable> tags) {
  if (tags.empty() || tags.front().Name.empty()) return nullptr;
  return &tags.front();
}

// The ledger row must already exist, as its id links the tag to it. The error comes back without
// context; adjustIn adds its own.
base::Result<void> InsertTag(sql::Tx& tx, int64_t ledgerID, const LedgerTable& tag) {
  auto tagged = tx.Run("INSERT INTO ledger_tables(ledger_id, table_name, stakes) VALUES (?1, ?2, ?3)", ledgerID,
                       tag.Name, tag.Stakes);
  if (!tagged) return std::unexpected(tagged.error());
  return {};
}

}  // namespace

// An account with no rows has a NULL sum, which COALESCE turns into 0. Reading through the
// caller's transaction lets the sum include rows that transaction has just inserted, which
// adjustIn depends on.
base::Result<int64_t> ledgerBalance(sql::Tx& tx, std::string_view accountID) {
  return tx.Int("SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE account_id = ?1", accountID);
}

// The checks together put BelowBB in 1 to 9,999 and TargetBB in 2 to 10,000. FundAutoTopUp relies
// on those upper bounds when it multiplies by the big blind.
base::Result<void> BuyInPreferences::Validate() const {
  if (DefaultBB < 1 || DefaultBB > 10000 || BelowBB < 1 || TargetBB > 10000 || BelowBB >= TargetBB) {
    return base::Fail("choose 1\u201310000 BB, with the top-up target above its threshold");
  }
  return {};
}

nlohmann::ordered_json ToJson(const BuyInPreferences& prefs) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["defaultBB"] = prefs.DefaultBB;
  j["autoTopUp"] = prefs.AutoTopUp;
  j["belowBB"] = prefs.BelowBB;
  j["targetBB"] = prefs.TargetBB;
  return j;
}

// A missing or null key keeps the struct's default, an unknown key is ignored, and a value of the
// wrong type fails the whole read. Ranges are not checked here; that is left to Validate, which
// SetBuyInPreferences calls before saving.
base::Result<BuyInPreferences> BuyInPreferencesFromJson(const nlohmann::json& j) {
  static const base::Error kMalformed = base::Error::Fixed("store: malformed buy-in preferences");
  BuyInPreferences prefs;
  if (!j.is_object()) return base::Fail(kMalformed);
  for (auto [key, field] : {std::pair{"defaultBB", &prefs.DefaultBB}, std::pair{"belowBB", &prefs.BelowBB},
                            std::pair{"targetBB", &prefs.TargetBB}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    auto v = base::JSONInteger<int64_t>(*it, kMalformed);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  if (auto it = j.find("autoTopUp"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return base::Fail(kMalformed);
    prefs.AutoTopUp = it->get<bool>();
  }
  return prefs;
}

base::Result<int64_t> Store::Balance(std::string_view accountID) {
  auto sum = conn_.With([&](sql::Tx& tx) { return ledgerBalance(tx, accountID); });
  if (!sum) return std::unexpected(base::Wrap(sum.error(), "store: balance"));
  return sum;
}

// Posts first and checks afterwards: with a balance of 50 and an amount of -80 the row goes in,
// the sum reads -30 and kInsufficientChips is returned. The row is still there at that moment, so
// the caller must run this in a transaction and pass the error out of its body.
base::Result<int64_t> Store::adjustIn(sql::Tx& tx, std::string_view accountID, int64_t amount, std::string_view kind,
                                      std::string_view ref, std::span<const LedgerTable> tags) {
  // A zero amount leaves no row, so its kind and ref are not used up and are not checked for a
  // repeat.
  if (amount == 0) return ledgerBalance(tx, accountID);
  const LedgerTable* tag = FirstTag(tags);
  auto inserted = tx.Run("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                         accountID, amount, kind, ref, base::FormatRFC3339(now()));
  if (!inserted) {
    // A repeated posting gets its own error, with kind and ref as detail, so callers can tell it
    // from a database failure.
    if (isUnique(inserted.error())) {
      return std::unexpected(base::Detail(kLedgerEntryExists, fmt::format("{}/{}", kind, ref)));
    }
    return std::unexpected(base::Wrap(inserted.error(), "store: ledger"));
  }
  if (tag != nullptr) {
    // The row id has to be read before any other insert on this connection replaces it.
    if (auto tagged = InsertTag(tx, tx.LastInsertRowid(), *tag); !tagged) {
      return std::unexpected(base::Wrap(tagged.error(), "store: ledger table"));
    }
  }
  auto sum = ledgerBalance(tx, accountID);
  if (!sum) return std::unexpected(base::Wrap(sum.error(), "store: balance after adjust"));
  if (*sum < 0) return std::unexpected(account::kInsufficientChips);
  return *sum;
}

base::Result<int64_t> Store::Adjust(std::string_view accountID, int64_t amount, std::string_view kind,
                                    std::string_view ref, std::span<const LedgerTable> tags) {
  if (amount == 0) return Balance(accountID);
  // A failing COMMIT comes back from Transaction unwrapped: tell it from the
  // body's own errors by whether the body finished.
  bool bodyDone = false;
  auto result = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<int64_t> {
        auto sum = adjustIn(tx, accountID, amount, kind, ref, tags);
        bodyDone = sum.has_value();
        return sum;
      },
      "store");
  if (!result && bodyDone) return std::unexpected(base::Wrap(result.error(), "store: commit"));
  return result;
}

// The posting, the optional departure and the new seat snapshot succeed or fail as one. Unlike
// Adjust, a zero amount does not end the work early: adjustIn just returns the balance and the
// seats are still replaced.
base::Result<int64_t> Store::AdjustWithSeats(std::string_view accountID, int64_t amount, std::string_view kind,
                                             std::string_view ref, std::span<const LedgerTable> tags,
                                             std::span<const SeatRecord> seats, const HandDeparture* part) {
  bool bodyDone = false;
  auto result = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<int64_t> {
        auto sum = adjustIn(tx, accountID, amount, kind, ref, tags);
        if (!sum) return sum;
        // The departure first: the snapshot may hold its hand's settlement.
        if (part != nullptr) {
          if (auto recorded = recordDepartureIn(tx, *part); !recorded) return std::unexpected(recorded.error());
        }
        if (auto replaced = replaceSeatsIn(tx, seats); !replaced) return std::unexpected(replaced.error());
        // Set only after the last step that can fail, so an error from any step above is not
        // labelled as a commit failure.
        bodyDone = true;
        return sum;
      },
      "store");
  if (!result && bodyDone) return std::unexpected(base::Wrap(result.error(), "store: commit"));
  return result;
}

// Moves chips between the account and its seat at a table in one transaction. A store that is not
// persistent skips the seat part and only posts to the ledger.
base::Result<int64_t> Store::AdjustAtSeat(std::string_view accountID, int64_t amount, std::string_view kind,
                                          std::string_view ref, std::span<const LedgerTable> tags,
                                          std::string_view tableID, int64_t untakenSeat) {
  if (!Persistent()) return Adjust(accountID, amount, kind, ref, tags);
  bool bodyDone = false;
  auto result = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<int64_t> {
        auto sum = adjustIn(tx, accountID, amount, kind, ref, tags);
        if (!sum) return sum;
        // The sign flips because what leaves the ledger arrives at the seat: an amount of -200
        // adds 200 there, and a cash-out of 200 takes 200 away.
        if (auto moved = moveSeatChipsIn(tx, tableID, accountID, -amount, untakenSeat); !moved) {
          return std::unexpected(moved.error());
        }
        bodyDone = true;
        return sum;
      },
      "store");
  if (!result && bodyDone) return std::unexpected(base::Wrap(result.error(), "store: commit"));
  return result;
}

namespace {

// An account's ledger rows with their table tags and, for play-chip
// transfers, the counterparty (a transfer's reference is sender/request id);
// the callers append the order and limit.
constexpr std::string_view kLedgerRows = R"sql(
      SELECT l.id, l.amount, l.kind, l.ref, l.created_at,
             COALESCE(t.table_name, ''), COALESCE(t.stakes, ''),
             COALESCE(CASE WHEN l.kind = 'transfer_out' THEN r.name ELSE s.name END, '')
      FROM ledger l
      LEFT JOIN ledger_tables t ON t.ledger_id = l.id
      LEFT JOIN chip_transfers c
        ON instr(l.ref, '/') > 0
       AND c.sender = substr(l.ref, 1, instr(l.ref, '/') - 1)
       AND c.request_id = substr(l.ref, instr(l.ref, '/') + 1)
       AND c.currency = 'play'
       AND ((l.kind = 'transfer_out' AND c.sender = l.account_id) OR
            (l.kind = 'transfer_in' AND c.recipient = l.account_id))
      LEFT JOIN accounts r ON r.id = c.recipient
      LEFT JOIN accounts s ON s.id = c.sender
      WHERE l.account_id = ?1
      )sql";

// Takes the query's result unopened so that a failed query and a failed step are reported alike.
// The column numbers follow the select list of kLedgerRows and must change with it.
base::Result<std::vector<LedgerEntry>> readLedgerRows(base::Result<sql::Stmt> st) {
  if (!st) return std::unexpected(base::Wrap(st.error(), "store: ledger"));
  std::vector<LedgerEntry> entries;
  while (true) {
    auto more = st->Step();
    if (!more) return std::unexpected(base::Wrap(more.error(), "store: ledger"));
    if (!*more) break;
    LedgerEntry& e = entries.emplace_back();
    e.ID = st->Int(0);
    e.Amount = st->Int(1);
    e.Kind = st->Text(2);
    e.Ref = st->Text(3);
    // A timestamp that does not parse leaves CreatedAt at its default instead of failing the whole
    // listing.
    if (auto at = base::ParseRFC3339(st->TextView(4))) e.CreatedAt = *at;
    e.Table.Name = st->Text(5);
    e.Table.Stakes = st->Text(6);
    e.Counterparty = st->Text(7);
  }
  return entries;
}

}  // namespace

base::Result<std::vector<LedgerEntry>> Store::Ledger(std::string_view accountID) {
  // Sorted by row id rather than created_at, so the order does not depend on the clock.
  static const std::string oldestFirst = std::string(kLedgerRows) + "ORDER BY l.id";
  return conn_.With([&](sql::Tx& tx) { return readLedgerRows(tx.Query(oldestFirst, accountID)); });
}

base::Result<std::vector<LedgerEntry>> Store::NewestLedger(std::string_view accountID, int64_t limit) {
  // SQLite reads a negative limit as no limit, and zero gives an empty list.
  static const std::string newestFirst = std::string(kLedgerRows) + "ORDER BY l.id DESC LIMIT ?2";
  return conn_.With([&](sql::Tx& tx) { return readLedgerRows(tx.Query(newestFirst, accountID, limit)); });
}

// Moves the stored claim time and posts the grant in one transaction, so neither is committed
// without the other. Next is filled on success and on a refusal for being too soon; other failures
// carry only Error. The now parameter hides the store's own clock, so claim time, ref and
// created_at come from the same instant.
PlayChipClaim Store::RequestPlayChips(std::string_view accountID, int64_t amount, base::Time now) {
  if (amount <= 0) return PlayChipClaim{.Error = base::Error::New("play-chip grants are unavailable")};
  const int64_t claimMs = now.UnixMilli();
  // Rebuilt from whole milliseconds so that the Next returned here equals what NextPlayChipGrant
  // later computes from the stored value.
  const base::Time claimed = base::Time::UnixMilli(claimMs);
  const std::string createdAt = base::FormatRFC3339(now);
  const std::string ref = std::to_string(claimMs);
  int64_t storedMs = 0;  // set when the claim is refused
  bool bodyDone = false;
  auto result = conn_.Transaction(
      [&](sql::Tx& tx) -> base::Result<int64_t> {
        // The stored claim moves only when it is at least 24 hours old: the
        // one guard against two claims at once.
        auto written = tx.Run(
            "INSERT INTO play_chip_grants(account_id, claimed_at_ms) VALUES (?1, ?2) "
            "ON CONFLICT(account_id) DO UPDATE SET claimed_at_ms = excluded.claimed_at_ms "
            "WHERE play_chip_grants.claimed_at_ms <= ?3",
            accountID, claimMs, claimMs - kDayMillis);
        if (!written) return std::unexpected(written.error());
        // No row written means the upsert's WHERE refused the claim. With a stored claim at
        // 1,000,000 ms, a new one at 87,399,999 is refused and one at 87,400,000, exactly a day
        // later, passes. A first claim has no conflict and is simply inserted.
        if (*written == 0) {
          auto stored = tx.Int("SELECT claimed_at_ms FROM play_chip_grants WHERE account_id = ?1", accountID);
          if (!stored) return std::unexpected(stored.error());
          // The error does not carry the time, so it leaves the body through this outer variable.
          storedMs = *stored;
          return std::unexpected(kPlayChipsTooSoon);
        }
        auto inserted = tx.Run(
            "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, 'daily_grant', ?3, ?4)",
            accountID, amount, ref, createdAt);
        if (!inserted) {
          if (isUnique(inserted.error())) {
            return std::unexpected(base::Detail(kLedgerEntryExists, fmt::format("{}/{}", ledger::kDailyGrant, ref)));
          }
          return std::unexpected(base::Wrap(inserted.error(), "store: ledger"));
        }
        auto sum = ledgerBalance(tx, accountID);
        if (!sum) return std::unexpected(base::Wrap(sum.error(), "store: balance"));
        bodyDone = true;
        return *sum;
      },
      "store");
  if (!result) {
    if (base::Is(result.error(), kPlayChipsTooSoon)) {
      return PlayChipClaim{.Next = base::Time::UnixMilli(storedMs + kDayMillis), .Error = result.error()};
    }
    if (bodyDone) return PlayChipClaim{.Error = base::Wrap(result.error(), "store: commit")};
    return PlayChipClaim{.Error = result.error()};
  }
  return PlayChipClaim{.Balance = *result, .Next = claimed + std::chrono::milliseconds(kDayMillis)};
}

// An account that has never claimed gets a default Time rather than an error. The result may lie
// in the past, which means a claim is already possible.
base::Result<base::Time> Store::NextPlayChipGrant(std::string_view accountID) {
  return conn_.With([&](sql::Tx& tx) -> base::Result<base::Time> {
    auto stored = tx.Int("SELECT claimed_at_ms FROM play_chip_grants WHERE account_id = ?1", accountID);
    if (!stored) {
      if (base::Is(stored.error(), kNoRows)) return base::Time();
      return std::unexpected(stored.error());
    }
    return base::Time::UnixMilli(*stored + kDayMillis);
  });
}

// An empty optional means nothing was saved, which is kept apart from a read error.
// Store::BuyInPreferences answers it with the defaults, while FundAutoTopUp takes it as no top-up.
base::Result<std::optional<BuyInPreferences>> ReadBuyInPreferences(sql::Tx& tx, std::string_view accountID) {
  auto st = tx.Row(
      "SELECT default_bb, auto_top_up, below_bb, target_bb FROM account_buyin_preferences WHERE account_id = ?1",
      accountID);
  if (!st) {
    if (base::Is(st.error(), kNoRows)) return std::optional<BuyInPreferences>();
    return std::unexpected(st.error());
  }
  return BuyInPreferences{
      .DefaultBB = st->Int(0), .AutoTopUp = st->Int(1) != 0, .BelowBB = st->Int(2), .TargetBB = st->Int(3)};
}


base::Result<BuyInPreferences> Store::BuyInPreferences(std::string_view accountID) {
  auto saved = conn_.With([&](sql::Tx& tx) { return ReadBuyInPreferences(tx, accountID); });
  if (!saved) return std::unexpected(saved.error());
  // The store:: prefix is needed because inside Store the plain name finds this method, not the
  // type.
  return saved->value_or(store::BuyInPreferences{});
}

// Overwrites all four columns of a saved row, so the caller must pass complete preferences and not
// just the changed field.
base::Result<void> Store::SetBuyInPreferences(std::string_view accountID, const store::BuyInPreferences& prefs) {
  if (auto valid = prefs.Validate(); !valid) return valid;
  return conn_.With([&](sql::Tx& tx) -> base::Result<void> {
    auto saved = tx.Run(
        "INSERT INTO account_buyin_preferences(account_id, default_bb, auto_top_up, below_bb, target_bb) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(account_id) DO UPDATE SET default_bb = excluded.default_bb, "
        "auto_top_up = excluded.auto_top_up, below_bb = excluded.below_bb, target_bb = excluded.target_bb",
        accountID, prefs.DefaultBB, prefs.AutoTopUp, prefs.BelowBB, prefs.TargetBB);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
}

// Returns the stack the player should now have, not the chips added, and 0 when no top-up is made.
// With a big blind of 2, BelowBB 40 and TargetBB 100, a stack of 50 is under 80, so 150 is posted
// as a buy-in and 200 is returned. A maxBuyIn of 150 would lower that to 100 posted and 150
// returned.
base::Result<int64_t> Store::FundAutoTopUp(std::string_view name, std::string_view tableID, int64_t stack,
                                           int64_t bigBlind, int64_t minBuyIn, int64_t maxBuyIn,
                                           const LedgerTable& table) {
  if (bigBlind <= 0) return 0;
  const std::string createdAt = base::FormatRFC3339(now());
  const std::string random = RandomReference();
  return conn_.Transaction([&](sql::Tx& tx) -> base::Result<int64_t> {
    auto idRow = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
    if (!idRow) return std::unexpected(idRow.error());
    const std::string accountID = idRow->Text(0);
    auto saved = ReadBuyInPreferences(tx, accountID);
    if (!saved) return std::unexpected(saved.error());
    if (!*saved || !(*saved)->AutoTopUp) return 0;
    const store::BuyInPreferences& prefs = **saved;
    // Saved values are checked again before the products below, since the big blind limit prevents
    // overflow only while both settings are at most 10,000.
    if (auto valid = prefs.Validate(); !valid) return std::unexpected(valid.error());
    if (bigBlind > kMaxAutoTopUpBigBlind) return base::Fail("table stakes too large for automatic buy-ins");
    // A stack exactly at the threshold is left alone.
    if (stack >= prefs.BelowBB * bigBlind) return 0;
    int64_t target = prefs.TargetBB * bigBlind;
    // The minimum is applied before the maximum, so the maximum wins. A maxBuyIn of zero or less
    // means no cap.
    if (target < minBuyIn) target = minBuyIn;
    if (maxBuyIn > 0 && target > maxBuyIn) target = maxBuyIn;
    // If the cap pushed the target under the minimum, no valid buy-in exists: a minimum of 300
    // with a maximum of 200 gives a target of 200 and ends here.
    if (stack >= target || minBuyIn > target) return 0;
    int64_t needed = 0;
    // Only a hugely negative stack can overflow this difference; it counts as no top-up.
    if (__builtin_sub_overflow(target, stack, &needed)) return 0;
    auto balance = ledgerBalance(tx, accountID);
    if (!balance) return std::unexpected(balance.error());
    if (*balance < needed) return 0;  // a player who cannot afford it is not topped up
    // The random part keeps repeated top-ups of one account at one table from sharing a ref.
    const std::string ref = fmt::format("{}/{}/auto/{}", tableID, accountID, random);
    // Inserted directly rather than through adjustIn, as the balance was checked above in this
    // same transaction. The amount is negative because the chips leave the account.
    auto inserted = tx.Run(
        "INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES (?1, ?2, 'buyin', ?3, ?4)", accountID,
        -needed, ref, createdAt);
    if (!inserted) return std::unexpected(inserted.error());
    if (!table.Name.empty()) {
      if (auto tagged = InsertTag(tx, tx.LastInsertRowid(), table); !tagged) return std::unexpected(tagged.error());
    }
    if (Persistent()) {
      // Passed where AdjustAtSeat passes untakenSeat, and below zero whatever the clock says:
      // 1,000 becomes -1,000, and zero or less becomes -1.
      const int64_t at = now().UnixNano();
      if (auto moved = moveSeatChipsIn(tx, tableID, accountID, needed, at > 0 ? -at : -1); !moved) {
        return std::unexpected(moved.error());
      }
    }
    return target;
  });
}

}  // namespace cardora::store
