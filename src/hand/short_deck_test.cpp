// Hands whose deck runs short, against testdata/short_deck_deals.json: the
// cards the players' own recomputation (tools/recompute_deck.py, which wrote
// the file through tools/deal_order_fixtures.py) says each seat was dealt,
// street by street. Stud at eight seats runs out on 7th street; triple draw
// at six seats empties the deck at every draw and shuffles the discards back
// in by each of the three rules.
#include <fstream>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hand/hand_errors.h"
#include "hand/hand_test_util.h"

namespace cardora::hand {
namespace {

using nlohmann::json;

json Fixture() {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/short_deck_deals.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Plays the hand passively, every draw discarding the whole hand, and gives
// what each seat was dealt in the fixture's form, with the engine's error.
std::pair<json, std::string> Play(const json& c) {
  const auto seats = c["seats"].size();
  Context ctx = handtest::MakeContext(c["variant"].get<std::string>(), std::vector<int64_t>(seats, 1000),
                                      c["button"].get<int64_t>());
  const json& reveal = c["reveal"];
  ctx.Seed.ServerSeed = reveal["serverSeed"].get<std::string>();
  ctx.Seed.TableSalt = reveal["tableSalt"].get<std::string>();
  ctx.Seed.PlayerEntropy = reveal["playerEntropy"].get<std::vector<std::string>>();
  const bool draw = c["variant"] == "lowball_triple";

  json streets = json::object();
  for (size_t s = 0; s < seats; ++s) streets[std::to_string(s)] = json::object();
  std::string street = draw ? "dealt" : "3rd";
  size_t seen = 0;
  std::string error;
  auto h = New(ctx);
  if (!h) return {streets, h.error().message()};
  auto record = [&] {
    const auto& events = h->Events();
    for (; seen < events.size(); ++seen) {
      if (const auto* st = std::get_if<StreetAdvanced>(&events[seen]); st && !draw) street = st->Name;
      const auto* d = std::get_if<Dealt>(&events[seen]);
      if (!d || d->Seat < 0) continue;
      const std::string card = h->DeckCard(d->Deck)->String();
      json& at = streets[std::to_string(d->Seat)];
      if (draw) {
        at[street].push_back(card);
      } else {
        if (!at.contains(street)) at[street] = json{{"down", json::array()}, {"up", json::array()}};
        at[street][d->Place == kPlaceUp ? "up" : "down"].push_back(card);
      }
    }
  };
  record();
  while (auto d = h->Next()) {
    base::Result<void> r;
    if (d->Draw) {
      std::vector<int64_t> all(static_cast<size_t>(d->Draw->Held));
      std::iota(all.begin(), all.end(), 0);
      const std::string key = fmt::format("draw{}", h->Street() + 1);
      r = h->Draw(all);
      if (r) {
        // Replacements have no Dealt event; with every card thrown, the
        // seat's hand is its replacements.
        json got = json::array();
        for (const Card card : h->Seats()[static_cast<size_t>(d->Seat)].Hole) got.push_back(card.String());
        streets[std::to_string(d->Seat)][key] = got;
      }
    } else {
      Action a;
      a.Kind = d->Bet->CanCheck ? kActionCheck : kActionCall;
      r = h->Act(a);
    }
    record();
    if (!r) {
      error = r.error().message();
      break;
    }
  }
  return {streets, error};
}

TEST(ShortDeckTest, DealsWhatTheRecomputationSays) {
  const json cases = Fixture()["cases"];
  ASSERT_EQ(cases.size(), 2u);
  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto [streets, error] = Play(c);
    EXPECT_EQ(streets, c["expected"]["streets"]) << streets.dump();
    if (c["expected"]["ranOut"].get<bool>()) {
      EXPECT_EQ(error, ErrDeckRanOut.message());
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

}  // namespace
}  // namespace cardora::hand
