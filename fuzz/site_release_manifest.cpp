// Release manifests come from the downloads directory and from an outside
// host: decoding never crashes on any bytes, a manifest that passes the
// strict rule also passes the local one and gives a well-formed setup.ini,
// and the attachment header it yields is one quoted value on one line.
#include <string>

#include "fuzz/check.h"
#include "site/release_manifest.h"

using namespace cardora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto release = site::DecodeRelease(text);
  if (!release) {
    FUZZ_CHECK(base::Is(release.error(), site::kBadManifest));
    return 0;
  }
  const bool local = site::ValidLocalRelease(*release);
  if (site::ValidInstallerManifest(*release)) {
    FUZZ_CHECK(local);
    const std::string ini = site::SetupIni(*release);
    FUZZ_CHECK(ini.starts_with("[release]\nfilename=") && ini.ends_with("\n"));
    size_t lines = 0;
    for (char c : ini) lines += c == '\n';
    FUZZ_CHECK(lines == 5);
  }
  if (local) {
    const std::string header = site::AttachmentDisposition(release->fileName);
    FUZZ_CHECK(header.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(header.starts_with("attachment; filename=\"") && header.ends_with("\""));
  }
  if (release->installer) (void)site::ValidInstaller(*release->installer);
  return 0;
}
