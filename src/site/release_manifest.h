// The desktop client's release manifests ("latest.json" for Windows,
// "latest-mac.json" for Apple Silicon), the rules that decide what may be
// offered, and the "setup.ini" the Windows installer reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "site/messages.h"

namespace cardora::site {

struct DesktopInstaller {
  std::string fileName;  // "filename"
  std::string zipEntry;
  int64_t size = 0;
  std::string sha256;
  bool operator==(const DesktopInstaller&) const = default;
};

// One release as its manifest describes it.
struct DesktopRelease {
  int64_t schemaVersion = 0;
  std::string productName;
  std::string description;
  std::string fileName;  // "filename": the archive
  std::string version;
  std::string sha256;
  int64_t size = 0;
  MessageTable messages;  // wording the release replaces
  std::string locale;
  std::string markMode;  // "mask" or "image"
  std::optional<DesktopInstaller> installer;  // left out when absent
  bool operator==(const DesktopRelease&) const = default;
};

inline const base::Error kBadManifest = base::Error::Fixed("site: malformed release manifest");

// The first JSON value of `text` (anything after it is ignored) as a
// manifest; a value of another shape is kBadManifest.
base::Result<DesktopRelease> DecodeRelease(std::string_view text);

// A manifest read from the downloads directory: schema 1, a positive size,
// and an archive name of 4 to 128 bytes ending in ".zip", without "/", "\",
// a leading "." or a control character.
bool ValidLocalRelease(const DesktopRelease& r);

// The stricter rule of "setup.ini" and the external feed.
bool ValidInstallerManifest(const DesktopRelease& r);

// The installer's own fields pass (the file itself is checked apart).
bool ValidInstaller(const DesktopInstaller& installer);

// "[release]\nfilename=…\nsha256=…\nsize=…\nversion=…\n".
std::string SetupIni(const DesktopRelease& r);

// `attachment; filename="…"` with '"' and '\' escaped (RFC 6266 quoted form).
std::string AttachmentDisposition(std::string_view fileName);

// True for a range header that asks for the whole of a file of `size`
// bytes: "bytes=0-", or "bytes=0-" and an end at or past its last byte.
bool WholeRange(std::string_view range, int64_t size);

// Compiles the patterns above; a pattern that does not compile aborts.
void CompileReleasePatterns();

}  // namespace cardora::site
