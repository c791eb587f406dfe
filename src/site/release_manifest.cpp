/*
 * Decodes release manifests and decides whether they may be offered, then formats what a download
 * needs: the ini text, the attachment header and the check of a range header. Decoding tests only
 * the shape of the JSON; missing fields keep their defaults, and the Valid functions judge the
 * values afterwards. A decoded release should therefore pass the rule that fits its use before its
 * fields are relied on. The regular expressions are shared, built once and read-only from then on.
 */
#include "site/release_manifest.h"

#include <charconv>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/abort.h"
#include "base/json_integer.h"

namespace cardora::site {

namespace {

struct Patterns {
  RE2 wholeRange{"^bytes=0-([0-9]*)$"};
  RE2 archive{"^[A-Za-z0-9][A-Za-z0-9._-]*\\.zip$"};
  RE2 installer{"^[A-Za-z0-9][A-Za-z0-9._-]*\\.exe$"};
  RE2 sha256{"^[a-f0-9]{64}$"};
  // The only letters allowed are lower-case a to f, so "1.2.3+abc" matches and "1.2.3+build.7"
  // does not.
  RE2 version{"^[0-9a-f.+-]{5,64}$"};
};

const Patterns& Compiled() {
  // Built on first use and kept for the life of the process, so the patterns stay usable while
  // other static objects are being destroyed. C++ makes this initialisation run once even when
  // several threads arrive together.
  static const Patterns* p = [] {
    auto* made = new Patterns();
    for (const RE2* re : {&made->wholeRange, &made->archive, &made->installer, &made->sha256, &made->version}) {
      if (!re->ok()) base::Abort(fmt::format("site: release pattern {}: {}", re->pattern(), re->error()));
    }
    return made;
  }();
  return *p;
}

bool Full(std::string_view text, const RE2& re) { return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re); }

constexpr int64_t kMaxArchive = int64_t{1} << 30;       // 1 GiB
constexpr int64_t kMaxInstaller = int64_t{20} << 20;    // 20 MiB

// Reads `key` of `obj` into `out` when present; null leaves it as it is.
bool Text(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool Integer(const nlohmann::json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  // Absent and null both succeed and leave the default. A manifest without "size" decodes with
  // size 0, which the validity rules then refuse.
  if (it == obj.end() || it->is_null()) return true;
  auto v = base::JSONInteger<int64_t>(*it);
  if (!v) return false;
  out = *v;
  return true;
}

bool HasControl(std::string_view s) {
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

void CompileReleasePatterns() { (void)Compiled(); }

base::Result<DesktopRelease> DecodeRelease(std::string_view text) {
  // Most manifests are one value and nothing else: parsed in place. Text
  // after the value goes through the stream reader, which stops after it.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, a syntax error comes back as a discarded value. An object followed by
  // stray text fails here and passes the second reading, while a truncated object fails both.
  if (j.is_discarded()) {
    try {
      std::istringstream in{std::string(text)};
      in >> j;
    } catch (const nlohmann::json::exception&) {
      return base::Fail(kBadManifest);
    }
  }
  if (!j.is_object()) return base::Fail(kBadManifest);
  DesktopRelease r;
  bool ok = Integer(j, "schemaVersion", r.schemaVersion) && Text(j, "productName", r.productName) &&
            Text(j, "description", r.description) && Text(j, "filename", r.fileName) &&
            Text(j, "version", r.version) && Text(j, "sha256", r.sha256) && Integer(j, "size", r.size) &&
            Text(j, "locale", r.locale) && Text(j, "markMode", r.markMode);
  if (!ok) return base::Fail(kBadManifest);
  if (auto it = j.find("messages"); it != j.end() && !it->is_null()) {
    // Messages must be an object of strings: one value of another type refuses the whole manifest
    // rather than dropping that entry.
    if (!it->is_object()) return base::Fail(kBadManifest);
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string()) return base::Fail(kBadManifest);
      r.messages[key] = value.get<std::string>();
    }
  }
  if (auto it = j.find("installer"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail(kBadManifest);
    DesktopInstaller inst;
    if (!Text(*it, "filename", inst.fileName) || !Text(*it, "zipEntry", inst.zipEntry) ||
        !Integer(*it, "size", inst.size) || !Text(*it, "sha256", inst.sha256)) {
      return base::Fail(kBadManifest);
    }
    r.installer = std::move(inst);
  }
  return r;
}

bool ValidLocalRelease(const DesktopRelease& r) {
  const std::string& f = r.fileName;
  // The suffix test is case-sensitive, so "A.ZIP" fails. The bare name ".zip" has the 4 bytes but
  // fails on its leading dot.
  return r.schemaVersion == 1 && r.size > 0 && f.size() >= 4 && f.size() <= 128 && f.ends_with(".zip") &&
         f.find('/') == std::string::npos && f.find('\\') == std::string::npos && !f.starts_with(".") &&
         !HasControl(f);
}

bool ValidInstallerManifest(const DesktopRelease& r) {
  const Patterns& p = Compiled();
  // The archive pattern sets no upper length, so the limit of 128 is tested on its own. Both size
  // limits are inclusive.
  return r.schemaVersion == 1 && r.size >= 1 && r.size <= kMaxArchive && r.fileName.size() <= 128 &&
         Full(r.fileName, p.archive) && Full(r.sha256, p.sha256) && Full(r.version, p.version);
}

bool ValidInstaller(const DesktopInstaller& installer) {
  const Patterns& p = Compiled();
  return Full(installer.fileName, p.installer) && installer.size >= 1 && installer.size <= kMaxInstaller &&
         Full(installer.sha256, p.sha256);
}

std::string SetupIni(const DesktopRelease& r) {
  // Values are written as they stand. The patterns in ValidInstallerManifest admit no line break,
  // which keeps each value of a release that passed it on its own line.
  return fmt::format("[release]\nfilename={}\nsha256={}\nsize={}\nversion={}\n", r.fileName, r.sha256, r.size,
                     r.version);
}

std::string AttachmentDisposition(std::string_view fileName) {
  std::string out = "attachment; filename=\"";
  for (char c : fileName) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool WholeRange(std::string_view range, int64_t size) {
  std::string last;
  if (!RE2::FullMatch(re2::StringPiece(range.data(), range.size()), Compiled().wholeRange, &last)) return false;
  // An open end, as in "bytes=0-", asks for everything whatever the size is.
  if (last.empty()) return true;
  // An end past the file stands for its last byte (RFC 9110 section 14.1.2).
  uint64_t end = 0;
  const auto [ptr, ec] = std::from_chars(last.data(), last.data() + last.size(), end);
  if (ec == std::errc::result_out_of_range) return true;
  // For 100 bytes the last position is 99, so an end of 99 counts and 98 does not. Testing size >
  // 0 first matters because size - 1 would be -1 for an empty file and become a huge unsigned
  // number.
  return ec == std::errc() && ptr == last.data() + last.size() && size > 0 && end >= static_cast<uint64_t>(size - 1);
}

}  // namespace cardora::site
