// Reading and writing JSON bodies, as every handler does.
//
//   WriteJSON(res, 200, value);          // no-store, one line, one line feed
//   if (!RequireJSON(req)) return WriteError(res, 415, "send a JSON body");
//   std::string name; bool accepted = false;
//   if (!ReadJSON(req, res, {{"name", &name}, {"accepted", &accepted}})) ...
//
// ReadJSON reads at most 65,536 bytes (a longer body is refused and the
// connection closes after the reply), decodes the first JSON value only,
// refuses keys the target does not name, matches keys without regard to case
// when no exact match exists, and treats an empty body as an error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "web/http_server.h"

namespace cardora::web {

inline constexpr size_t kMaxJSONBody = 65'536;

inline const base::Error kBodyTooLarge = base::Error::Fixed("http: request body too large");
inline const base::Error kEmptyBody = base::Error::Fixed("EOF");

// Writes a complete JSON reply: Content-Type application/json, Cache-Control
// no-store (other headers already set stay), compact one-line JSON with '<',
// '>', '&', U+2028 and U+2029 escaped, then one line feed.
void WriteJSON(Response& res, int status, const nlohmann::ordered_json& value);
void WriteJSON(Response& res, int status, const nlohmann::json& value);
// The same reply from JSON text already written in that form (by
// base::JSONWriter, say); the line feed is added here.
void WriteJSONText(Response& res, int status, std::string json);
// The same reply from a body kept by its owner and handed to many requests
// (Response::WriteShared): `json` is the whole body, the line feed included.
void WriteJSONShared(Response& res, int status, std::shared_ptr<const std::string> json);
// {"error": message}.
void WriteError(Response& res, int status, std::string_view message);
// {"code": code, "error": message}.
void WriteCodedError(Response& res, int status, std::string_view code, std::string_view message);

// True when the first Content-Type, lower-cased, begins with "application/json".
bool RequireJSON(const Request& req);

// One key of a request body and where its value goes. A JSON null leaves the
// target as it is; a value of another type is an error.
struct JSONField {
  std::string_view name;
  std::variant<std::string*, bool*, int64_t*, nlohmann::json*> target;
};

base::Result<void> ReadJSON(const Request& req, Response& res, std::initializer_list<JSONField> fields);

// Decodes the first JSON value of `body` (trailing data ignored).
base::Result<nlohmann::json> DecodeFirstValue(std::string_view body);

}  // namespace cardora::web
