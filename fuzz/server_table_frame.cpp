// The frames a client sends on the table WebSocket are outside bytes.
// DecodeTableFrame never crashes; it accepts only a JSON object, and the
// frame it reads, written back as a JSON object of its keys, reads back as
// the same frame.
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz/check.h"
#include "server/table_frame.h"

using namespace cardora;

namespace {

std::string Write(const server::TableFrame& frame) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (frame.controlID) j["controlId"] = *frame.controlID;
  j["type"] = frame.type;
  if (frame.action) j["action"] = harness::ToJSON(*frame.action);
  j["to"] = frame.to;
  j["option"] = frame.option;
  if (frame.enabled) j["enabled"] = *frame.enabled;
  j["token"] = frame.token;
  j["text"] = frame.text;
  return base::DumpJSON(j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto frame = server::DecodeTableFrame(text);
  if (!frame) return 0;
  auto parsed = base::ParseJSON(text);
  FUZZ_CHECK(parsed && parsed->is_object());
  const std::string written = Write(*frame);
  auto again = server::DecodeTableFrame(written);
  FUZZ_CHECK_MSG(again && *again == *frame, written);
  return 0;
}
