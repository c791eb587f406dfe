// Record::Text: the plain-text hand history, byte for byte as players get it.
#include <fmt/format.h>

#include "history/amount.h"
#include "history/record.h"

namespace cardora::history {

namespace {

std::string StakesText(const Record& r) {
  std::string parts;
  auto add = [&](std::string part) {
    // An empty `parts` means no stake has been written yet, so the separator comes only between
    // two parts and never at the start.
    if (!parts.empty()) parts.append("; ");
    parts.append(part);
  };
  const Stakes& s = r.Stakes;
  // The big blind alone decides whether the blinds appear, so a small blind of zero is still
  // printed beside it. A game with none of the four stakes gives an empty string.
  if (s.BigBlind > 0) add(fmt::format("blinds {}/{}", Amount(r.Currency, s.SmallBlind), Amount(r.Currency, s.BigBlind)));
  if (s.SmallBet >= 1) add(fmt::format("limit bets {}/{}", Amount(r.Currency, s.SmallBet), Amount(r.Currency, s.BigBet)));
  if (s.Ante > 0) add(fmt::format("ante {}", Amount(r.Currency, s.Ante)));
  if (s.BringIn > 0) add(fmt::format("bring-in {}", Amount(r.Currency, s.BringIn)));
  return parts;
}

// The rate in percent with two decimals, in integers so that no rate loses digits.
std::string Percent(int64_t basis_points) {
  // The padding to two digits keeps the value right: 250 gives 2 and 50, "2.50", and 5 gives 0 and
  // 5, "0.05" rather than "0.5".
  return fmt::format("{}.{:02}", basis_points / 100, basis_points % 100);
}

}  // namespace

std::string Record::Text() const {
  std::string out;
  auto w = std::back_inserter(out);
  fmt::format_to(w, "Hand #{} \u2014 {}\nHand ID: {}\n", NumberLabel(ID, Number), GameName, ID);
  // Button and seat numbers count from 0 in the record and from 1 in the text, so button 0 prints
  // as "Seat 1".
  fmt::format_to(w, "Table: {}, {}-max, button Seat {}\n", TableName, Layout, Button + 1);
  if (TournamentNumber > 0) fmt::format_to(w, "Tournament: {}\n", TournamentLabel(TournamentName, TournamentNumber));
  fmt::format_to(w, "Started: {}\n", base::FormatRFC3339Nano(StartedAt));
  fmt::format_to(w, "Stakes: {} ({} chips)\n", StakesText(*this), Currency);
  for (const history::Seat& seat : Seats) {
    fmt::format_to(w, "Seat {}: {} ({} chips{})\n", seat.Seat + 1, seat.Name, Amount(Currency, seat.StartingStack),
                   seat.Played ? "" : "; not dealt in");
  }
  out.push_back('\n');
  for (size_t i = 0; i < Lines.size(); ++i) {
    std::string_view line = Lines[i];
    // The heading is already written above from the record's own fields. Only the first line can
    // be dropped; a later one with this prefix stays.
    if (i == 0 && line.starts_with("Hand #")) continue;
    if (line.starts_with("Dealer: ")) line.remove_prefix(8);
    out.append(line);
    out.push_back('\n');
  }
  out.append("Summary\n");
  bool raked = RakeBasisPoints > 0;
  if (raked) fmt::format_to(w, "Rake: {} ({}%; cap {})\n", Rake, Percent(RakeBasisPoints), RakeCap);
  bool usdc = Currency == kCurrencyUSDC;
  for (const history::Seat& seat : Seats) {
    if (usdc) {
      // The plus sign is added by hand because the amount arrives as formatted text; a net of zero
      // also gets one, as with `{:+}` below.
      fmt::format_to(w, "Seat {}: {} {}{} ({})", seat.Seat + 1, seat.Name, seat.Net >= 0 ? "+" : "",
                     Amount(Currency, seat.Net), Amount(Currency, seat.EndingStack));
    } else {
      fmt::format_to(w, "Seat {}: {} {:+} ({} chips)", seat.Seat + 1, seat.Name, seat.Net, seat.EndingStack);
    }
    if (raked) fmt::format_to(w, "; contributed {}; rake {}", seat.Contributed, seat.RakePaid);
    out.push_back('\n');
  }
  fmt::format_to(w, "End hand: {}\n\n\n\n", ID);
  return out;
}

}  // namespace cardora::history
