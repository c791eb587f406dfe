// The frames a client sends on the table WebSocket, decoded apart from the
// socket so that the reader of those outside bytes can be tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/command.h"

namespace cardora::server {

// A client frame; every key optional.
struct TableFrame {
  std::optional<int64_t> controlID;
  std::string type;
  std::optional<harness::Command> action;
  int64_t to = 0;
  std::string option;
  std::optional<bool> enabled;  // absent or null: no choice
  std::string token;
  std::string text;

  bool operator==(const TableFrame&) const = default;
};

// The frame `data` holds; nothing when it is not a JSON object or a key has
// the wrong type (which drops the whole frame). "clientBuildId" is read for
// its type only.
std::optional<TableFrame> DecodeTableFrame(std::string_view data);

}  // namespace cardora::server
