// Replay storage at start-up and in maintenance: converting legacy replays
// to the compact record (checked lossless), compaction of the file, and the
// periodic retention run. Also the showdown decoder and the replay digest.
//
// Rows are read while the connection is held; decoding, encoding and the
// digests run after it is released.
#include <openssl/evp.h>

#include <charconv>

#include <fmt/format.h>

#include "base/json.h"
#include "history/json_value.h"
#include "store/checkpointer.h"
#include "store/store.h"

namespace cardora::store {

// The ordered JSON type keeps the keys in the order they are assigned here, so reordering these
// lines changes the output text.
nlohmann::ordered_json ToJson(const ReplayStorageReport& report) {
  nlohmann::ordered_json out;
  out["converted"] = report.Converted;
  out["pruned"] = report.Pruned;
  out["beforeBytes"] = report.BeforeBytes;
  out["afterBytes"] = report.AfterBytes;
  return out;
}

namespace {

const base::Error& badDetails() {
  static const base::Error err = base::Error::Fixed("store: malformed showdown details");
  return err;
}

// Appends the strings of a JSON array. A missing or null value counts as an empty list. On failure
// the items before the bad one are already in the output, as with ["a", 5], so the caller must
// discard it.
bool readStrings(const history::JsonValue* v, std::vector<std::string>& out) {
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsArray()) return false;
  for (const auto& item : v->AsArray()) {
    if (item.kind() != history::JsonValue::Kind::kString) return false;
    out.push_back(item.StringText());
  }
  return true;
}

// Fills one seat from a JSON object. Missing or null members keep the seat's defaults, as does a
// null seat, while a member of the wrong type fails the whole seat. Members with other names are
// ignored.
bool readSeat(const history::JsonValue& v, history::ShowdownSeat& seat) {
  using Kind = history::JsonValue::Kind;
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  if (auto* name = v.Find("name"); name != nullptr && !name->IsNull()) {
    if (name->kind() != Kind::kString) return false;
    seat.Name = name->StringText();
  }
  if (auto* folded = v.Find("folded"); folded != nullptr && !folded->IsNull()) {
    if (folded->kind() != Kind::kBool) return false;
    seat.Folded = folded->AsBool();
  }
  if (auto* count = v.Find("holeCount"); count != nullptr && !count->IsNull()) {
    if (count->kind() != Kind::kNumber) return false;
    const std::string& text = count->NumberText();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seat.HoleCount);
    // from_chars stops at the first character it cannot use and still reports success for what
    // came before, so the end position must be checked as well as the error code.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
  }
  return readStrings(v.Find("up"), seat.Up) && readStrings(v.Find("cards"), seat.Cards);
}

}  // namespace

// Accepts two kinds of source, told apart by the first byte. A '{' means stored details as a JSON
// object; anything else, the empty string included, goes to the replay decoder and the details are
// worked out from its frames.
base::Result<history::ShowdownDetails> decodeShowdown(std::string_view source) {
  if (!source.empty() && source.front() == '{') {
    auto parsed = history::ParseJson(source);
    if (!parsed) return std::unexpected(base::Wrap(parsed.error(), "store: showdown details"));
    history::ShowdownDetails details;
    const history::JsonValue& v = *parsed;
    if (auto* showdown = v.Find("showdown"); showdown != nullptr && !showdown->IsNull()) {
      if (showdown->kind() != history::JsonValue::Kind::kBool) return std::unexpected(badDetails());
      details.Showdown = showdown->AsBool();
    }
    if (auto* seats = v.Find("seats"); seats != nullptr && !seats->IsNull()) {
      if (!seats->IsArray()) return std::unexpected(badDetails());
      for (const auto& item : seats->AsArray()) {
        // The seat is added before it is read, so a null entry still takes its place: [null,
        // {...}] gives two seats and the second keeps its index.
        if (!readSeat(item, details.Seats.emplace_back())) return std::unexpected(badDetails());
      }
    }
    return details;
  }
  auto frames = history::DecodeReplay(source);
  if (!frames) return std::unexpected(frames.error());
  return history::DetailsFromReplay(*frames);
}

// SHA-256 over one JSON array of all frames in a canonical form, so two replays that differ just
// in key order get the same digest. An empty span hashes the text "[]".
base::Result<std::array<uint8_t, 32>> replayDigest(std::span<const history::ReplayFrame> frames) {
  std::string list = "[";
  for (size_t i = 0; i < frames.size(); ++i) {
    auto frame = history::ReplayFrameJson(frames[i]);
    if (!frame) return std::unexpected(frame.error());
    if (i > 0) list += ',';
    list += *frame;
  }
  list += ']';
  // Parsed again into generic values: keys sorted, numbers kept as written.
  auto canonical = history::ParseJson(list);
  if (!canonical) return std::unexpected(canonical.error());
  std::string text = history::ToJson(*canonical);
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    return base::Fail("store: sha-256 failed");
  }
  return digest;
}

namespace {

// Owns copies of the columns, because the row is used after the statement and the connection have
// been given up.
struct LegacyRow {
  std::string handID;
  std::string frames;
  int64_t sequence = 0;
  std::string endedAt;
};

// The row pointer refers to an element of the caller's batch, which must stay in place until the
// converted rows are written.
struct ConvertedRow {
  const LegacyRow* row = nullptr;
  std::string payload;
  std::string showdownJson;
};

// Decodes, re-encodes and checks one legacy replay; runs without the
// connection.
base::Result<ConvertedRow> convert(const LegacyRow& row) {
  auto legacy = history::DecodeReplay(row.frames);
  if (!legacy) return std::unexpected(base::Wrap(legacy.error(), fmt::format("replay {}", row.handID)));
  auto payload = history::EncodeReplay(*legacy);
  if (!payload) return std::unexpected(base::Wrap(payload.error(), fmt::format("replay {}", row.handID)));
  // The payload is decoded again and compared by digest with the original. Comparing the stored
  // text would not work, since the two forms are encoded differently.
  auto back = history::DecodeReplay(*payload);
  auto lossless = base::Fail(fmt::format("replay {} failed lossless migration check", row.handID));
  if (!back) return lossless;
  auto want = replayDigest(*legacy);
  auto got = replayDigest(*back);
  // A digest that could not be computed counts as a mismatch, and is tested before either value is
  // read.
  if (!want || !got || *want != *got) return lossless;
  return ConvertedRow{&row, std::move(*payload),
                      base::DumpJSON(history::ToJson(history::DetailsFromReplay(*legacy)))};
}

}  // namespace

// Converts legacy replays in batches of 40, then prunes, and reports sizes before and after. A
// failure returns at once but keeps the batches already written, so a later call carries on with
// what is left.
base::Result<ReplayStorageReport> Store::PrepareReplayStorage(const ReplayRetention& policy,
                                                              const std::function<void(int64_t)>& progress) {
  if (auto valid = policy.check(); !valid) return std::unexpected(valid.error());
  ReplayStorageReport report;
  auto before = conn_.With([&](sql::Tx& tx) -> base::Result<int64_t> {
    // Set after the check above, so a refused policy leaves the previous one in force.
    replayPolicy_ = policy;
    // sum() over no rows is NULL, hence the coalesce to 0 for each table.
    return tx.Int(
        "SELECT coalesce((SELECT sum(length(frames_json)) FROM hand_replays), 0) + "
        "coalesce((SELECT sum(length(payload)) FROM hand_replay_records), 0)");
  });
  if (!before) return std::unexpected(before.error());
  report.BeforeBytes = *before;

  for (;;) {
    std::vector<LegacyRow> batch;
    // No offset is needed because written rows leave hand_replays: 85 rows are read as 40, 40, 5
    // and then none, which ends the loop. The join passes over a replay that has no history
    // record.
    auto read = conn_.With([&](sql::Tx& tx) -> base::Result<void> {
      auto st = tx.Query(
          "SELECT r.hand_id, r.frames_json, h.sequence, h.ended_at FROM hand_replays r "
          "JOIN hand_history_records h ON h.hand_id = r.hand_id ORDER BY h.sequence LIMIT 40");
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto more = st->Step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        batch.push_back({st->Text(0), st->Text(1), st->Int(2), st->Text(3)});
      }
    });
    if (!read) return std::unexpected(read.error());
    if (batch.empty()) break;

    std::vector<ConvertedRow> converted;
    // The loop variable must be a reference to the batch element, since convert stores its
    // address.
    for (const auto& row : batch) {
      auto c = convert(row);
      if (!c) return std::unexpected(c.error());  // nothing of this batch is written
      converted.push_back(std::move(*c));
    }
    // The details, the compact record and the removal of the legacy row belong to one transaction,
    // so a hand's replay is not dropped without its replacement.
    auto written = conn_.Transaction([&](sql::Tx& tx) -> base::Result<void> {
      for (const auto& c : converted) {
        if (auto done = saveShowdown(tx, c.row->handID, c.showdownJson); !done) return done;
        // If a compact record for the hand already exists it is kept, and the legacy row is still
        // deleted below.
        auto inserted = tx.Run(
            "INSERT OR IGNORE INTO hand_replay_records(hand_id, sequence, ended_at, payload) VALUES (?1, ?2, ?3, ?4)",
            c.row->handID, c.row->sequence, c.row->endedAt, sql::Blob{c.payload});
        if (!inserted) return std::unexpected(inserted.error());
        auto removed = tx.Run("DELETE FROM hand_replays WHERE hand_id = ?1", c.row->handID);
        if (!removed) return std::unexpected(removed.error());
      }
      return {};
    });
    if (!written) return std::unexpected(written.error());
    report.Converted += static_cast<int64_t>(batch.size());
    // Reports the running total after the batch is written, not the size of the batch.
    if (progress) progress(report.Converted);
  }

  // Pruning comes after the conversion so that the limits also apply to the replays just
  // converted.
  auto pruned = PruneReplays(now());
  if (!pruned) return std::unexpected(pruned.error());
  report.Pruned = *pruned;
  auto after = conn_.With([](sql::Tx& tx) { return tx.Int("SELECT bytes FROM replay_storage_totals WHERE singleton = 1"); });
  if (!after) return std::unexpected(after.error());
  report.AfterBytes = *after;
  return report;
}

base::Result<bool> Store::ReplayCompactionPending() {
  return conn_.With([](sql::Tx& tx) -> base::Result<bool> {
    auto mode = tx.Int("PRAGMA auto_vacuum");
    if (!mode) return std::unexpected(mode.error());
    // Mode 2 is SQLite's incremental auto-vacuum, in which free pages can be handed back piece by
    // piece. A file in another mode needs compaction once it holds a compact replay.
    if (*mode == 2) return false;
    auto rows = tx.Int("SELECT rows FROM replay_storage_totals WHERE singleton = 1");
    if (!rows) return std::unexpected(rows.error());
    return *rows > 0;
  });
}

base::Result<void> Store::ReclaimReplaySpace() {
  if (!Persistent()) return {};
  // Declared outside the if so that the checkpointer stays paused until the function returns;
  // without a checkpointer the lock is empty.
  std::unique_lock<std::mutex> paused;
  if (checkpointer_) paused = checkpointer_->Pause();
  // The order matters: on an existing file the new auto_vacuum mode takes effect through the
  // VACUUM that follows it, and the last checkpoint empties the log which that VACUUM filled. With
  // is used instead of Transaction because SQLite refuses VACUUM inside a transaction.
  return conn_.With([](sql::Tx& tx) -> base::Result<void> {
    // Each statement is stepped to its end: the checkpoint returns a row.
    for (const char* statement :
         {"PRAGMA wal_checkpoint(TRUNCATE)", "PRAGMA auto_vacuum=INCREMENTAL", "VACUUM", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
      auto done = tx.Run(statement);
      if (!done) return std::unexpected(done.error());
    }
    return {};
  });
}

// Prunes first, so that the pages this frees can be returned in the same run.
base::Result<void> Store::MaintainReplayStorage(base::Time now) {
  if (auto hands = PrunePlayMoneyHands(now); !hands) return std::unexpected(hands.error());
  if (auto replays = PruneReplays(now); !replays) return std::unexpected(replays.error());
  return conn_.With([](sql::Tx& tx) -> base::Result<void> {
    // Returns at most 2048 free pages per call, which bounds the work of one run; the rest wait
    // for the next.
    auto done = tx.Run("PRAGMA incremental_vacuum(2048)");
    if (!done) return std::unexpected(done.error());
    return {};
  });
}

}  // namespace cardora::store
