// Any bytes as the GeoIP database file: opening (metadata, build time, the
// verifier with its budget) answers a checker or an error within the time
// limit, and an opened database answers every lookup and observation.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/check.h"
#include "location/checker.h"

using namespace cardora;

// libmaxminddb keeps about 4 KB of a file it fails to open (its own cleanup
// path); the checker cannot free it, so it is not this code's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmaxminddb.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cardora-fuzz-mmdb-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl + "/db.mmdb";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               std::streamsize(size));
  location::Config config;
  config.Database = path;
  auto opened = location::Checker::Open(config);
  if (!opened) return 0;
  location::Checker& checker = **opened;
  FUZZ_CHECK(checker.Build <= checker.Now().UnixSeconds() + 24 * 3600);
  for (const char* ip : {"1.2.3.4", "198.51.100.7", "255.255.255.255", "::1", "2001:db8::42", "ffff::1"}) {
    (void)checker.Lookup(location::IPAddr::Parse(ip));
  }
  const location::Observation obs = checker.Observe(location::Request{"8.8.8.8:1", false, {}});
  FUZZ_CHECK(obs.Country.empty() == (obs.Status != "located"));
  return 0;
}
