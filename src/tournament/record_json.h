// The stored form of a tournament record: one JSON document, keys in the
// record's field order. Keys marked "omit" in record.h's order are left out
// at their zero value; a time is always written ("0001-01-01T00:00:00Z" when
// unset); Revision and the live table entries are never written. The
// settings copy is written in the settings' own JSON form
// (config::tournamentSettingsJSON).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tournament/record.h"

namespace cardora::tournament {

// A document member of the wrong type, or a malformed nested record.
inline const base::Error kBadTournamentDocument = base::Error::Fixed("tournament: malformed record");

// The document's text, written straight from the record.
std::string EncodeTournament(const SNGTournament& t);
// The same document as a value tree.
nlohmann::ordered_json ToJSON(const SNGTournament& t);

// Reads a document back. Absent or null members keep their zero values (a
// player's seat -1), unknown members are ignored, and a record without a
// kind reads as "sng". Revision is 0 and no table entry is set.
base::Result<SNGTournament> TournamentFromJSON(const nlohmann::ordered_json& doc);
base::Result<SNGTournament> DecodeTournament(std::string_view text);

// A deep copy of the record as its JSON round trip reads it back, with the
// source's Revision and live table entries: the stored members are copied
// member by member (equal to writing and reading, which a test holds), and
// the checkpoints' live-only flags are cleared as the writer drops them.
SNGTournament CloneSNG(const SNGTournament& t);

}  // namespace cardora::tournament
