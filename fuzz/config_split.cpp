// The split configuration set as the server reads it from a directory: the
// input is server.toml, games.toml and payments.toml separated by lines
// "#%%%", written to a directory of their own and read by configfiles::Read
// (each section in its own file, merged) and the decoder. Any bytes give a
// configuration or an error.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_decode.h"
#include "configfiles/configfiles.h"
#include "fuzz/check.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cardora-fuzz-split-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  std::string_view rest = fuzz::AsText(data, size);
  constexpr std::string_view kSeparator = "\n#%%%\n";
  for (const char* name : {"server.toml", "games.toml", "payments.toml"}) {
    const size_t end = rest.find(kSeparator);
    const std::string_view part = rest.substr(0, end);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc).write(part.data(), std::streamsize(part.size()));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + kSeparator.size());
  }
  auto read = configfiles::Read(dir.string());
  if (!read) return 0;
  FUZZ_CHECK(read->Split);
  (void)config::decodeConfiguration(read->Text, read->Path, true);
  return 0;
}
