#include "server/wallet_admin_hooks.h"

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

// Plain HTTP to the admin API is for a request made straight from this
// machine; whatever a proxy forwarded, even from loopback, is not one.
TEST(WalletAdminHooksTest, DirectLoopbackIsALoopbackPeerForwardingNoOne) {
  struct Case {
    const char* peer;
    const char* header;  // name: value, or ""
    bool direct;
  };
  const Case cases[] = {
      {"127.0.0.1:40000", "", true},
      {"127.8.9.10:40000", "", true},
      {"[::1]:40000", "", true},
      {"[::ffff:127.0.0.1]:40000", "", true},
      {"127.0.0.1:40000", "X-Forwarded-For: 203.0.113.9", false},
      {"127.0.0.1:40000", "X-Forwarded-For: 127.0.0.1", false},
      {"127.0.0.1:40000", "Forwarded: for=203.0.113.9", false},
      {"127.0.0.1:40000", "X-Real-IP: 203.0.113.9", false},
      {"127.0.0.1:40000", "X-Forwarded-Proto: http", false},
      {"127.0.0.1:40000", "X-Forwarded-Proto: https", false},
      {"127.0.0.1:40000", "X-Other: 1", true},
      {"192.0.2.1:40000", "", false},
      {"[2001:db8::1]:40000", "", false},
      {"not an address", "", false},
  };
  for (const Case& c : cases) {
    web::Request req;
    req.method = "GET";
    req.path = "/api/admin/session";
    req.remoteAddr = c.peer;
    if (const std::string_view h = c.header; !h.empty()) {
      const size_t colon = h.find(':');
      req.headers.set(std::string(h.substr(0, colon)), std::string(h.substr(colon + 2)));
    }
    EXPECT_EQ(AdminDirectLoopback(req), c.direct) << c.peer << " " << c.header;
  }
}

}  // namespace
}  // namespace cardora::server
