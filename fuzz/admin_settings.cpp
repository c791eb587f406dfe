// A settings save's body is outside bytes. Whatever it holds, the editor
// answers JSON: a refusal is {"error": ...} with one of the save's statuses
// and leaves the stored row as it was; 200 only for one JSON object and
// nothing after it that names the stored revision, and the row then moved on
// by one. Nothing deeper than the settings reader's bound is walked.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/admin_settings.h"
#include "config/rules.h"
#include "config/settings_document.h"
#include "config/settings_load.h"
#include "fuzz/check.h"

using namespace cardora;

namespace {

struct Club {
  Club() {
    auto opened = store::Store::Open("", clock);
    FUZZ_CHECK(opened.has_value());
    db = std::move(*opened);
    auto document = config::importDocument(config::Default());
    FUZZ_CHECK(document.has_value());
    auto decoded = config::decodeSettingsDocument(*document, {}, {});
    FUZZ_CHECK(decoded.has_value());
    running = *decoded;
    admin::SettingsSources sources;
    sources.store = db.get();
    sources.clock = &clock;
    sources.running = &running;
    sources.activeRevision = 1;
    editor = std::make_unique<admin::SettingsEditor>(std::move(sources));
  }
  base::ManualClock clock{base::Time::Date(2026, 12, 16, 12, 0, 0)};
  std::unique_ptr<store::Store> db;
  config::Config running;
  std::unique_ptr<admin::SettingsEditor> editor;
};

web::Response Call(Club& club, const std::string& method, std::string body) {
  web::Request req;
  req.method = method;
  req.path = std::string(admin::kAdminSettingsPath);
  req.headers.set("Content-Type", "application/json");
  req.body = std::move(body);
  admin::AdminProof admin;
  admin.Address = "0x" + std::string(40, '7');
  web::Response res;
  club.editor->HandleAdminConfiguration(req, res, admin);
  return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Club club;
  // The stored revision goes in front of the input where it asks for it, so
  // saves get past the revision check.
  web::Response read = Call(club, "GET", "");
  FUZZ_CHECK_MSG(read.status == 200, read.body);
  const int64_t revision = nlohmann::json::parse(read.body)["revision"].get<int64_t>();
  std::string body(fuzz::AsText(data, size));
  for (size_t at = body.find("@REV@"); at != std::string::npos; at = body.find("@REV@")) {
    body.replace(at, 5, std::to_string(revision));
  }
  web::Response res = Call(club, "POST", body);
  auto reply = nlohmann::json::parse(res.body, nullptr, false);
  FUZZ_CHECK_MSG(reply.is_object(), res.body);
  auto after = club.db->ServerConfiguration();
  FUZZ_CHECK(after.has_value());
  if (res.status == 200) {
    FUZZ_CHECK(nlohmann::json::accept(body));
    FUZZ_CHECK(reply["revision"] == revision + 1 && after->Revision == revision + 1);
  } else {
    FUZZ_CHECK_MSG(res.status == 400 || res.status == 409, res.body);
    FUZZ_CHECK_MSG(reply.size() == 1 && reply["error"].is_string(), res.body);
    FUZZ_CHECK(after->Revision == revision);
  }
  return 0;
}
