/*
 * Announces an upcoming tournament from its record: the text is built once, then appended to the
 * chat room, then pushed to the session of each table in a snapshot.
 */
#include "tournament/announce.h"

#include <fmt/format.h>

#include "base/time.h"
#include "harness/session.h"

namespace cardora::tournament {

std::string_view TournamentGameLabel(std::string_view game) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"lhe", "FLHE"},           {"nlhe", "NLHE"},       {"plo8", "PLO H/L"},
      {"razz", "Razz"},          {"stud", "Stud"},       {"stud_hilo", "Stud H/L"},
      {"horse", "H.O.R.S.E."},   {"8-game", "8-Game"},   {"lowball_triple", "2-7 Draw"},
  };
  for (const auto& [code, label] : kLabels) {
    if (code == game) return label;
  }
  // Also the normal path for "plo" itself, which has no row above.
  return "PLO";
}

void AnnounceTournamentStarting(floor::ClubChatRoom& room, floor::TableManager& tables, const SNGTournament& t) {
  const std::string text = fmt::format("'{}' ({}) is starting in 5 minutes!", t.Name, TournamentGameLabel(t.Game));
  {
    auto lock = room.Lock();
    room.AppendMessage(false, "dealer", t.ID, "", text, base::FormatRFC3339Nano(tables.clock()->Now()));
  }
  // Built from the tournament id alone, so the same tournament gives the same popup id at every
  // table.
  const std::string noticeID = "starting:" + t.ID;
  for (const floor::TableEntryPtr& entry : tables.snapshot()) {
    // An entry may hold no session, and both calls below go through it.
    if (entry->sess == nullptr) continue;
    harness::TableNotice notice;
    notice.ID = noticeID;
    notice.Kind = "starting";
    notice.Name = t.Name;
    entry->sess->PopupNotice(std::move(notice), kStartingNoticeFor);
    if (entry->tournament()) entry->sess->TournamentLobbyAnnouncement(t.ID, text);
  }
}

}  // namespace cardora::tournament
