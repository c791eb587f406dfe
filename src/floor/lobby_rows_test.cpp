#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_writer.h"
#include "floor/lobby_rows.h"

namespace cardora::floor {
namespace {

// The lobby writes its rows straight into the reply: the text must be the
// value tree's, byte for byte, for every shape a row takes.
TEST(LobbyRowsJSON, WriterMatchesTheValueTree) {
  LobbyTable plain;
  plain.id = "mercury-i";
  plain.name = "Mercury I";
  plain.game = "nlhe";
  plain.games = {"No-Limit Hold'em"};
  plain.stakes = "1/2";
  plain.limit = "No Limit";
  plain.seats = 6;

  LobbyTable full = plain;
  full.retiring = true;
  full.realMoney = true;
  full.name = "Caf\xc3\xa9 <b>&\"quoted\"\\ \x01 \xff";  // escapes and invalid UTF-8
  full.game = "horse";
  full.games = {"Hold'em", "Omaha Hi/Lo", "Razz", "Stud", "Stud Hi/Lo"};
  full.rotation = "H.O.R.S.E.";
  full.limit = "Mixed";
  full.players = 3;
  full.open = true;
  full.bots = 2;
  full.humans = 1;
  full.seated = {{0, "Robo0", 120, false, true}, {3, "ann\xe2\x80\xa8", -1, true, false}, {5, "", 0, false, true}};
  full.waiting = {{1, "bob"}, {2, "<carol>"}};
  full.wait = 2;
  full.avgPot = 1234567890123;
  full.hands = 42;
  full.handsPerHour = 61;
  full.stakesBand = 4;

  for (const LobbyTable& row : {plain, full}) {
    SCOPED_TRACE(row.name);
    std::string text = "x";  // after text already in the buffer
    {
      base::JSONWriter w(text);
      w.BeginArray();
      WriteJSON(w, row);
      WriteJSON(w, row);
      w.EndArray();
    }
    const std::string one = base::DumpJSON(ToJSON(row));
    EXPECT_EQ(text, "x[" + one + "," + one + "]");
  }
}

}  // namespace
}  // namespace cardora::floor
