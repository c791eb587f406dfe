/*
 * Runs OpenURL over a table of listener addresses, each paired with the exact URL expected, from
 * wildcard hosts to an input that has no port.
 */
#include "server/open_url.h"

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

TEST(OpenURLTest, EveryAddressFormOpens) {
  struct Case {
    const char* addr;
    const char* url;
  } cases[] = {
      {":9009", "http://localhost:9009"},
      {"0.0.0.0:9009", "http://localhost:9009"},
      {"[::]:9009", "http://localhost:9009"},
      {"[::ffff:0.0.0.0]:9009", "http://localhost:9009"},
      {"127.0.0.1:31009", "http://127.0.0.1:31009"},
      {"192.0.2.10:80", "http://192.0.2.10:80"},
      {"[::1]:9009", "http://[::1]:9009"},
      {"[2001:db8::7]:9009", "http://[2001:db8::7]:9009"},
      {"[fe80::1%eth0]:9009", "http://[fe80::1%25eth0]:9009"},
      {"localhost:9009", "http://localhost:9009"},
      {"club.example:8080", "http://club.example:8080"},
      // Not a listener address: shown as written rather than guessed at.
      {"9009", "http://9009"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed address tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(OpenURL(c.addr), c.url) << c.addr;
}

}  // namespace
}  // namespace cardora::server
