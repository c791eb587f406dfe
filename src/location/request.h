// The parts of an HTTP request the location checks read, so that this
// package links no HTTP library: the server fills one from its own request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cardora::location {

struct Request {
  std::string RemoteAddr;  // the TCP peer as "host:port" ("[v6]:port" for IPv6)
  bool TLS = false;        // the request itself arrived over TLS
  // Every header line in arrival order: name, value. Names compare ignoring ASCII case.
  std::vector<std::pair<std::string, std::string>> Headers;

  // Every value of the header, one per header line, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
};

}  // namespace cardora::location
