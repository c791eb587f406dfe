// The lobby's shared list against the list built for each request (Views):
// the same bytes for every viewer and id, the shared bytes handed to every
// viewer who is no entrant, a change shown on the next request, the live
// stacks at most maxAge old. A manager on a real file and a manual clock.
#include "tournament/lobby_list.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tournament/registration.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;
using testing::AccountName;
using testing::Member;

class LobbyListTest : public testing::SNGFixture {
 protected:
  void SetUp() override {
    SNGFixture::SetUp();
    auto live = std::make_shared<config::Config>(*manager_->liveConfig());
    live->SNG.Enabled = true;
    live->MTT.Enabled = true;
    live->SNG.MaxRunning = 10;
    manager_->setRuntimeConfig(live);
  }

  // What the route wrote for each request before the list was shared.
  std::string Uncached(const std::string& viewer, const std::string& id = "") {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply.emplace("tournaments", Views(*manager_, viewer, id));
    return base::DumpJSON(reply) + "\n";
  }
  base::Result<void> Register(const std::string& id, int m, bool unregister = false) {
    return RegisterEntry(*manager_, {.TournamentID = id,
                                     .AccountID = AccountID(m),
                                     .AccountName = AccountName(m),
                                     .Unregister = unregister,
                                     .ClientAddress = fmt::format("10.0.0.{}", m + 1)});
  }
  // Whether m shows as registered in id in the list it gets.
  static bool Registered(LobbyList& list, int m, const std::string& id) {
    auto reply = base::ParseOrderedJSON(*list.Reply(AccountID(m), ""));
    EXPECT_TRUE(reply);
    if (!reply) return false;
    for (const auto& t : (*reply)["tournaments"]) {
      if (t["id"] == id) return t["registered"].get<bool>();
    }
    ADD_FAILURE() << id << " is not listed";
    return false;
  }

  // A running single table with an open table (members 0-5), a registering
  // sit-and-go (members 0 and 6), a registering "mtt" (members 6 and 7) and
  // a voided sit-and-go, shown by id only (member 8).
  void Club() {
    Enter(Play("live", 100, {60, 40}), 6);
    Pass();
    ASSERT_EQ(Held("live").Status, kRunning);
    ASSERT_NE(Held("live").Table, nullptr);
    ASSERT_TRUE(testing::PlayHand(*Held("live").Table->sess, *clock_));
    SNGTournament open = Play("open", 100, {100});
    open.CreatedAt = clock_->Now() - 1h;
    Enter(open, 1);
    ASSERT_TRUE(Register("open", 6));
    SNGTournament mtt = Play("mtt", 100, {100});
    mtt.Kind = "mtt";
    mtt.CreatedAt = clock_->Now() - 2h;
    Enter(mtt, 2, 6);
    SNGTournament gone = Play("gone", 100, {100});
    Enter(gone, 1, 8);
    auto held = manager_->lock();
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find("gone")));
  }
};

TEST_F(LobbyListTest, EveryViewerAndIdGetsWhatTheBuilderGives) {
  Club();
  LobbyList list(*manager_);
  // Entrants of a running table, of a registering sit-and-go, of both, of an
  // "mtt", of a voided one shown by id, and a member in none.
  const std::vector<int> viewers = {0, 3, 6, 7, 8, 9};
  const std::vector<std::string> ids = {"", "live", "open", "mtt", "gone", "nowhere"};
  for (int m : viewers) {
    for (const std::string& id : ids) {
      EXPECT_EQ(*list.Reply(AccountID(m), id), Uncached(AccountID(m), id)) << "member " << m << " id " << id;
    }
  }
  EXPECT_EQ(list.Builds(), 1u);
  // The members' own parts are there to see.
  EXPECT_TRUE(Registered(list, 0, "live"));
  EXPECT_TRUE(Registered(list, 6, "mtt"));
  EXPECT_FALSE(Registered(list, 9, "live"));
}

TEST_F(LobbyListTest, ViewersWhoAreNoEntrantShareOneBody) {
  Club();
  LobbyList list(*manager_);
  const auto first = list.Reply(AccountID(9), "");
  EXPECT_EQ(list.Reply(AccountID(9), "").get(), first.get());
  EXPECT_EQ(list.Reply("someone-else", "").get(), first.get());
  EXPECT_EQ(list.Reply(AccountID(9), "live").get(), list.Reply("someone-else", "live").get());
  // An entrant's list is its own.
  EXPECT_NE(list.Reply(AccountID(0), "").get(), first.get());
  EXPECT_EQ(list.Builds(), 1u);
}

TEST_F(LobbyListTest, AChangeShowsOnTheNextRequestAndTheTablesWithinMaxAge) {
  Club();
  LobbyList list(*manager_);
  ASSERT_FALSE(Registered(list, 9, "open"));
  // A registration is saved before its reply: the member's next list has it.
  ASSERT_TRUE(Register("open", 9));
  EXPECT_TRUE(Registered(list, 9, "open"));
  EXPECT_EQ(*list.Reply(AccountID(9), ""), Uncached(AccountID(9)));
  ASSERT_TRUE(Register("open", 9, true));
  EXPECT_FALSE(Registered(list, 9, "open"));
  const uint64_t builds = list.Builds();

  // Unasked, the list is not built; a second on, it is built again.
  clock_->Advance(999ms);
  EXPECT_EQ(list.Builds(), builds);
  (void)list.Reply(AccountID(9), "");
  EXPECT_EQ(list.Builds(), builds);
  clock_->Advance(1ms);
  EXPECT_EQ(*list.Reply(AccountID(9), ""), Uncached(AccountID(9)));
  EXPECT_EQ(list.Builds(), builds + 1);
}

TEST_F(LobbyListTest, ATablesStacksShowOnceTheListIsMaxAgeOld) {
  Club();
  Pass();  // the last hand's checkpoint is stored
  LobbyList list(*manager_, {.maxAge = 1h});
  // A hand at the open table changes no record: the list keeps the stacks
  // it was built with until it is maxAge old.
  const std::string before = *list.Reply(AccountID(9), "live");
  ASSERT_TRUE(testing::PlayHand(*Held("live").Table->sess, *clock_));
  ASSERT_NE(Uncached(AccountID(9), "live"), before) << "the hand moved no chips";
  EXPECT_EQ(*list.Reply(AccountID(9), "live"), before);
  EXPECT_EQ(list.Builds(), 1u);
  clock_->Advance(1h);
  EXPECT_EQ(*list.Reply(AccountID(9), "live"), Uncached(AccountID(9), "live"));
  EXPECT_EQ(list.Builds(), 2u);
}

TEST_F(LobbyListTest, ConcurrencyRegistrationsShowAtOnceWhileOthersRead) {
  Club();
  LobbyList list(*manager_);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // The readers stop however the test ends, a failed assertion included.
  struct Stop {
    std::atomic<bool>& done;
    std::vector<std::thread>& readers;
    ~Stop() {
      done.store(true);
      for (auto& t : readers) t.join();
    }
  } stop{done, readers};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        auto reply = list.Reply(AccountID(r % 2 == 0 ? 9 : 0), r < 2 ? "" : "open");
        EXPECT_TRUE(reply->starts_with("{\"tournaments\":[") && reply->ends_with("]}\n"));
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(Register("open", 9));
    EXPECT_TRUE(Registered(list, 9, "open")) << "round " << round;
    ASSERT_TRUE(Register("open", 9, true));
    EXPECT_FALSE(Registered(list, 9, "open")) << "round " << round;
  }
}

}  // namespace
}  // namespace cardora::tournament
