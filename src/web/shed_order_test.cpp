#include "web/shed_order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

using State = ShedView::State;

// One connection of a case: its group, its state, when it began (smaller is
// older), whether it claims a live session, and whether it may be picked.
struct Conn {
  std::string group;
  State state;
  int64_t since;
  bool signedIn = false;
  bool pickable = true;
};

// `n` connections of `group` whose body is arriving, signed in as asked,
// the oldest at `since`.
std::vector<Conn> Trickling(const std::string& group, size_t n, int64_t since, bool signedIn) {
  std::vector<Conn> out;
  for (size_t i = 0; i < n; ++i) out.push_back({group, State::kWaiting, since + static_cast<int64_t>(i), signedIn});
  return out;
}

std::vector<Conn> Join(std::initializer_list<std::vector<Conn>> parts) {
  std::vector<Conn> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<size_t> Pick(const std::vector<Conn>& conns, size_t need, size_t want) {
  std::vector<ShedView> views;
  for (const auto& c : conns) {
    views.push_back(ShedView{.state = c.state, .group = c.group, .since = c.since, .signedIn = c.signedIn,
                             .pickable = c.pickable});
  }
  return PickToShed(views, need, want);
}

TEST(ShedOrderTest, TheGroupHoldingTheMostGivesWay) {
  // Indexes below: the connections in the order listed.
  const Conn newcomer{"198.51.100.7", State::kWaiting, 1000};  // a fresh connection, no header yet
  const Conn admitted{"198.51.100.9", State::kWaiting, 1001, false, false};  // being admitted now
  struct Case {
    std::string what;
    std::vector<Conn> conns;
    size_t need, want;
    std::vector<size_t> picked;
  };
  const std::vector<Case> cases = {
      {"a live cookie on trickling bodies buys nothing against a newcomer's fresh connection",
       Join({{newcomer}, Trickling("203.0.113.1", 3, 10, true), {admitted}}), 1, 1, {1}},
      {"nor against a newcomer's body without a session",
       Join({{{"198.51.100.7", State::kWaiting, 5, false}}, Trickling("203.0.113.1", 2, 10, true), {admitted}}), 1,
       1, {1}},
      {"the group holding the most, not the oldest connection",
       Join({Trickling("203.0.113.1", 2, 1, false), Trickling("203.0.113.2", 3, 50, false), {admitted}}), 1, 1,
       {2}},
      {"within the group, no session first, then the oldest",
       Join({Trickling("203.0.113.1", 2, 1, true), Trickling("203.0.113.1", 2, 5, false), {admitted}}), 1, 1, {2}},
      {"every connection of a group counts, a request being answered too",
       Join({{{"203.0.113.1", State::kAnswering, 1}, {"203.0.113.1", State::kAnswering, 2},
              {"203.0.113.1", State::kWaiting, 90}},
             Trickling("203.0.113.2", 2, 3, false), {admitted}}),
       1, 1, {2}},
      {"a group with nothing that may go is passed over",
       Join({{{"203.0.113.1", State::kAnswering, 1}, {"203.0.113.1", State::kAnswering, 2},
              {"203.0.113.1", State::kAnswering, 3}},
             Trickling("203.0.113.2", 2, 4, false), {admitted}}),
       1, 1, {3}},
      {"groups holding as many: the oldest connection",
       Join({{{"203.0.113.1", State::kWaiting, 7}, {"203.0.113.2", State::kWaiting, 3}}, {admitted}}), 1, 1, {1}},
      // One connection per group, as a crowd of addresses each trickling a
      // header holds: a request whose header came with a live session goes
      // only when none without is left, however long it has waited.
      {"groups holding as many: no session before a live one, then the oldest",
       Join({{{"203.0.113.1", State::kQueued, 1, true}, {"203.0.113.2", State::kWaiting, 3},
              {"203.0.113.3", State::kWaiting, 2}, {"203.0.113.4", State::kWaiting, 4, true}},
             {admitted}}),
       3, 3, {2, 1, 0}},
      {"the newcomer being admitted counts in its group but never goes",
       Join({{{"198.51.100.9", State::kWaiting, 1}}, {admitted}, {{"203.0.113.1", State::kWaiting, 2}}}), 1, 1,
       {0}},
      {"idle keep-alive connections first, whoever's, then the group rule",
       Join({Trickling("203.0.113.1", 3, 1, false), {{"198.51.100.7", State::kIdle, 50}}, {admitted}}), 2, 2,
       {3, 0}},
      {"a stalled reply goes before the group rule, only as far as needed",
       Join({Trickling("203.0.113.1", 3, 1, false),
             {{"198.51.100.7", State::kStalled, 50}, {"198.51.100.8", State::kStalled, 40}}, {admitted}}),
       1, 4, {4, 0, 1}},
      {"past what is needed, only groups above the mean",
       Join({Trickling("203.0.113.1", 6, 1, true), {newcomer}, {{"198.51.100.8", State::kWaiting, 2}}, {admitted}}),
       1, 8, {0, 1, 2, 3, 4}},
      {"what is needed goes even from groups at the mean",
       Join({{newcomer}, {{"198.51.100.8", State::kWaiting, 2}}, {admitted}}), 2, 2, {1, 0}},
      {"within the group, a header or body awaited goes before a request waiting for a worker",
       Join({{{"203.0.113.1", State::kQueued, 1}, {"203.0.113.1", State::kQueued, 5},
              {"203.0.113.1", State::kWaiting, 3}},
             {admitted}}),
       3, 3, {2, 1, 0}},
      {"of requests waiting for a worker the newest goes: the oldest are next to be served",
       Join({{{"127.0.0.1", State::kQueued, 10}}, {{"127.0.0.1", State::kQueued, 11}, {"127.0.0.1", State::kQueued, 12}},
             {{"127.0.0.1", State::kWaiting, 13, false, false}}}),
       1, 1, {2}},
      {"past what is needed, no request that has arrived whole",
       Join({{{"203.0.113.1", State::kQueued, 1}, {"203.0.113.1", State::kQueued, 2},
              {"203.0.113.1", State::kWaiting, 3}, {"203.0.113.1", State::kQueued, 4}},
             {admitted}}),
       1, 8, {2}},
      {"one group there is: a batch of its oldest, the newest last",
       Join({Trickling("127.0.0.1", 5, 1, false), {{"127.0.0.1", State::kWaiting, 9, false, false}}}), 1, 3,
       {0, 1, 2}},
      {"nothing may go", Join({{{"203.0.113.1", State::kAnswering, 1}}, {admitted}}), 1, 1, {}},
      {"out of descriptors: nothing needed in particular, the idle and the stalled, and groups above the mean",
       Join({{{"198.51.100.7", State::kIdle, 50}, {"198.51.100.8", State::kStalled, 40}},
             Trickling("203.0.113.1", 4, 1, false), {newcomer}}),
       0, 32, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pick(c.conns, c.need, c.want), c.picked) << c.what;
  }
}

TEST(ShedOrderTest, ManyAddressesTricklingWithACookieLeaveEveryNewcomerIn) {
  // At a cap of 768: 25 addresses each hold 31 trickling bodies with a live
  // session; newcomers arrive one after the other, each fresh, and each
  // one's arrival sheds a batch. No newcomer's connection is ever picked.
  std::vector<Conn> conns;
  for (int a = 0; a < 25; ++a) {
    auto t = Trickling("203.0.113." + std::to_string(a), 31, a, true);
    conns.insert(conns.end(), t.begin(), t.end());
  }
  for (int n = 0; n < 40; ++n) {
    for (auto& c : conns) c.pickable = true;
    conns.push_back({"198.51.100." + std::to_string(n), State::kWaiting, 10'000 + n, false, false});
    const auto picked = Pick(conns, 1, 32);
    ASSERT_FALSE(picked.empty());
    for (size_t i : picked) {
      ASSERT_TRUE(conns[i].group.starts_with("203.0.113.")) << "newcomer " << conns[i].group << " shed at " << n;
    }
    // The picked go; the attacker opens as many again.
    std::vector<Conn> kept;
    for (size_t i = 0; i < conns.size(); ++i) {
      if (std::find(picked.begin(), picked.end(), i) == picked.end()) kept.push_back(conns[i]);
    }
    for (size_t i = 0; i < picked.size(); ++i) {
      kept.push_back({conns[picked[i]].group, State::kWaiting, 20'000 + n, true});
    }
    conns = std::move(kept);
  }
}

}  // namespace
}  // namespace cardora::web
