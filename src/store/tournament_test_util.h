// Helpers for the tournament tests: a store on a real file with a manual
// clock and ten members, tournament documents and records, and a snapshot of
// every row a tournament save may write.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::store::testing {

inline constexpr std::string_view kTreasury = "0x1111111111111111111111111111111111111111";
inline constexpr std::string_view kTreasury2 = "0x2222222222222222222222222222222222222222";

// A play-money document with the members every tournament has.
inline nlohmann::ordered_json Doc() {
  return nlohmann::ordered_json{{"name", "Test"}, {"kind", "sng"}, {"players", nlohmann::ordered_json::array()}};
}

inline TournamentRecord Record(const std::string& id, const std::string& status, const nlohmann::ordered_json& doc,
                               std::vector<TournamentRegistration> registrations = {}) {
  TournamentRecord r;
  r.ID = id;
  r.Game = "nlhe";
  r.Status = status;
  r.Data = doc.dump();
  r.Registrations = std::move(registrations);
  return r;
}

// Every row a save writes or may change, for "nothing changed" comparisons.
inline std::string TournamentSnapshot(RawDB& raw) {
  return raw.Query(
      "SELECT id, status, revision, data, updated_at FROM sng_records ORDER BY id;"
      "SELECT * FROM sng_registrations ORDER BY 1, 2;"
      "SELECT count(*), coalesce(max(id), 0) FROM sng_money;"
      "SELECT * FROM tournament_numbers ORDER BY 1;"
      "SELECT * FROM tournament_hand_tables ORDER BY 1;"
      "SELECT * FROM weekly_tournament_cancellations ORDER BY 1;"
      "SELECT count(*), coalesce(max(id), 0) FROM ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM usdc_ledger;"
      "SELECT count(*), coalesce(max(id), 0) FROM treasury_club_ledger;"
      "SELECT count(*) FROM admin_actions;");
}

class TournamentFixture : public ::testing::Test {
 protected:
  static constexpr int kMembers = 10;

  void SetUp() override {
    path_ = dir_.File("club.db");
    auto opened = Store::Open(path_, clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDB>(path_);
    AddAccounts(*raw_, kMembers);
  }

  Store& store() { return *store_; }
  RawDB& raw() { return *raw_; }
  base::ManualClock& clock() { return clock_; }
  const std::string& path() const { return path_; }

  // Sets the member's play chips to exactly chips.
  void SetChips(int member, int64_t chips) {
    raw_->Exec(fmt::format("INSERT INTO ledger(account_id, amount, kind, ref, created_at) VALUES ('{0}', {1} - "
                           "(SELECT coalesce(sum(amount), 0) FROM ledger WHERE account_id = '{0}'), 'opening', "
                           "'set-{2}', '2026-01-01T00:00:00Z')",
                           AccountID(member), chips, ++writes_));
  }
  // A deposit of units into the member's available USDC.
  void Fund(int member, int64_t units) { Deposit(*raw_, AccountID(member), units, fmt::format("137:t:{}", ++writes_)); }
  // "available|committed|reserved".
  std::string Buckets(int member) {
    std::string row = raw_->Query(fmt::format(
        "SELECT coalesce(sum(available_delta), 0), coalesce(sum(committed_delta), 0), "
        "coalesce(sum(reserved_delta), 0) FROM usdc_ledger WHERE account_id = '{}'",
        AccountID(member)));
    return row.substr(0, row.size() - 1);
  }

  static nlohmann::ordered_json RealDoc() {
    nlohmann::ordered_json doc = Doc();
    doc["realMoney"] = true;
    doc["treasury"] = std::string(kTreasury);
    return doc;
  }
  static nlohmann::ordered_json Player(int member, int64_t place) {
    return nlohmann::ordered_json{
        {"accountId", AccountID(member)}, {"name", AccountName(member)}, {"bot", false}, {"place", place}};
  }

 private:
  TempDir dir_;
  std::string path_;
  base::ManualClock clock_{base::Time::Date(2026, 12, 1, 12, 0, 0)};
  std::unique_ptr<Store> store_;
  std::unique_ptr<RawDB> raw_;
  int writes_ = 0;
};

}  // namespace cardora::store::testing
