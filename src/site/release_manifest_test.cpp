/*
 * Pins down, mostly with tables of cases, which manifests decode, which of them pass the local and
 * the stricter rule, and how ini text, attachment headers, range headers and external download
 * addresses come out. The manifest tests start from one good JSON text and append fields that
 * override it, so a row differs from a valid manifest only in what it names. Decoding and validity
 * are checked separately, because a manifest may decode well and still be refused.
 */
#include "site/release_manifest.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "site/external_downloads.h"

namespace cardora::site {
namespace {

// The parentheses matter: with braces the initializer-list constructor would be chosen, giving a
// string of two characters instead of 64.
const std::string kManifestSha(64, 'a');

// Extra fields go after the standard ones and must begin with a comma. The JSON parser keeps the
// last of two equal keys, so an appended "filename" or "size" replaces the earlier one.
std::string Manifest(std::string_view fields) {
  return R"({"schemaVersion":1,"productName":"Club","filename":"client-1.2.3.zip","version":"1.2.3","sha256":")" +
         kManifestSha + R"(","size":1234)" + std::string(fields) + "}";
}

TEST(ReleaseManifestTest, DecodingAndTheLocalRule) {
  struct Case {
    std::string text;
    bool decodes;
    bool valid;
  };
  // The row of 125 letters plus ".zip" makes 129 bytes, one over the limit. The backslash
  // sequences sit in raw strings, so it is the JSON parser that turns \n into a real line break,
  // which the rule then refuses as a control character.
  const std::vector<Case> cases = {
      {Manifest(""), true, true},
      {Manifest("") + " trailing text after the first value", true, true},
      {Manifest(R"(,"filename":".a.zip")"), true, false},
      {Manifest(R"(,"filename":"a/b.zip")"), true, false},
      {Manifest(R"(,"filename":"a\\b.zip")"), true, false},
      {Manifest(R"(,"filename":"A.ZIP")"), true, false},
      {Manifest(R"(,"filename":".zip")"), true, false},
      {Manifest(R"(,"filename":"a\nb.zip")"), true, false},
      {Manifest(R"(,"filename":"a\"b#c?.zip")"), true, true},
      {Manifest(R"(,"filename":")" + std::string(125, 'x') + R"(.zip")"), true, false},
      {Manifest(R"(,"schemaVersion":2)"), true, false},
      {Manifest(R"(,"size":0)"), true, false},
      {Manifest(R"(,"size":1.5)"), false, false},
      {Manifest(R"(,"size":"12")"), false, false},
      {Manifest(R"(,"messages":{"headline":3})"), false, false},
      {Manifest(R"(,"installer":"setup.exe")"), false, false},
      {R"([1,2])", false, false},
      {R"({"schemaVersion":1,)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto r = DecodeRelease(c.text);
    EXPECT_EQ(r.has_value(), c.decodes) << c.text;
    // The && keeps a failed decode from being dereferenced and makes it count as not valid.
    EXPECT_EQ(r && ValidLocalRelease(*r), c.valid) << c.text;
  }
  // The installer's sha256 "b" is no real digest, yet the text decodes, since decoding looks only
  // at types.
  auto full = DecodeRelease(Manifest(
      R"(,"locale":"de","messages":{"headline":"Hallo"},"installer":{"filename":"setup-1.exe","zipEntry":"s.exe","size":99,"sha256":"b"})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->locale, "de");
  EXPECT_EQ(full->messages.at("headline"), "Hallo");
  // An assertion rather than an expectation, because the lines after it dereference the optional.
  ASSERT_TRUE(full->installer);
  EXPECT_EQ(full->installer->fileName, "setup-1.exe");
  EXPECT_EQ(full->installer->size, 99);
}

TEST(ReleaseManifestTest, InstallerManifestAndInstallerRules) {
  struct Case {
    std::string fields;
    bool valid;
  };
  // 1073741824 is 1 GiB exactly and passes; one byte more does not. The version "1.2" uses allowed
  // characters but has 3 of them, below the minimum of 5, and a digest in capitals fails although
  // its length is right.
  const std::vector<Case> cases = {
      {"", true},
      {R"(,"version":"v1")", false},
      {R"(,"version":"1.2")", false},
      {R"(,"version":"1.2.3+build.7")", false},  // letters beyond a-f
      {R"(,"version":"1.2.3+abc")", true},
      {R"(,"sha256":")" + std::string(64, 'A') + "\"", false},
      {R"(,"sha256":")" + std::string(63, 'a') + "\"", false},
      {R"(,"size":1073741824)", true},
      {R"(,"size":1073741825)", false},
      {R"(,"filename":"a#b.zip")", false},
      {R"(,"filename":"-a.zip")", false},
      {R"(,"schemaVersion":2)", false},
  };
  for (const auto& c : cases) {
    auto r = DecodeRelease(Manifest(c.fields));
    // All rows must decode, so a false result below comes from the rule and not from the JSON.
    ASSERT_TRUE(r) << c.fields;
    EXPECT_EQ(ValidInstallerManifest(*r), c.valid) << c.fields;
  }
  struct InstallerCase {
    DesktopInstaller installer;
    bool valid;
  };
  // 20 << 20 is 20971520 bytes, the largest installer accepted, and the next row is one byte over.
  // The name rows show that the extension is case-sensitive and that a space is refused.
  const std::vector<InstallerCase> installers = {
      {{"setup-1.exe", "", 20 << 20, kManifestSha}, true},
      {{"setup-1.exe", "", (20 << 20) + 1, kManifestSha}, false},
      {{"setup-1.exe", "", 0, kManifestSha}, false},
      {{"setup-1.EXE", "", 10, kManifestSha}, false},
      {{"setup 1.exe", "", 10, kManifestSha}, false},
      {{"setup-1.exe", "", 10, "abc"}, false},
  };
  for (const auto& c : installers) EXPECT_EQ(ValidInstaller(c.installer), c.valid) << c.installer.fileName;
}

TEST(ReleaseManifestTest, SetupIniAndDisposition) {
  auto r = DecodeRelease(Manifest(""));
  ASSERT_TRUE(r);
  // Compares the whole text, so the order of the fields and the final line break are fixed too.
  EXPECT_EQ(SetupIni(*r), "[release]\nfilename=client-1.2.3.zip\nsha256=" + kManifestSha + "\nsize=1234\nversion=1.2.3\n");
  EXPECT_EQ(AttachmentDisposition("client.zip"), "attachment; filename=\"client.zip\"");
  // Without the C++ escapes, a"b\c;d#.zip becomes a\"b\\c;d#.zip. The semicolon and the hash stay
  // as they are inside the quotes.
  EXPECT_EQ(AttachmentDisposition("a\"b\\c;d#.zip"), "attachment; filename=\"a\\\"b\\\\c;d#.zip\"");
}

TEST(ReleaseManifestTest, OnlyARangeOfTheWholeFileCounts) {
  // (range, file size, counted)
  const std::vector<std::tuple<std::string, int64_t, bool>> cases = {
      {"bytes=0-", 100, true},
      {"bytes=0-99", 100, true},
      {"bytes=0-100", 100, true},
      {"bytes=0-99999999999999999999999", 100, true},
      {"bytes=0-98", 100, false},
      {"bytes=0-0", 100, false},
      {"bytes=0-0", 1, true},
      {"bytes=100-", 100, false},
      {"bytes=0-1,5-6", 100, false},
      {"bytes=-5", 100, false},
      {"", 100, false},
      {"bytes=00-", 100, false},
      {"bytes=0-99 ", 100, false},
  };
  // "bytes=0-0" covers a file of 1 byte but not one of 100. The very long end overflows 64 bits
  // and counts as past the last byte. A second range, a doubled zero or a trailing space does not
  // match the pattern at all.
  for (const auto& [range, size, counted] : cases) EXPECT_EQ(WholeRange(range, size), counted) << range << " of " << size;
}

TEST(ExternalDownloadURLTest, BaseRules) {
  struct Case {
    std::string base;
    std::string want;  // empty: refused
  };
  // In the accepted rows trailing slashes shrink to one, the scheme comes out in lower case, and a
  // port or a bracketed IPv6 host is kept. A bare "?" is refused like a full query.
  const std::vector<Case> cases = {
      {"https://h/b/", "https://h/b/client.zip"},
      {"https://h/b///", "https://h/b/client.zip"},
      {"https://h", "https://h/client.zip"},
      {"HTTPS://h:8443/b", "https://h:8443/b/client.zip"},
      {"https://[::1]:8443/b/", "https://[::1]:8443/b/client.zip"},
      {"http://h/b/", ""},
      {"https://user@h/b/", ""},
      {"https://user:pw@h/b/", ""},
      {"https://h/b/?", ""},
      {"https://h/b/?x=1", ""},
      {"https://h/b/#top", ""},
      {"https:h/b", ""},
      {"https:///b", ""},
      {"https://:443/b", ""},
      {"//h/b", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto url = ExternalDownloadURLFrom(c.base, "client.zip");
    if (c.want.empty()) {
      // Asserted first because the next line reads the error, which exists only on failure.
      ASSERT_FALSE(url) << c.base;
      EXPECT_EQ(url.error().message(),
                "external download base must be an HTTPS URL without credentials, query or fragment");
    } else {
      ASSERT_TRUE(url) << c.base << ": " << url.error().message();
      EXPECT_EQ(*url, c.want);
    }
  }
  // The file name is escaped as it is joined: the space becomes %20 and the hash %23, which would
  // otherwise start a fragment.
  auto escaped = ExternalDownloadURLFrom("https://h/b/", "a b#c.zip");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, "https://h/b/a%20b%23c.zip");
  // The built-in base is well formed and never resolves.
  auto fallback = ExternalDownloadURLFrom(kDefaultExternalBase, "latest.json");
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->find(".invalid/") != std::string::npos);
}

}  // namespace
}  // namespace cardora::site
