// The club ledger's primitives: one entry, and a treasury's sums with the
// guarantee exposure of its registering real-money tournaments.
#include <array>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "store/doc_scan.h"
#include "store/guarantee_exposure.h"
#include "store/store.h"

namespace cardora::store {
namespace {

// An integer member of a tournament document: 0 when absent or null.
base::Result<int64_t> docInt(const nlohmann::json& doc, std::string_view key) {
  // Null counts as absent, so both read as 0. Anything else that is not an integer fails,
  // including a float such as 5.0 or a quoted number.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return int64_t{0};
  if (it->is_number_integer()) {
    // The library holds a non-negative integer as unsigned, so a value such as 9223372036854775808
    // still passes is_number_integer. Without this test the get below would turn it into a
    // negative number.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) {
      return base::Fail("store: tournament document: " + std::string(key) + " out of range");
    }
    return it->get<int64_t>();
  }
  return base::Fail("store: tournament document: " + std::string(key) + " is not an integer");
}

// The same read of a member's raw text as ScanMembers found it (empty when
// absent). The scan admits no exponent and at most 18 characters, so an
// integer always fits.
base::Result<int64_t> rawInt(std::string_view raw, std::string_view key) {
  if (raw.empty() || raw == "null") return int64_t{0};
  // The first character tells a number from a string, a boolean, an object or an array. Text with
  // a point is refused even when its value is whole, as docInt refuses 5.0. The end check then
  // demands that from_chars used up the whole text.
  const bool number = raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9');
  int64_t v = 0;
  if (number && raw.find('.') == std::string_view::npos) {
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
    if (ec == std::errc() && end == raw.data() + raw.size()) return v;
  }
  return base::Fail("store: tournament document: " + std::string(key) + " is not an integer");
}

// The exposure of one guaranteed tournament still registering: the
// guarantee, less what the minimum field's entries already cover.
int64_t exposure(int64_t guarantee, int64_t minimum, int64_t entry) {
  // A negative guarantee counts as 0. With no minimum field or no entry price nothing is covered,
  // so the full guarantee stays exposed.
  const int64_t gtd = std::max<int64_t>(0, guarantee);
  if (minimum <= 0 || entry <= 0) return gtd;
  // Dividing first avoids a product that might overflow. With a guarantee of 1000 and an entry of
  // 300 the quotient is 3: a minimum of 4 covers everything and gives 0, while a minimum of 3
  // leaves 1000 - 900 = 100.
  if (minimum > gtd / entry) return 0;
  return gtd - minimum * entry;  // minimum * entry <= gtd: no overflow
}

// The order matters: quickExposure reads the scanned members by their index in this list.
constexpr std::array<std::string_view, 5> kExposureMembers = {"realMoney", "treasury", "guarantee", "minPlayers",
                                                               "config"};
constexpr std::array<std::string_view, 1> kEntryMember = {"Entry"};

// nullopt when the scan cannot vouch for the document.
std::optional<base::Result<int64_t>> quickExposure(std::string_view doc, std::string_view treasury) {
  std::array<std::string_view, kExposureMembers.size()> m;
  if (!ScanMembers(doc, kExposureMembers, m)) return std::nullopt;
  if (m[0] != "true") return int64_t{0};
  const std::string_view tr = m[1];
  if (tr.size() < 2 || tr.front() != '"') return int64_t{0};
  // An escaped name would have to be decoded before it could be compared, so the full parser
  // decides.
  if (tr.find('\\') != std::string_view::npos) return std::nullopt;
  // The raw text still carries its quotes, which are cut off here.
  if (tr.substr(1, tr.size() - 2) != treasury) return int64_t{0};
  auto guarantee = rawInt(m[2], "guarantee");
  if (!guarantee) return guarantee;
  auto minimum = rawInt(m[3], "minPlayers");
  if (!minimum) return minimum;
  int64_t entry = 0;
  // A config that is absent or not an object leaves the entry at 0, which makes exposure return
  // the full guarantee.
  if (!m[4].empty() && m[4].front() == '{') {
    std::array<std::string_view, 1> e;
    if (!ScanMembers(m[4], kEntryMember, e)) return std::nullopt;
    auto read = rawInt(e[0], "Entry");
    if (!read) return read;
    entry = *read;
  }
  return exposure(*guarantee, *minimum, entry);
}

}  // namespace

base::Result<int64_t> GuaranteeExposureParsed(std::string_view text, std::string_view treasury) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line turns into an error.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return base::Fail("store: unreadable tournament document");
  auto real = doc.find("realMoney");
  if (real == doc.end() || !real->is_boolean() || !real->get<bool>()) return int64_t{0};
  auto tr = doc.find("treasury");
  if (tr == doc.end() || !tr->is_string() || tr->get_ref<const std::string&>() != treasury) return int64_t{0};
  auto guarantee = docInt(doc, "guarantee");
  if (!guarantee) return guarantee;
  auto minimum = docInt(doc, "minPlayers");
  if (!minimum) return minimum;
  int64_t entry = 0;
  if (auto config = doc.find("config"); config != doc.end() && config->is_object()) {
    auto e = docInt(*config, "Entry");
    if (!e) return e;
    entry = *e;
  }
  return exposure(*guarantee, *minimum, entry);
}

base::Result<int64_t> GuaranteeExposure(std::string_view doc, std::string_view treasury) {
  // An error from the quick path is an answer too: the optional then holds a failed Result, which
  // is returned. The full parse runs just for nullopt.
  if (auto quick = quickExposure(doc, treasury)) return std::move(*quick);
  return GuaranteeExposureParsed(doc, treasury);
}

// The sums are written as decimal strings, so a reader that holds JSON numbers as doubles loses no
// digits above 2^53. The ordered type keeps the members in the order they are set.
nlohmann::ordered_json ToJson(const ClubFunds& funds) {
  nlohmann::ordered_json j;
  j["available"] = std::to_string(funds.Available);
  j["committed"] = std::to_string(funds.Committed);
  j["reserved"] = std::to_string(funds.Reserved);
  j["guarantees"] = std::to_string(funds.Guarantees);
  return j;
}

// Adds one row of signed changes inside the caller's transaction, so the entry stands or falls
// with the caller's other writes. Balances are not stored or checked here; clubFunds gets them by
// summing the rows.
base::Result<void> Store::clubEntry(sql::Tx& tx, std::string_view treasury, std::string_view kind,
                                    std::string_view ref, std::string_view actor, int64_t availableDelta,
                                    int64_t committedDelta, int64_t reservedDelta) {
  auto inserted = tx.Run(
      "INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, reserved_delta, kind, ref, "
      "actor, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      treasury, availableDelta, committedDelta, reservedDelta, kind, ref, actor, base::FormatRFC3339Nano(now()));
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

base::Result<ClubFunds> Store::clubFunds(sql::Tx& tx, std::string_view treasury) {
  // Inside a Store member the bare name ClubFunds finds the method, so the type needs its
  // namespace.
  store::ClubFunds funds;
  // SUM over no rows is NULL, so COALESCE makes a treasury without entries read as three zeros.
  auto sums = tx.Row(
      "SELECT COALESCE(SUM(available_delta), 0), COALESCE(SUM(committed_delta), 0), "
      "COALESCE(SUM(reserved_delta), 0) FROM treasury_club_ledger WHERE treasury = ?1",
      treasury);
  if (!sums) return std::unexpected(sums.error());
  funds.Available = sums->Int(0);
  funds.Committed = sums->Int(1);
  funds.Reserved = sums->Int(2);

  // The query does not filter by treasury. GuaranteeExposure gives 0 for other treasuries and for
  // play that is not for real money.
  auto docs = tx.Query("SELECT data FROM sng_records WHERE status = 'Registering'");
  if (!docs) return std::unexpected(docs.error());
  while (true) {
    auto more = docs->Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto exposed = GuaranteeExposure(docs->TextView(0), treasury);
    // One document that cannot be read fails the whole call, rather than leaving the guarantees
    // too low.
    if (!exposed) return std::unexpected(exposed.error());
    if (__builtin_add_overflow(funds.Guarantees, *exposed, &funds.Guarantees)) {
      return base::Fail("store: club guarantees overflow");
    }
  }
  return funds;
}

base::Result<ClubFunds> Store::ClubFunds(std::string_view treasury) {
  // The treasury inside a document is compared byte for byte with this lower-case form. One
  // transaction covers both reads, so the sums and the guarantees belong to the same state.
  const std::string lower = base::ToLowerASCII(treasury);
  return conn_.Transaction([&](sql::Tx& tx) { return clubFunds(tx, lower); });
}

}  // namespace cardora::store
