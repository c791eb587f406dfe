/*
 * Decodes one client frame from JSON text, key by key into a TableFrame, and gives up at the first
 * value it cannot take.
 */
#include "server/table_frame.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_integer.h"

namespace cardora::server {

std::optional<TableFrame> DecodeTableFrame(std::string_view data) {
  auto parsed = base::ParseJSON(data);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  TableFrame in;
  // False just for a value of another type; an absent or null key returns true and leaves `into`
  // as it was.
  auto text = [&](const char* key, std::string& into) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  std::string buildID;
  if (!text("type", in.type) || !text("option", in.option) || !text("token", in.token) || !text("text", in.text) ||
      !text("clientBuildId", buildID)) {
    return std::nullopt;
  }
  // An absent control id stays distinct from 0, while an absent "to" reads as 0. For both, 1.5 or
  // 9223372036854775808 (one past int64's maximum) drops the frame.
  if (auto it = j.find("controlId"); it != j.end() && !it->is_null()) {
    auto v = base::JSONInteger<int64_t>(*it);
    if (!v) return std::nullopt;
    in.controlID = *v;
  }
  if (auto it = j.find("to"); it != j.end() && !it->is_null()) {
    auto v = base::JSONInteger<int64_t>(*it);
    if (!v) return std::nullopt;
    in.to = *v;
  }
  if (auto it = j.find("enabled"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    in.enabled = it->get<bool>();
  }
  if (auto it = j.find("action"); it != j.end() && !it->is_null()) {
    auto c = harness::CommandFromJSON(*it);
    if (!c) return std::nullopt;
    in.action = std::move(*c);
  }
  return in;
}

}  // namespace cardora::server
