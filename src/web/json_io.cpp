/*
 * Writes JSON replies and reads JSON request bodies into variables the caller names. The writers
 * that take a value turn it into text and share one path that sets the headers, adds the line feed
 * and sends it; a shared body skips that last step because it already ends in one. Reading goes
 * from the size check through decoding to matching each key against the field list, and stops at
 * the first error. A failed read writes no reply, so the caller must answer.
 */
#include "web/json_io.h"

#include <sstream>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"
#include "base/text.h"

namespace cardora::web {

namespace {

void SetJSONHeaders(Response& res) {
  res.Set("Content-Type", "application/json");
  res.Set("Cache-Control", "no-store");
}

void WriteText(Response& res, int status, std::string body) {
  SetJSONHeaders(res);
  body += '\n';
  res.Write(status, std::move(body));
}

template <class J>
void Write(Response& res, int status, const J& value) {
  WriteText(res, status, base::DumpJSON(value));
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Comparing sizes first spares the two lower-cased copies when the lengths already differ.
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

}  // namespace

void WriteJSON(Response& res, int status, const nlohmann::ordered_json& value) { Write(res, status, value); }
void WriteJSON(Response& res, int status, const nlohmann::json& value) { Write(res, status, value); }
void WriteJSONText(Response& res, int status, std::string json) { WriteText(res, status, std::move(json)); }
void WriteJSONShared(Response& res, int status, std::shared_ptr<const std::string> json) {
  SetJSONHeaders(res);
  res.WriteShared(status, std::move(json));
}

void WriteError(Response& res, int status, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  WriteJSON(res, status, body);
}

void WriteCodedError(Response& res, int status, std::string_view code, std::string_view message) {
  // An ordered_json keeps insertion order, so "code" comes before "error" in the reply.
  nlohmann::ordered_json body;
  body["code"] = code;
  body["error"] = message;
  WriteJSON(res, status, body);
}

bool RequireJSON(const Request& req) {
  return base::ToLowerASCII(req.Header("Content-Type")).starts_with("application/json");
}

base::Result<nlohmann::json> DecodeFirstValue(std::string_view body) {
  if (base::TrimSpace(body).empty()) return base::Fail(kEmptyBody);
  try {
    // Extraction from a stream stops after one value, where json::parse would reject what follows:
    // `{"a":1} x` decodes to `{"a":1}`.
    std::istringstream in{std::string(body)};
    nlohmann::json value;
    in >> value;
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    // parse_error derives from json::exception, so it must be caught first or the byte position
    // would be lost.
    return base::Fail(fmt::format("invalid JSON at byte {}", e.byte));
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(fmt::format("invalid JSON (error {})", e.id));
  }
}

// Targets are filled as the keys are visited, so an error partway leaves the earlier ones changed.
// nlohmann::json visits keys in sorted order: with `{"name":"a","NAME":"b"}` both reach the field
// "name", "NAME" first, and "a" remains.
base::Result<void> ReadJSON(const Request& req, Response& res, std::initializer_list<JSONField> fields) {
  if (req.body.size() > kMaxJSONBody) {
    res.closeAfter = true;
    return base::Fail(kBodyTooLarge);
  }
  auto value = DecodeFirstValue(req.body);
  if (!value) return base::Fail(value.error());
  if (!value->is_object()) return base::Fail(fmt::format("json: cannot unmarshal {} into the request", value->type_name()));
  for (const auto& [key, item] : value->items()) {
    const JSONField* field = nullptr;
    // An exact name wins over a case-blind one wherever it stands in the list, so two fields may
    // differ only in case.
    for (const auto& f : fields) {
      if (f.name == key) {
        field = &f;
        break;
      }
    }
    if (!field) {
      for (const auto& f : fields) {
        if (EqualFold(f.name, key)) {
          field = &f;
          break;
        }
      }
    }
    if (!field) return base::Fail(fmt::format("json: unknown field {}", base::Quote(key)));
    // Skipped only after the name check, so an unknown key is refused even when its value is null.
    if (item.is_null()) continue;
    auto mismatch = [&] {
      return base::Fail(fmt::format("json: cannot unmarshal {} into field {}", item.type_name(), field->name));
    };
    if (auto* s = std::get_if<std::string*>(&field->target)) {
      if (!item.is_string()) return mismatch();
      **s = item.get<std::string>();
    } else if (auto* b = std::get_if<bool*>(&field->target)) {
      if (!item.is_boolean()) return mismatch();
      **b = item.get<bool>();
    } else if (auto* n = std::get_if<int64_t*>(&field->target)) {
      auto value = base::JSONInteger<int64_t>(item);
      if (!value) return mismatch();
      **n = *value;
    } else if (auto* j = std::get_if<nlohmann::json*>(&field->target)) {
      **j = item;
    }
  }
  return {};
}

}  // namespace cardora::web
