// Transfers of play chips or USDC from one member to another, named by the
// recipient's account name. A transfer is stored once per sender and
// request id: a repeat answers the stored outcome, a changed one is
// refused, and a request id used for a club contribution cannot move money
// a second time as a member transfer (and the reverse, in club_funds.cpp).
#include <charconv>

#include "account/errors.h"
#include "base/json_integer.h"
#include "base/text.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// Counted in whole chips. The refusal text in transferAmount spells this limit out, so the two
// have to change together.
constexpr int64_t kMaxPlayTransfer = 1000000000;
constexpr int64_t kMaxUnitsTransfer = 1000000000000000;  // one billion dollars
// The limit for whole-dollar input. 1,000,000,000 dollars times 1,000,000 units is
// 1,000,000,000,000,000, exactly kMaxUnitsTransfer, so both ways of stating an amount share one
// ceiling.
constexpr int64_t kMaxDollarsTransfer = 1000000000;
constexpr int64_t kUnitsPerDollar = 1000000;
// Request id lengths are in bytes. An administrator's id gains the six bytes of "admin-" before
// this range is applied: 80 + 6 = 86 still fits under 100.
constexpr size_t kMinRequestID = 16;
constexpr size_t kMaxRequestID = 100;

inline const base::Error kMalformedTransfer = base::Error::Fixed("store: malformed transfer");
// Inside transferChips: the recipient is a club bot; roll back and contribute.
inline const base::Error kClubDetour = base::Error::Fixed("store: transfer to the club");

// The account id and stored name of the account with this name, case
// ignored; nullopt when none.
base::Result<std::optional<std::pair<std::string, std::string>>> recipientAccount(sql::Tx& tx,
                                                                                  std::string_view name) {
  // NOCASE folds ASCII letters only. The stored name is read back so that answers show the
  // member's own spelling, not the one typed.
  auto row = tx.Row("SELECT id, name FROM accounts WHERE name = ?1 COLLATE NOCASE", name);
  if (!row) {
    // Only a missing row becomes nullopt. Any other failure stays an error, because callers take
    // nullopt to mean the recipient may be a club bot.
    if (base::Is(row.error(), kNoRows)) return std::nullopt;
    return std::unexpected(row.error());
  }
  return std::make_pair(row->Text(0), row->Text(1));
}

}  // namespace

// Reads the member's request. A key that is absent or null leaves its field at the default, and a
// wrong type refuses the whole object. ClubTreasury is not read here, so a "clubTreasury" sent in
// the JSON has no effect.
base::Result<Transfer> TransferFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected(kMalformedTransfer);
  Transfer t;
  for (auto [key, field] : {std::pair<const char*, std::string*>{"recipient", &t.Recipient},
                            {"amountUnits", &t.AmountUnits},
                            {"currency", &t.Currency},
                            {"requestId", &t.RequestID}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(kMalformedTransfer);
    *field = it->get<std::string>();
  }
  if (auto it = j.find("amount"); it != j.end() && !it->is_null()) {
    auto amount = base::JSONInteger<int64_t>(*it, kMalformedTransfer);
    if (!amount) return std::unexpected(amount.error());
    t.Amount = *amount;
  }
  return t;
}

// Leaves out zero integers and empty strings. A play balance of 0 therefore disappears from the
// answer, while a USDC balance of 0 is the text "0" and stays.
nlohmann::ordered_json ToJson(const TransferPreview& p) {
  nlohmann::ordered_json j;
  j["recipient"] = p.Recipient;
  if (p.Amount != 0) j["amount"] = p.Amount;
  if (!p.AmountUnits.empty()) j["amountUnits"] = p.AmountUnits;
  j["currency"] = p.Currency;
  if (p.Balance != 0) j["balance"] = p.Balance;
  if (!p.BalanceUnits.empty()) j["balanceUnits"] = p.BalanceUnits;
  return j;
}

// Checks recipient and amount and returns the amount in the ledger's unit: chips for play,
// millionths of a dollar for real. No database is needed, so preview, transfer and the
// administrator's path all call it first. The recipient is checked before the amount and decides
// the message when both are bad.
base::Result<int64_t> transferAmount(const Transfer& t) {
  if (t.Recipient.empty() || t.Recipient.size() > 64) return base::Fail("enter a username");
  if (t.Currency == "play") {
    if (!t.AmountUnits.empty() || t.Amount < 1 || t.Amount > kMaxPlayTransfer) {
      return base::Fail("enter a whole chip amount from 1 to 1000000000");
    }
    return t.Amount;
  }
  if (t.Currency == "real") {
    // A real amount comes either as units text or as whole dollars in Amount, not both: "1000000"
    // with Amount 1 is refused, even though the two are equal.
    if (!t.AmountUnits.empty()) {
      const std::string& text = t.AmountUnits;
      int64_t units = 0;
      // At most 16 digits, the first 1..9: no sign, no leading zero, and no
      // overflow of the parse.
      const bool digits = text.size() <= 16 && text.front() >= '1' && text.front() <= '9' &&
                          text.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || t.Amount != 0) return base::Fail("Enter a valid USDC amount.");
      std::from_chars(text.data(), text.data() + text.size(), units);
      // Sixteen digits can still pass the limit: 1000000000000001 parses and is refused here.
      if (units < 1 || units > kMaxUnitsTransfer) return base::Fail("Enter a valid USDC amount.");
      return units;
    }
    if (t.Amount < 1 || t.Amount > kMaxDollarsTransfer) return base::Fail("Enter a valid USDC amount.");
    // Cannot overflow, since the bound above caps the product at 10^15.
    return t.Amount * kUnitsPerDollar;
  }
  return base::Fail("choose Play Money or Real Money");
}

// What the account can spend in this currency. Play is the sum of its ledger rows, 0 when there
// are none. USDC counts only the available bucket, and an account whose buckets do not add up
// gives an error instead of a number.
base::Result<int64_t> transferBalance(sql::Tx& tx, std::string_view accountID, std::string_view currency) {
  if (currency == "play") return tx.Int("SELECT coalesce(sum(amount), 0) FROM ledger WHERE account_id = ?1", accountID);
  auto buckets = usdcBuckets(tx, accountID);
  if (!buckets) return std::unexpected(buckets.error());
  if (!buckets->Consistent()) return base::Fail("inconsistent USDC liabilities");
  return buckets->Available;
}

// Takes only the currency from the request. USDC figures go out as decimal text, and play figures
// as integers.
TransferPreview transferResult(const Transfer& t, std::string_view recipient, int64_t amount, int64_t balance) {
  TransferPreview p;
  p.Recipient = std::string(recipient);
  if (t.Currency == "play") {
    p.Currency = "play";
    p.Amount = amount;
    p.Balance = balance;
  } else {
    p.Currency = "real";
    p.AmountUnits = std::to_string(amount);
    p.BalanceUnits = std::to_string(balance);
  }
  return p;
}

// Runs the checks of a transfer without writing and without looking at the request id. The balance
// in the answer is the one before the transfer: sending 5000 of 5000 chips shows 5000.
base::Result<TransferPreview> Store::PreviewTransfer(std::string_view senderID, const Transfer& t) {
  auto amount = transferAmount(t);
  if (!amount) return std::unexpected(amount.error());
  // Declared outside the lambda so that the code after the read can tell "no such member" from a
  // finished preview.
  std::optional<std::pair<std::string, std::string>> recipient;
  auto read = conn_.With([&](sql::Tx& tx) -> base::Result<TransferPreview> {
    auto found = recipientAccount(tx, t.Recipient);
    if (!found) return std::unexpected(found.error());
    recipient = *found;
    if (!recipient) return TransferPreview{};
    if (recipient->first == senderID) return base::Fail("you cannot transfer chips to yourself");
    auto balance = transferBalance(tx, senderID, t.Currency);
    if (!balance) return std::unexpected(balance.error());
    if (*balance < *amount) return std::unexpected(account::kInsufficientChips);
    return transferResult(t, recipient->second, *amount, *balance);
  });
  // A failed lookup also leaves recipient empty, so read is tested first; otherwise a database
  // error would be taken for a club transfer.
  if (read && !recipient) return previewClubTransfer(senderID, t, *amount);
  return read;
}

base::Result<TransferPreview> Store::TransferChips(std::string_view senderID, const Transfer& t) {
  return transferChips(senderID, t, "");
}

// Shared by members (empty actor) and administrators. Ledger rows, transfer row and audit row are
// written in one transaction, so an error at any step leaves none of them behind.
base::Result<TransferPreview> Store::transferChips(std::string_view senderID, const Transfer& t,
                                                   std::string_view actor) {
  auto amount = transferAmount(t);
  if (!amount) return std::unexpected(amount.error());
  if (t.RequestID.size() < kMinRequestID || t.RequestID.size() > kMaxRequestID) {
    return base::Fail("invalid transfer reference");
  }
  // chip_transfers stores "usdc" where the request says "real". The same value later picks the
  // ledger to post to.
  const std::string stored = t.Currency == "real" ? "usdc" : "play";
  auto done = conn_.Transaction([&](sql::Tx& tx) -> base::Result<TransferPreview> {
    auto found = recipientAccount(tx, t.Recipient);
    if (!found) return std::unexpected(found.error());
    // The result of clubRecipient matters only for its error, for example an unknown name. If it
    // succeeds, the marker error ends this transaction before transferToClub starts.
    if (!*found) {
      auto club = clubRecipient(tx, t);
      if (!club) return std::unexpected(club.error());
      return std::unexpected(kClubDetour);  // rolls this transaction back first
    }
    const auto& [recipientID, recipientName] = **found;
    // Compares ids, not names, so "PLAYER0" is still recognised as Player0.
    if (recipientID == senderID) return base::Fail("you cannot transfer chips to yourself");

    // Identifies the administrator's request for the conflict check, for example "acc_3/real/500".
    // It uses the request's currency word, not the stored one.
    const std::string details = recipientID + "/" + t.Currency + "/" + std::to_string(*amount);
    bool recorded = false;
    if (!actor.empty()) {
      auto r = adminRequest(tx, actor, "transfer_usdc", senderID, t.RequestID, details);
      if (!r) return std::unexpected(r.error());
      recorded = *r;
    }
    bool repeat = false;
    {
      auto row = tx.Row("SELECT recipient, currency, amount FROM chip_transfers WHERE sender = ?1 AND request_id = ?2",
                        senderID, t.RequestID);
      if (row) {
        // For an administrator the audit row and the transfer row must both exist or both be
        // missing. A transfer without its audit row is refused here, and an audit row without its
        // transfer a few lines below.
        if (!actor.empty() && !recorded) return std::unexpected(kAdminRequestConflict);
        // The recipient is compared by id, so a repeat may spell the name in another case.
        if (row->TextView(0) != recipientID || row->TextView(1) != stored || row->Int(2) != *amount) {
          return base::Fail("transfer reference was already used");
        }
        repeat = true;
      } else if (!base::Is(row.error(), kNoRows)) {
        return std::unexpected(row.error());
      } else if (recorded) {
        return std::unexpected(kAdminRequestConflict);
      }
    }
    auto balance = transferBalance(tx, senderID, t.Currency);
    if (!balance) return std::unexpected(balance.error());
    // A repeat leaves before the funds check, so it succeeds even if the sender has since spent
    // the money. It carries the current balance, not the one from the first answer.
    if (repeat) return transferResult(t, recipientName, *amount, *balance);

    auto contributed =
        tx.Int("SELECT count(*) FROM club_transfers WHERE sender = ?1 AND request_id = ?2", senderID, t.RequestID);
    if (!contributed) return std::unexpected(contributed.error());
    if (*contributed > 0) return base::Fail("transfer reference was already used");
    if (*balance < *amount) return std::unexpected(account::kInsufficientChips);

    // Both ledger rows carry the same ref, which ties the two sides of the transfer together.
    const std::string ref = std::string(senderID) + "/" + t.RequestID;
    // Cut to whole seconds, and shared by both ledger rows and the transfer row.
    const std::string at = base::FormatRFC3339(base::Time::Unix(now().UnixSeconds()));
    // The two deltas cancel out, so a transfer neither creates nor destroys money.
    for (auto [account, delta, kind] : {std::tuple<std::string_view, int64_t, std::string_view>{
                                            senderID, -*amount, ledger::kTransferOut},
                                        {recipientID, *amount, ledger::kTransferIn}}) {
      auto posted = stored == "play"
                        ? tx.Run("INSERT INTO ledger(account_id, amount, kind, ref, created_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                                 account, delta, kind, ref, at)
                        : tx.Run("INSERT INTO usdc_ledger(account_id, available_delta, committed_delta, "
                                 "reserved_delta, kind, ref, created_at) VALUES (?1, ?2, 0, 0, ?3, ?4, ?5)",
                                 account, delta, kind, ref, at);
      if (!posted) return std::unexpected(posted.error());
    }
    // Read after posting and only for its error: if the recipient's USDC buckets are still
    // inconsistent with the new money included, the whole transfer rolls back.
    if (auto received = transferBalance(tx, recipientID, t.Currency); !received) {
      return std::unexpected(received.error());
    }
    auto inserted = tx.Run(
        "INSERT INTO chip_transfers(sender, request_id, recipient, currency, amount, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        senderID, t.RequestID, recipientID, stored, *amount, at);
    if (!inserted) return std::unexpected(inserted.error());
    if (!actor.empty()) {
      nlohmann::json audit = {
          {"sender", std::string(senderID)}, {"recipient", recipientID}, {"amountUnits", std::to_string(*amount)}};
      if (auto rec = adminRecord(tx, actor, "transfer_usdc", senderID, t.RequestID, details, audit); !rec) {
        return std::unexpected(rec.error());
      }
    }
    // The balance was read before the ledger rows were posted, so the amount is taken off here.
    return transferResult(t, recipientName, *amount, *balance - *amount);
  });
  if (!done && done.error().SameAs(kClubDetour)) return transferToClub(senderID, t, actor, false);
  return done;
}

// Accepts USDC given as units only; whole dollars and play chips are refused. The amount is
// checked here as well as in transferChips, so that its message arrives as a detail of
// kInvalidDetails.
base::Result<TransferPreview> Store::AdminTransferUSDC(std::string_view actor, std::string_view senderName,
                                                       const Transfer& t) {
  if (actor.size() != 42 || t.RequestID.size() < 16 || t.RequestID.size() > 80 || t.Currency != "real" ||
      t.Amount != 0) {
    return std::unexpected(account::kInvalidDetails);
  }
  if (auto amount = transferAmount(t); !amount) {
    return std::unexpected(base::Detail(account::kInvalidDetails, amount.error().message()));
  }
  auto sender = conn_.With([&](sql::Tx& tx) -> base::Result<std::string> {
    auto row = tx.Row("SELECT id FROM accounts WHERE name = ?1 COLLATE NOCASE", base::TrimSpace(senderName));
    if (!row) {
      if (base::Is(row.error(), kNoRows)) return std::unexpected(account::kNoAccount);
      return std::unexpected(row.error());
    }
    return row->Text(0);
  });
  if (!sender) return std::unexpected(sender.error());
  Transfer admin = t;
  // The prefix keeps an administrator's id apart from the same bare id used by the member, since
  // both are stored under the sender. A member who sends the prefixed id itself meets the same
  // row.
  admin.RequestID = "admin-" + t.RequestID;
  return transferChips(*sender, admin, actor);
}

}  // namespace cardora::store
