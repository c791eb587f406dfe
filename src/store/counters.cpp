// Service counters: named whole numbers that stop at the largest signed
// 64-bit value, each operation one statement bounded by the caller's context.
#include "store/store.h"

namespace cardora::store {
namespace {

// The prefix is 13 characters long. The SQL in RecordWebsitePageHit and WebsitePageHits spells it
// out again, the latter with its length, so they must change together.
constexpr std::string_view kPagePrefix = "website_page:";

// n added to a row, stopping at the largest signed 64-bit value: value + n
// past it would turn the value into a real number.
constexpr std::string_view kAdd =
    "INSERT INTO service_counters(name, value) VALUES (?1, ?2) "
    "ON CONFLICT(name) DO UPDATE SET value = CASE WHEN value > 9223372036854775807 - ?2 "
    "THEN 9223372036854775807 ELSE value + ?2 END";

// n must be above 0, because the bound in kAdd is the largest value less n, and a negative n would
// push that past the integer range. A new row starts at n. With a value of 9223372036854775000 and
// n of 5000, the value is above the bound 9223372036854770807, so the row is set to the maximum.
base::Result<void> add(sql::Conn& conn, const Context& ctx, std::string_view name, int64_t n) {
  return conn.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<void> {
    auto done = tx.Run(kAdd, name, n);
    if (!done) return std::unexpected(done.error());
    return {};
  });
}

base::Result<void> increment(sql::Conn& conn, const Context& ctx, std::string_view name) {
  return add(conn, ctx, name, 1);
}

// Accepts 1 to 128 bytes starting with a slash. A query or a fragment is refused rather than cut
// off.
bool validPagePath(std::string_view path) {
  if (path.empty() || path.size() > 128 || path.front() != '/') return false;
  // The length is given because the set holds a NUL; built from the literal alone, the view would
  // end after "?#".
  return path.find_first_of(std::string_view("?#\0\r\n", 5)) == std::string_view::npos;
}

}  // namespace

// The inner select yields NULL when the row is missing, so a counter that was not yet written
// reads as 0.
base::Result<int64_t> Store::counter(const Context& ctx, std::string_view name) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) {
    return tx.Int("SELECT coalesce((SELECT value FROM service_counters WHERE name = ?1), 0)", name);
  });
}

base::Result<void> Store::RecordClientDownloads(const Context& ctx, int64_t n) {
  if (n <= 0) return base::Fail("store: a download count must be above 0");
  return add(conn_, ctx, "client_downloads", n);
}
base::Result<int64_t> Store::ClientDownloads(const Context& ctx) { return counter(ctx, "client_downloads"); }
base::Result<void> Store::RecordWebsiteHit(const Context& ctx) { return increment(conn_, ctx, "website_hits"); }
base::Result<int64_t> Store::WebsiteHits(const Context& ctx) { return counter(ctx, "website_hits"); }

// The since row takes the database's clock here, while the batch form below takes the caller's
// time. Where the update's WHERE is false, the existing row simply stays as it is and the
// statement still succeeds.
base::Result<void> Store::RecordWebsitePageHit(const Context& ctx, std::string_view path) {
  if (!validPagePath(path)) return base::Fail("invalid website page path");
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<void> {
    // One statement: the three rows change together. The since row keeps its
    // first value; nothing grows past the largest signed 64-bit value.
    auto done = tx.Run(
        "INSERT INTO service_counters(name, value) VALUES "
        "('website_hits', 1), ('website_page:' || ?1, 1), "
        "('website_page_views_since', CAST(strftime('%s', 'now') AS INTEGER)) "
        "ON CONFLICT(name) DO UPDATE SET value = value + 1 "
        "WHERE name <> 'website_page_views_since' AND value < 9223372036854775807",
        path);
    if (!done) return std::unexpected(done.error());
    return {};
  });
}

base::Result<void> Store::RecordWebsitePageHits(const Context& ctx, std::span<const WebsitePageCount> counts,
                                                base::Time firstView) {
  // The whole batch is checked and summed before the transaction opens, so a bad entry leaves
  // nothing to undo.
  int64_t total = 0;
  for (const auto& c : counts) {
    if (!validPagePath(c.path)) return base::Fail("invalid website page path");
    if (c.views <= 0) return base::Fail("store: a page count must be above 0");
    // The sum stops where each row does.
    if (__builtin_add_overflow(total, c.views, &total)) total = INT64_MAX;
  }
  // Without this return an empty batch would still create a total of 0 and a since row.
  if (counts.empty()) return {};
  return conn_.TransactionContext(ctx, [&](sql::Tx& tx) -> base::Result<void> {
    if (auto done = tx.Run(kAdd, std::string_view("website_hits"), total); !done) return std::unexpected(done.error());
    // A path listed twice is added twice, which agrees with the total.
    for (const auto& c : counts) {
      if (auto done = tx.Run(kAdd, std::string(kPagePrefix) + c.path, c.views); !done) {
        return std::unexpected(done.error());
      }
    }
    // The first time stored stays, even if a later batch brings an earlier one.
    auto since = tx.Run(
        "INSERT INTO service_counters(name, value) VALUES ('website_page_views_since', ?1) "
        "ON CONFLICT(name) DO NOTHING",
        firstView.UnixSeconds());
    if (!since) return std::unexpected(since.error());
    return {};
  });
}

// Without a since row, Since keeps its default value.
base::Result<store::WebsitePageHits> Store::WebsitePageHits(const Context& ctx) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) -> base::Result<store::WebsitePageHits> {
    store::WebsitePageHits hits;
    // An exact prefix test: LIKE would read "_" as any character and ignore case.
    auto st = tx.Query(
        "SELECT name, value FROM service_counters WHERE substr(name, 1, 13) = 'website_page:' "
        "OR name = 'website_page_views_since'");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::string name = st->Text(0);
      if (name == "website_page_views_since") {
        hits.Since = base::Time::Unix(st->Int(1));
      } else {
        // The query admits just two kinds of name, so this one begins with the prefix, and cutting
        // it off leaves the path as the key.
        hits.Pages[name.substr(kPagePrefix.size())] = st->Int(1);
      }
    }
    return hits;
  });
}

// Counts the account rows themselves, so no counter has to be kept in step with them.
base::Result<int64_t> Store::AccountCount(const Context& ctx) {
  return conn_.WithContext(ctx, [&](sql::Tx& tx) { return tx.Int("SELECT count(*) FROM accounts"); });
}

}  // namespace cardora::store
