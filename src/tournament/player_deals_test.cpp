// Player deals: the weighted split on records, and the negotiation on a real
// single-table sit-and-go (a real session stepped at a manual clock, a real
// database file): wishes, the opening at a hand boundary, every refusal of a
// request, the bots' part, the timeout and a unanimous deal paid once.
#include "tournament/player_deals.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "base/random.h"
#include "base/sha256.h"
#include "harness/session.h"
#include "tournament/deals.h"
#include "tournament/names.h"
#include "tournament/registration.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;
using testing::AccountName;

// ---- The weighted split on records ----

// A record whose pool is exactly `pool` among unplaced players with these
// (entrant id, stack) pairs.
SNGTournament SplitRecord(int64_t pool, const std::vector<std::pair<std::string, int64_t>>& stacks) {
  SNGTournament t;
  t.Guarantee = pool;
  for (const auto& [entrant, stack] : stacks) {
    SNGPlayer p;
    p.EntrantID = entrant;
    p.Name = "N" + entrant;
    p.AccountID = "a" + entrant;
    p.Stack = stack;
    t.Players.push_back(p);
  }
  return t;
}

TEST(WeightedDeal, ZeroSplitsEquallyWhateverTheStacks) {
  for (const auto& stacks : std::vector<std::vector<std::pair<std::string, int64_t>>>{
           {{"a", 5000}, {"b", 3000}, {"c", 1000}},
           {{"a", 1}, {"b", 1}, {"c", 8998}},
           {{"a", 9000000}, {"b", 2}, {"c", 1}}}) {
    auto split = WeightedDeal(SplitRecord(900, stacks), 0);
    ASSERT_TRUE(split) << split.error();
    ASSERT_EQ(split->Rows.size(), 3u);
    for (const auto& row : split->Rows) EXPECT_EQ(row.Amount, 300) << row.Name;
  }
}

TEST(WeightedDeal, TwentyIsTheChipEquitySplit) {
  for (const auto& t : {SplitRecord(1000, {{"c", 1000}, {"a", 3000}, {"b", 2000}}),
                        SplitRecord(1001, {{"y", 500}, {"x", 500}}),
                        SplitRecord(123456789, {{"p", 17}, {"q", 4}, {"r", 4}, {"s", 9999}})}) {
    auto weighted = WeightedDeal(t, 20);
    auto equity = ChipEquity(t);
    ASSERT_TRUE(weighted && equity);
    EXPECT_EQ(weighted->Pool, equity->Pool);
    ASSERT_EQ(weighted->Rows.size(), equity->Rows.size());
    for (size_t k = 0; k < equity->Rows.size(); ++k) {
      EXPECT_EQ(weighted->Rows[k].Player, equity->Rows[k].Player);
      EXPECT_EQ(weighted->Rows[k].Amount, equity->Rows[k].Amount);
    }
  }
}

// Expected amounts from tools/deal_weighting_cases.py (exact fractions).
TEST(WeightedDeal, MatchesAnIndependentComputation) {
  struct Row {
    std::string entrant;
    int64_t value;  // the stack, or the expected amount
  };
  struct Case {
    int64_t pool;
    int64_t weighting;
    std::vector<Row> stacks;
    std::vector<Row> expected;  // in the split's order
  };
  const std::vector<Case> cases = {
      // clang-format off
      {1000LL, 40, {{"a", 3000}, {"b", 2000}, {"c", 1000}}, {{"a", 643}, {"b", 286}, {"c", 71}}},
      {1000LL, 60, {{"a", 3000}, {"b", 2000}, {"c", 1000}}, {{"a", 750}, {"b", 222}, {"c", 28}}},
      {600LL, 40, {{"e0", 4500}, {"e1", 3000}, {"e2", 1500}}, {{"e0", 386}, {"e1", 171}, {"e2", 43}}},
      {600LL, 60, {{"e0", 4500}, {"e1", 3000}, {"e2", 1500}}, {{"e0", 450}, {"e1", 133}, {"e2", 17}}},
      {900LL, 40, {{"x", 5000}, {"y", 2500}, {"z", 1500}}, {{"x", 672}, {"y", 168}, {"z", 60}}},
      {900LL, 60, {{"x", 5000}, {"y", 2500}, {"z", 1500}}, {{"x", 781}, {"y", 98}, {"z", 21}}},
      {777LL, 40, {{"p", 7}, {"q", 7}, {"r", 3}, {"s", 1}}, {{"p", 353}, {"q", 352}, {"r", 65}, {"s", 7}}},
      {100000001LL, 60, {{"m1", 123457}, {"m2", 98765}, {"m3", 5555}, {"m4", 1}}, {{"m1", 66133990}, {"m2", 33859986}, {"m3", 6025}, {"m4", 0}}},
      {2400000000LL, 40, {{"u1", 13500}, {"u2", 9000}, {"u3", 4500}, {"u4", 4500}, {"u5", 1}}, {{"u1", 1439999995}, {"u2", 639999998}, {"u3", 160000000}, {"u4", 159999999}, {"u5", 8}}},
      {9LL, 10, {{"h", 3}, {"i", 2}, {"j", 1}}, {{"h", 4}, {"i", 3}, {"j", 2}}},
      {12345LL, 30, {{"k1", 900}, {"k2", 850}, {"k3", 20}}, {{"k1", 6426}, {"k2", 5898}, {"k3", 21}}},
      {1001LL, 50, {{"w1", 400}, {"w2", 300}, {"w3", 200}, {"w4", 100}}, {{"w1", 591}, {"w2", 288}, {"w3", 104}, {"w4", 18}}},
      {4611686018427400249LL, 60, {{"g1", 10000}, {"g2", 3333}, {"g3", 2}, {"g4", 2}}, {{"g1", 4447030588263882073}, {"g2", 164655430092365686}, {"g3", 35576245}, {"g4", 35576245}}},
      // clang-format on
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, int64_t>> stacks;
    for (const auto& s : c.stacks) stacks.emplace_back(s.entrant, s.value);
    const SNGTournament t = SplitRecord(c.pool, stacks);
    auto split = WeightedDeal(t, c.weighting);
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(split->Pool, c.pool);
    ASSERT_EQ(split->Rows.size(), c.expected.size());
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_EQ(t.Players[split->Rows[k].Player].EntrantID, c.expected[k].entrant) << c.pool << "/" << k;
      EXPECT_EQ(split->Rows[k].Amount, c.expected[k].value) << c.pool << " w" << c.weighting << " row " << k;
    }
  }
}

TEST(WeightedDeal, OutsideZeroToSixtyIsRefused) {
  const SNGTournament t = SplitRecord(900, {{"a", 2}, {"b", 1}});
  for (int64_t w : {-1, 61, -20, 1000}) EXPECT_TRUE(base::Is(WeightedDeal(t, w).error(), kInvalidDealWeighting)) << w;
  for (int64_t w : {0, 1, 59, 60}) EXPECT_TRUE(WeightedDeal(t, w)) << w;
  // The split's own refusal comes first.
  EXPECT_TRUE(base::Is(WeightedDeal(SplitRecord(900, {{"a", 0}}), 61).error(), kNoSettledPrizePool));
}

// Random fields and pools up to real-money sizes near 2^62: every weighting
// pays out the pool exactly, in the chip-equity order, never a negative
// share, and a larger stack never takes less than a smaller one by more
// than the unit a leftover moves.
TEST(WeightedDeal, RowsAlwaysSumToThePool) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 400; ++round) {
    const int n = 2 + static_cast<int>(rng() % 8);
    std::vector<std::pair<std::string, int64_t>> stacks;
    for (int k = 0; k < n; ++k) {
      const int64_t stack = round % 3 == 0 ? 1 + static_cast<int64_t>(rng() % 5)
                                           : 1 + static_cast<int64_t>(rng() % 2'000'000);
      stacks.emplace_back(fmt::format("e{:02}", rng() % 50), stack);
    }
    const int64_t pool = round % 2 == 0 ? (int64_t{1} << 62) + static_cast<int64_t>(rng() % 1'000'000'007)
                                        : static_cast<int64_t>(rng() % 100'000);
    const SNGTournament t = SplitRecord(pool, stacks);
    auto equity = ChipEquity(t);
    ASSERT_TRUE(equity);
    for (int64_t w = 0; w <= 60; ++w) {
      auto split = WeightedDeal(t, w);
      ASSERT_TRUE(split) << split.error();
      __int128 sum = 0;
      ASSERT_EQ(split->Rows.size(), equity->Rows.size());
      for (size_t k = 0; k < split->Rows.size(); ++k) {
        const TournamentEquity& row = split->Rows[k];
        EXPECT_EQ(row.Player, equity->Rows[k].Player);
        EXPECT_GE(row.Amount, 0);
        if (k > 0) {
          EXPECT_GE(split->Rows[k - 1].Amount + 1, row.Amount);
        }
        sum += row.Amount;
      }
      ASSERT_TRUE(sum == pool) << "round " << round << " w" << w;
      if (w == 0) {
        const auto [lo, hi] = std::minmax_element(split->Rows.begin(), split->Rows.end(),
                                                  [](const auto& a, const auto& b) { return a.Amount < b.Amount; });
        EXPECT_LE(hi->Amount - lo->Amount, 1);
      }
    }
  }
}

TEST(DealRecords, FingerprintVoterKeysAndChatCut) {
  TournamentDealRequest r{"t<1>", "S", "chat", std::string(64, 'a'), "hi & bye", 3, 2, -5, true};
  EXPECT_EQ(DealRequestFingerprint(r),
            base::Sha256Hex(R"({"ID":"t\u003c1\u003e","Session":"S","Action":"chat","RequestKey":")" +
                            std::string(64, 'a') +
                            R"(","Text":"hi \u0026 bye","Epoch":3,"Proposal":2,"Delta":-5,"Wish":true})"));
  TournamentDealRequest other = r;
  other.Wish = false;
  EXPECT_NE(DealRequestFingerprint(other), DealRequestFingerprint(r));

  SNGPlayer human;
  human.AccountID = "acc1";
  human.EntrantID = "E1";
  SNGPlayer bot = human;
  bot.Bot = true;
  bot.AccountID.clear();
  EXPECT_EQ(DealVoterKey(human), "acc1");
  EXPECT_EQ(DealVoterKey(bot), "bot:E1");

  TournamentNegotiation n;
  const base::Time at = base::Time::UnixMilli(1000);
  for (int i = 0; i < 101; ++i) AppendDealChat(n, "x", fmt::format("line {}", i), at);
  ASSERT_EQ(n.Chat.size(), 100u);
  EXPECT_EQ(n.Chat.front().Text, "line 1");
  EXPECT_EQ(n.Chat.back().Text, "line 100");
  EXPECT_EQ(n.Chat.back().At, 1000);
}

TEST(DealRecords, BotWishesFollowTheHumans) {
  SNGTournament t;
  for (int i = 0; i < 4; ++i) {
    SNGPlayer p;
    p.Name = fmt::format("P{}", i);
    p.Bot = i >= 2;
    t.Players.push_back(p);
  }
  t.Players[3].Place = 4;  // a placed bot is left alone
  EXPECT_TRUE(SyncBotDealWishes(t).empty());
  t.Players[1].DealWish = true;
  EXPECT_EQ(SyncBotDealWishes(t), std::vector<std::string>{"P2"});
  EXPECT_TRUE(t.Players[2].DealWish);
  EXPECT_FALSE(t.Players[3].DealWish);
  t.Players[1].DealWish = false;
  EXPECT_EQ(SyncBotDealWishes(t), std::vector<std::string>{"P2"});
  EXPECT_FALSE(t.Players[2].DealWish);
}

// ---- The negotiation on a real table ----

// A six-max play-money sit-and-go (entry 100, 60/40: pool 600) whose
// players are members or bots seat by seat; the placed ones went out 4th
// to 6th unpaid, the others play on at their stacks.
class PlayerDealTest : public testing::SNGFixture {
 protected:
  struct Seat {
    int64_t stack;
    int64_t place = 0;
    bool bot = false;
  };
  void Build(const std::string& id, const std::vector<Seat>& seats) {
    SNGTournament t = Play(id, 100, {60, 40});
    std::vector<store::TournamentMoney> rows;
    for (size_t i = 0; i < seats.size(); ++i) {
      SNGPlayer p = seats[i].bot ? testing::BotEntrant(IssueBot(), 100) : testing::Member(static_cast<int>(i), 100);
      p.EntrantID = fmt::format("e{}", i);
      t.Players.push_back(p);
      rows.push_back({p.AccountID, -100, seats[i].bot ? "sng_bot_entry" : "sng_entry"});
    }
    ASSERT_TRUE(Save(t, rows));
    t = Held(id);
    t.Status = std::string(kRunning);
    t.StartsAt = clock_->Now();
    for (size_t i = 0; i < seats.size(); ++i) {
      SNGPlayer& p = t.Players[i];
      p.Seat = static_cast<int64_t>(i);
      p.Stack = seats[i].stack;
      p.Place = seats[i].place;
      p.StartAck = true;
      t.Snapshot.Stacks.push_back(seats[i].stack);
      t.Snapshot.Banks.push_back(30000);
    }
    t.Snapshot.HandNumber = 7;
    ASSERT_TRUE(Save(t));
    auto lock = manager_->lock();
    auto arrivals = tables_->lockArrivals();
    auto opened = manager_->openTable(*manager_->find(id));
    ASSERT_TRUE(opened) << opened.error();
  }
  // Three members at 4500, 3000 and 1500 (member 0 leads); members 3-5 out.
  void BuildHumans(const std::string& id) {
    Build(id, {{4500}, {3000}, {1500}, {0, 4}, {0, 5}, {0, 6}});
  }
  // A request of member m on tournament id with the negotiation and epoch
  // it shows now and a fresh key.
  TournamentDealRequest Req(const std::string& id, std::string action) {
    const SNGTournament t = Held(id);
    TournamentDealRequest r;
    r.ID = id;
    r.Session = t.Negotiation ? t.Negotiation->ID : "";
    r.Action = std::move(action);
    r.RequestKey = base::RandomHex(32);
    r.Epoch = t.DealEpoch;
    r.Proposal = t.Negotiation ? t.Negotiation->Proposal : 0;
    return r;
  }
  base::Result<void> Send(int m, const TournamentDealRequest& r) {
    return SubmitPlayerDealRequest(*manager_, AccountID(m), clock_->Now(), r);
  }
  base::Result<void> Do(int m, const std::string& id, const std::string& action, int64_t delta = 0) {
    TournamentDealRequest r = Req(id, action);
    r.Delta = delta;
    r.Wish = true;
    return Send(m, r);
  }
  base::Result<void> Wish(int m, const std::string& id, bool wish = true) {
    TournamentDealRequest r = Req(id, "wish");
    r.Wish = wish;
    return Send(m, r);
  }
  nlohmann::ordered_json View(int m, const std::string& table) {
    return nlohmann::ordered_json::parse(ReadPlayerDealView(*manager_, AccountID(m), table, clock_->Now()));
  }
  std::vector<std::string> Log(const std::string& id) { return TableOf(id)->sess->LogLines(); }
  bool Logged(const std::string& id, const std::string& line) {
    const auto lines = Log(id);
    return std::find(lines.begin(), lines.end(), "Dealer: " + line) != lines.end();
  }
  // Every member at the table wishes, and the pass opens the negotiation.
  void Open(const std::string& id, std::initializer_list<int> members) {
    for (int m : members) ASSERT_TRUE(Wish(m, id)) << m;
    Pass();
    ASSERT_TRUE(Held(id).Negotiation) << "no negotiation opened";
  }
  // Finishes the running hand with every member checking or folding (no
  // chips can leave a member, so nobody busts), until its save is owed.
  bool FoldOut(harness::Session& s) {
    for (int i = 0; i < 4000; ++i) {
      const hand::Hand* h = s.Table().Hand();
      if (h == nullptr || h->Complete()) {
        if (h == nullptr && s.TournamentSnapshot().AwaitingSave) return true;
        if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
        continue;
      }
      auto d = h->Next();
      if (!d || !d->Bet || s.IsBot(d->Seat)) {
        if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
        continue;
      }
      if (auto r = s.Act(d->Seat, {.Name = d->Bet->CanCheck ? "check" : "fold"}); !r) {
        ADD_FAILURE() << r.error();
        return false;
      }
    }
    return false;
  }
  bool StartHand(harness::Session& s) {
    for (int i = 0; i < 400 && s.Table().Hand() == nullptr; ++i) {
      if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
    }
    return s.Table().Hand() != nullptr;
  }
};

TEST_F(PlayerDealTest, WishesOpenANegotiationAndRequestsAreCheckedInOrder) {
  BuildHumans("pd");
  const std::string table = TableOf("pd")->id;
  // A repeated wish saves nothing, so its key stays free.
  ASSERT_TRUE(Wish(0, "pd"));
  EXPECT_TRUE(Logged("pd", AccountName(0) + " is wishing to make a deal. (1/3)"));
  const int64_t revision = Held("pd").Revision;
  TournamentDealRequest again = Req("pd", "wish");
  again.Wish = true;
  ASSERT_TRUE(Send(0, again));
  EXPECT_EQ(Held("pd").Revision, revision);
  again.Wish = false;
  ASSERT_TRUE(Send(0, again));  // the same key, now with a change
  EXPECT_FALSE(Held("pd").Players[0].DealWish);
  EXPECT_TRUE(Logged("pd", AccountName(0) + " is no longer wishing to make a deal. (0/3)"));
  // The same key and body again: success, nothing more; another body: refused.
  const int64_t after = Held("pd").Revision;
  ASSERT_TRUE(Send(0, again));
  EXPECT_EQ(Held("pd").Revision, after);
  again.Wish = true;
  EXPECT_TRUE(base::Is(Send(0, again).error(), kDealRequestChanged));

  // Refusals before any negotiation.
  TournamentDealRequest nowhere = Req("pd", "wish");
  nowhere.ID = "nowhere";
  EXPECT_TRUE(base::Is(Send(0, nowhere).error(), kTournamentNotFound));
  EXPECT_TRUE(base::Is(Do(3, "pd", "wish").error(), kDealRemainingPlayersOnly));  // placed
  EXPECT_TRUE(base::Is(Do(7, "pd", "wish").error(), kDealRemainingPlayersOnly));  // never entered
  TournamentDealRequest stale = Req("pd", "wish");
  stale.Epoch = 1;
  EXPECT_TRUE(base::Is(Send(0, stale).error(), kDealNegotiationChanged));
  EXPECT_TRUE(base::Is(Do(0, "pd", "chat").error(), kDealNegotiationExpired));
  EXPECT_TRUE(base::Is(Do(0, "pd", "dance").error(), kDealNegotiationExpired));

  // Everyone wishes: the table stops dealing and the pass opens the deal.
  Open("pd", {0, 1, 2});
  SNGTournament t = Held("pd");
  ASSERT_TRUE(t.Negotiation);
  const TournamentNegotiation& n = *t.Negotiation;
  EXPECT_EQ(n.ID.size(), 26u);
  EXPECT_EQ(n.Leader, AccountID(0));
  EXPECT_EQ(n.Until, clock_->Now() + 120s);
  EXPECT_EQ(n.Draft, 20);
  EXPECT_EQ(n.Proposed, 20);
  EXPECT_EQ(n.Proposal, 0);
  ASSERT_EQ(n.Chat.size(), 1u);
  EXPECT_EQ(n.Chat[0].Text, kDealOpeningChat);
  EXPECT_TRUE(t.AdminPaused);
  EXPECT_EQ(t.AdminPausedAt, clock_->Now());
  EXPECT_TRUE(TableOf("pd")->sess->View(-1).TournamentPaused);
  EXPECT_EQ(Log("pd").back(), "Dealer: " + std::string(kDealOpeningAnnouncement));
  // The administrator cannot pause over it; wishes are closed.
  {
    auto lock = manager_->lock();
    auto paused = manager_->adminPause(*manager_->find("pd"),
                                       {"0xadmin", std::string(64, 'p'), "pause", "", clock_->Now()}, true,
                                       clock_->Now());
    EXPECT_TRUE(base::Is(paused.error(), kPlayerDealNegotiating));
  }
  EXPECT_TRUE(base::Is(Wish(1, "pd", false).error(), kDealAlreadyPaused));

  // The draft: only the leader, steps of -20..20 but not 0, held in 0..60.
  struct Adjust {
    int m;
    int64_t delta;
    bool ok;
    int64_t draft;
  };
  for (const Adjust& a : std::vector<Adjust>{{1, 5, false, 20},
                                             {0, 25, false, 20},
                                             {0, 0, false, 20},
                                             {0, -21, false, 20},
                                             {0, 20, true, 40},
                                             {0, 15, true, 55},
                                             {0, 20, true, 60},
                                             {0, -20, true, 40},
                                             {0, -20, true, 20},
                                             {0, -15, true, 5},
                                             {0, -20, true, 0},
                                             {0, 20, true, 20}}) {
    auto r = Do(a.m, "pd", "adjust", a.delta);
    EXPECT_EQ(r.has_value(), a.ok) << a.m << " " << a.delta;
    if (!a.ok) {
      EXPECT_TRUE(base::Is(r.error(), kDealOnlyLeaderAdjusts));
    }
    EXPECT_EQ(Held("pd").Negotiation->Draft, a.draft) << a.delta;
  }

  // Another negotiation id, and the expiry.
  TournamentDealRequest wrongSession = Req("pd", "chat");
  wrongSession.Session = "ELSEWHERE";
  wrongSession.Text = "hello";
  EXPECT_TRUE(base::Is(Send(1, wrongSession).error(), kDealNegotiationExpired));
  EXPECT_TRUE(base::Is(Do(0, "pd", "dance").error(), kInvalidDealAction));

  // Proposals and votes.
  EXPECT_TRUE(base::Is(Do(1, "pd", "propose").error(), kDealOnlyLeaderProposes));
  ASSERT_TRUE(Do(0, "pd", "adjust", 20));
  ASSERT_TRUE(Do(0, "pd", "propose"));
  EXPECT_TRUE(Logged("pd", AccountName(0) + " has proposed a deal, vote now."));
  EXPECT_TRUE(base::Is(Do(0, "pd", "adjust", 5).error(), kDealOnlyLeaderAdjusts));
  EXPECT_TRUE(base::Is(Do(0, "pd", "propose").error(), kDealOnlyLeaderProposes));
  ASSERT_TRUE(Do(1, "pd", "accept"));
  EXPECT_TRUE(base::Is(Do(1, "pd", "reject").error(), kDealAlreadyVoted));
  ASSERT_TRUE(Do(2, "pd", "reject"));
  EXPECT_TRUE(Logged("pd", "The vote failed 1/3."));
  EXPECT_EQ(Held("pd").Negotiation->Chat.back().Text, "The vote failed 1/3.");
  EXPECT_TRUE(base::Is(Do(0, "pd", "accept").error(), kDealProposalClosed));
  ASSERT_TRUE(Do(0, "pd", "propose"));  // 2
  ASSERT_TRUE(Do(1, "pd", "reject"));
  ASSERT_TRUE(Do(0, "pd", "propose"));  // 3
  t = Held("pd");
  EXPECT_EQ(t.Negotiation->Proposal, 3);
  EXPECT_TRUE(t.Negotiation->Votes.empty());
  EXPECT_EQ(t.Negotiation->Proposed, 40);
  TournamentDealRequest old = Req("pd", "accept");
  old.Proposal = 2;
  EXPECT_TRUE(base::Is(Send(1, old).error(), kDealProposalClosed));
  // A refusal stored nothing: its key works for the right proposal.
  old.Proposal = 3;
  ASSERT_TRUE(Send(1, old));

  // The view: the leader sees the draft only while no vote is open.
  auto view = View(1, table);
  ASSERT_TRUE(view["negotiation"].is_object()) << view.dump();
  EXPECT_EQ(view["negotiation"]["steps"], 40);
  EXPECT_EQ(view["negotiation"]["yourVote"], "accept");
  EXPECT_EQ(view["negotiation"]["accepted"], 1);

  // The epoch: requests of the old one are refused after a timeout.
  clock_->Advance(120s);
  EXPECT_TRUE(base::Is(Do(1, "pd", "chat").error(), kDealNegotiationExpired));
  Pass();
  t = Held("pd");
  EXPECT_FALSE(t.Negotiation);
  EXPECT_EQ(t.DealEpoch, 1);
  TournamentDealRequest before = Req("pd", "wish");
  before.Epoch = 0;
  before.Wish = true;
  EXPECT_TRUE(base::Is(Send(0, before).error(), kDealNegotiationChanged));
}

TEST_F(PlayerDealTest, ChatIsCheckedAndRateLimited) {
  BuildHumans("chat");
  Open("chat", {0, 1, 2});
  TournamentDealRequest bad = Req("chat", "chat");
  bad.Text = "<b>bold</b>";
  EXPECT_EQ(Send(1, bad).error().message(), "chat messages must be plain text without HTML tags");
  bad.Text = "   ";
  EXPECT_EQ(Send(1, bad).error().message(), "use a message from 1 to 300 characters");
  const base::Time first = clock_->Now();
  for (int i = 0; i < 5; ++i) {
    TournamentDealRequest r = Req("chat", "chat");
    r.Text = fmt::format("  line {}  ", i);
    ASSERT_TRUE(Send(1, r)) << i;
    clock_->Advance(1s);  // lines at +0..+4 s
  }
  clock_->Set(first + 4999ms);
  TournamentDealRequest sixth = Req("chat", "chat");
  sixth.Text = "sixth";
  EXPECT_TRUE(base::Is(Send(1, sixth).error(), kDealChatTooFast));
  // Another player is not slowed by it.
  TournamentDealRequest other = Req("chat", "chat");
  other.Text = "mine";
  ASSERT_TRUE(Send(2, other));
  // Five seconds after the first line it no longer counts; the refused key
  // is still free.
  clock_->Set(first + 5s);
  ASSERT_TRUE(Send(1, sixth));
  const SNGTournament t = Held("chat");
  const auto& chat = t.Negotiation->Chat;
  EXPECT_EQ(chat.back().Name, AccountName(1));
  EXPECT_EQ(chat.back().Text, "sixth");
  EXPECT_EQ(chat.back().At, (first + 5s).UnixMilli());
  EXPECT_EQ(chat[1].Text, "line 0");  // trimmed
  // Chat is not announced at the table.
  EXPECT_FALSE(Logged("chat", "sixth"));
}

TEST_F(PlayerDealTest, BotsWishWithTheHumansAndRejectAnyOtherSplit) {
  Build("bots", {{4500}, {3000, 0, true}, {1500}, {0, 4}, {0, 5}, {0, 6}});
  const std::string bot = Held("bots").Players[1].Name;
  ASSERT_TRUE(Wish(0, "bots"));
  EXPECT_TRUE(Held("bots").Players[1].DealWish);
  EXPECT_TRUE(Logged("bots", AccountName(0) + " is wishing to make a deal. (2/3)"));
  EXPECT_TRUE(Logged("bots", bot + " is wishing to make a deal. (2/3)"));
  ASSERT_TRUE(Wish(0, "bots", false));
  EXPECT_FALSE(Held("bots").Players[1].DealWish);
  EXPECT_TRUE(Logged("bots", bot + " is no longer wishing to make a deal. (0/3)"));
  Open("bots", {0, 2});
  ASSERT_TRUE(Do(0, "bots", "adjust", 20));
  ASSERT_TRUE(Do(0, "bots", "propose"));
  const SNGTournament t = Held("bots");
  EXPECT_FALSE(t.Negotiation->VoteOpen);
  EXPECT_EQ(t.Negotiation->Votes.at("bot:e1"), "reject");
  const std::string failed = "The vote failed 0/3. Bots accept the default chip-equity split only.";
  EXPECT_EQ(Log("bots").back(), "Dealer: " + failed);
  EXPECT_FALSE(Logged("bots", AccountName(0) + " has proposed a deal, vote now."));
  const auto& chat = t.Negotiation->Chat;
  ASSERT_GE(chat.size(), 3u);
  EXPECT_EQ(chat[chat.size() - 2].Text, bot + " voted reject.");
  EXPECT_EQ(chat.back().Text, failed);
  EXPECT_TRUE(base::Is(Do(2, "bots", "accept").error(), kDealProposalClosed));
}

// A bot chip leader proposes chip equity at once; a human's rejection ends
// the proposals, and the two minutes run out: play resumes with the epoch
// raised, wishes and requests cleared and the level clock moved past the
// pause.
TEST_F(PlayerDealTest, ABotLeaderProposesAtOnceAndTheNegotiationTimesOut) {
  Build("lead", {{3000}, {4500, 0, true}, {1500}, {0, 4}, {0, 5}, {0, 6}});
  const std::string bot = Held("lead").Players[1].Name;
  const base::Time opened = clock_->Now();
  Open("lead", {0, 2});
  SNGTournament t = Held("lead");
  EXPECT_EQ(t.Negotiation->Leader, "bot:e1");
  EXPECT_EQ(t.Negotiation->Proposal, 1);
  EXPECT_TRUE(t.Negotiation->VoteOpen);
  EXPECT_EQ(t.Negotiation->Votes.at("bot:e1"), "accept");
  const auto log = Log("lead");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Dealer: " + std::string(kDealOpeningAnnouncement));
  EXPECT_EQ(log.back(), "Dealer: " + bot + " has proposed a deal, vote now.");
  ASSERT_TRUE(Do(0, "lead", "accept"));
  EXPECT_EQ(Held("lead").Negotiation->Chat.back().Text, AccountName(0) + " voted accept. (2/3 accepted)");
  ASSERT_TRUE(Do(2, "lead", "reject"));
  EXPECT_TRUE(Logged("lead", "The vote failed 2/3."));
  EXPECT_TRUE(base::Is(Do(0, "lead", "propose").error(), kDealOnlyLeaderProposes));
  clock_->Advance(119s);
  Pass();
  ASSERT_TRUE(Held("lead").Negotiation);
  clock_->Advance(1s);
  Pass();
  t = Held("lead");
  EXPECT_FALSE(t.Negotiation);
  EXPECT_FALSE(t.AdminPaused);
  EXPECT_TRUE(t.AdminPausedAt.IsZero());
  EXPECT_EQ(t.DealEpoch, 1);
  EXPECT_TRUE(t.DealRequests.empty());
  for (const auto& p : t.Players) EXPECT_FALSE(p.DealWish) << p.Name;
  EXPECT_EQ(t.LevelPauseMs, 120000);
  EXPECT_EQ(t.Status, kRunning);
  EXPECT_EQ(clock_->Now() - opened, 120s);
  EXPECT_TRUE(Logged("lead", std::string(kDealTimedOut)));
  EXPECT_FALSE(TableOf("lead")->sess->View(-1).TournamentPaused);
  // Play resumes: the table deals again.
  EXPECT_TRUE(StartHand(*TableOf("lead")->sess));
}

// Two members wish, the second in the middle of a hand: the hand finishes,
// and the negotiation opens on the pass that settles it.
TEST_F(PlayerDealTest, AWishMidHandOpensAfterTheHand) {
  Build("mid", {{6000}, {3000}, {0, 3}, {0, 4}, {0, 5}, {0, 6}});
  harness::Session& s = *TableOf("mid")->sess;
  ASSERT_TRUE(Wish(0, "mid"));
  ASSERT_TRUE(StartHand(s));
  ASSERT_TRUE(Wish(1, "mid"));
  Pass();
  EXPECT_FALSE(Held("mid").Negotiation);
  EXPECT_NE(s.Table().Hand(), nullptr);
  ASSERT_TRUE(FoldOut(s));
  // The table deals no further hand while the deal is asked for.
  for (int i = 0; i < 40; ++i) {
    s.StepAt(clock_->Now());
    clock_->Advance(250ms);
  }
  Pass();
  const SNGTournament t = Held("mid");
  ASSERT_TRUE(t.Negotiation);
  EXPECT_EQ(s.Table().Hand(), nullptr);
  EXPECT_EQ(t.Players[0].Stack + t.Players[1].Stack, 9000);
  // The view of each form.
  const std::string table = TableOf("mid")->id;
  EXPECT_EQ(ReadPlayerDealView(*manager_, AccountID(0), "elsewhere", clock_->Now()),
            R"({"negotiation":null,"available":false})");
  EXPECT_EQ(ReadPlayerDealView(*manager_, AccountID(3), table, clock_->Now()), fmt::format(R"({{"negotiation":null,"available":false,"revision":{},"epoch":0,"id":"mid"}})",
                                       t.Revision));
  auto mine = View(1, table);
  std::vector<std::string> keys;
  for (const auto& [k, v] : mine.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"negotiation", "available", "id", "epoch", "wish", "wishing", "remaining",
                                            "revision", "nowMs", "realMoney"}));
  EXPECT_EQ(mine["available"], true);
  EXPECT_EQ(mine["wishing"], 2);
  EXPECT_EQ(mine["remaining"], 2);
  keys.clear();
  for (const auto& [k, v] : mine["negotiation"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "untilMs", "leader", "isLeader", "steps", "proposal", "voteOpen",
                                            "yourVote", "accepted", "rejected", "rows", "pool", "chat"}));
  EXPECT_EQ(mine["negotiation"]["leader"], t.Players[0].Stack >= t.Players[1].Stack ? AccountName(0) : AccountName(1));
  EXPECT_EQ(mine["negotiation"]["pool"], 600);
  int64_t sum = 0;
  for (const auto& row : mine["negotiation"]["rows"]) sum += row["amount"].get<int64_t>();
  EXPECT_EQ(sum, 600);
}

// A unanimous vote pays the proposal's split once on the file: replays of
// the accepts add nothing, the escrow is empty and the table shows the
// summary.
TEST_F(PlayerDealTest, AUnanimousDealIsPaidOnce) {
  BuildHumans("paid");
  Open("paid", {0, 1, 2});
  ASSERT_TRUE(Do(0, "paid", "adjust", 20));  // 40: by the square of the chips
  ASSERT_TRUE(Do(0, "paid", "propose"));
  ASSERT_TRUE(Do(1, "paid", "accept"));
  ASSERT_TRUE(Do(2, "paid", "accept"));
  EXPECT_EQ(Held("paid").Status, kRunning);
  const TournamentDealRequest last = Req("paid", "accept");
  ASSERT_TRUE(Send(0, last));
  const SNGTournament t = Held("paid");
  EXPECT_EQ(t.Status, kFinished);
  EXPECT_TRUE(t.PlayerDeal);
  EXPECT_TRUE(t.AdminDeal);
  EXPECT_FALSE(t.Negotiation);
  ASSERT_TRUE(t.DealAgreement);
  EXPECT_EQ(t.DealAgreement->Votes.size(), 3u);
  // 600 by the squares of 4500, 3000 and 1500 (tools/deal_weighting_cases.py).
  const std::vector<int64_t> prizes = {386, 171, 43};
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(t.Players[m].Place, m + 1);
    EXPECT_EQ(t.Players[m].Prize, prizes[m]);
  }
  auto paid = [&](int m) {
    return raw_->Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = 'paid' AND "
                                 "account_id = '{}' AND kind = 'sng_prize'",
                                 AccountID(m)));
  };
  for (int m = 0; m < 3; ++m) EXPECT_EQ(paid(m), prizes[m]);
  EXPECT_EQ(Escrow("paid"), 0);
  EXPECT_EQ(Rows("paid", "sng_prize"), 3);
  const std::vector<std::string> summary = {
      "The deal was accepted 3/3.",
      AccountName(0) + ": 4500 chips (50.00% of chips in play), awarded 386 play chips.",
      AccountName(1) + ": 3000 chips (33.33% of chips in play), awarded 171 play chips.",
      AccountName(2) + ": 1500 chips (16.67% of chips in play), awarded 43 play chips.",
  };
  EXPECT_EQ(t.DealSummary, summary);
  for (const auto& line : summary) EXPECT_TRUE(Logged("paid", line)) << line;
  // Replays: success, nothing booked again; a new accept is refused.
  ASSERT_TRUE(Send(0, last));
  EXPECT_TRUE(base::Is(Do(1, "paid", "accept").error(), kDealFinalTableOnly));
  Pass();
  Pass();
  for (int m = 0; m < 3; ++m) EXPECT_EQ(paid(m), prizes[m]);
  EXPECT_EQ(Rows("paid", "sng_prize"), 3);
  EXPECT_EQ(Escrow("paid"), 0);
  EXPECT_EQ(Held("paid").Revision, t.Revision);
}

TEST_F(PlayerDealTest, TooManyRequestsOfOnePlayer) {
  BuildHumans("cap");
  SNGTournament t = Held("cap");
  for (int i = 0; i < 399; ++i) t.DealRequests[fmt::format("{}:{:064x}", AccountID(1), i)] = "f";
  ASSERT_TRUE(Save(t));
  ASSERT_TRUE(Wish(1, "cap"));  // the 400th
  EXPECT_TRUE(base::Is(Wish(1, "cap", false).error(), kTooManyDealRequests));
  ASSERT_TRUE(Wish(2, "cap"));  // another player's own count
}

}  // namespace
}  // namespace cardora::tournament
