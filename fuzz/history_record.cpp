// Stored hand records: ParseRecord never crashes and fails only with
// kBadRecord; an accepted record writes its text history without crashing,
// and its JSON parses back to the same record and writes the same JSON.
#include <string>

#include "base/json.h"
#include "fuzz/check.h"
#include "history/amount.h"
#include "history/record.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = history::ParseRecord(fuzz::AsText(data, size));
  if (!record) {
    FUZZ_CHECK(base::Is(record.error(), history::kBadRecord));
    return 0;
  }
  const std::string text = record->Text();
  FUZZ_CHECK(text.ends_with("\n\n\n\n"));
  // The edits applied to stored texts before they are served.
  (void)history::DisplayText(text, record->TableName, record->TableID);
  (void)history::AddTournamentText(text, record->TournamentName, record->TournamentNumber);

  const std::string written = base::DumpJSON(history::ToJson(*record));
  auto again = history::ParseRecord(written);
  FUZZ_CHECK_MSG(again.has_value(), written);
  FUZZ_CHECK_MSG(*again == *record, written);
  FUZZ_CHECK(base::DumpJSON(history::ToJson(*again)) == written);
  return 0;
}
