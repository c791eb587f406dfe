/*
 * Checks the secret reader against real files in a temporary directory, and the wiping buffer on
 * its own. Files are written first and then given an exact mode, so that a refusal comes from the
 * property under test. Errors are compared mostly by message text, which ties these tests to the
 * wording in the header.
 */
#include "payments/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "store/test_util.h"

namespace cardora::payments {
namespace {

using store::testing::TempDir;

// chmod runs after the stream has closed, so the umask does not decide the final mode. Calls in
// one directory need different names, since a file left at 0400 may not open for writing again.
std::string WriteSecret(const TempDir& dir, const std::string& name, const std::string& content, mode_t mode) {
  const std::string path = dir.File(name);
  { std::ofstream(path, std::ios::binary) << content; }
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

std::string Text(const SecretBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Bytes().data()), bytes.Size());
}

TEST(SecretFileTest, Modes) {
  const TempDir dir;
  struct Case {
    mode_t mode;
    bool ok;
  };
  // 0610 gives the group execute without read; it is refused too, because any bit for group or
  // others counts.
  for (const Case& c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                        Case{0644, false}, Case{0610, false}}) {
    SCOPED_TRACE(c.mode);
    // to_string prints the mode in decimal, so 0600 gives the name key384.
    const std::string path = WriteSecret(dir, "key" + std::to_string(c.mode), "secret", c.mode);
    auto got = SecretFile(path, 1024);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(Text(*got), "secret");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "payout secret files must be readable only by their owner");
    }
  }
}

TEST(SecretFileTest, Refusals) {
  const TempDir dir;
  // The link's target would pass if it were opened directly, so the link case can fail only
  // because of the link.
  const std::string valid = WriteSecret(dir, "valid", "secret", 0600);
  const std::string link = dir.File("link");
  ASSERT_EQ(::symlink(valid.c_str(), link.c_str()), 0);
  const std::string directory = dir.File("dir");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = WriteSecret(dir, "empty", "", 0600);
  // One byte over, 1048577, is refused; the limit itself, 1048576, is accepted below, because the
  // reader compares with >.
  const std::string big = WriteSecret(dir, "big", std::string(kKeystoreFileLimit + 1, 'x'), 0600);
  const std::string limit = WriteSecret(dir, "limit", std::string(kKeystoreFileLimit, 'x'), 0600);

  struct Case {
    std::string path;
    std::string message;
  };
  const std::string invalid = "payout secret file is missing, linked or invalid";
  const Case cases[] = {
      {link, invalid},
      {directory, invalid},
      {fifo, invalid},
      {empty, invalid},
      {big, invalid},
      {dir.File("missing"), invalid},
      {"relative/key.json", "payout secret paths must be absolute"},
      {"", "payout secret paths must be absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A FIFO without a writer would block a plain open for ever; a hang
    // here fails the test by its time-out.
    auto got = SecretFile(c.path, kKeystoreFileLimit);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
  auto atLimit = SecretFile(limit, kKeystoreFileLimit);
  ASSERT_TRUE(atLimit.has_value()) << atLimit.error();
  EXPECT_EQ(atLimit->Size(), kKeystoreFileLimit);
}

TEST(SecretFileTest, RelativePathTouchesNothing) {
  // A relative name that exists in the working directory is still refused.
  const TempDir dir;
  WriteSecret(dir, "key", "secret", 0600);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto got = SecretFile("key", 1024);
  // The working directory is restored before the assertions, because a failing ASSERT returns at
  // once and would leave later tests in the temporary directory.
  std::filesystem::current_path(old);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), kSecretPathNotAbsolute));
}

TEST(SecretBytesTest, TruncateAndMove) {
  SecretBytes bytes(4);
  for (size_t i = 0; i < 4; ++i) bytes.Bytes()[i] = static_cast<uint8_t>('a' + i);
  // Truncate does not reallocate, so this pointer can still see the cut bytes; it dangles once
  // Wipe frees the buffer.
  const uint8_t* data = bytes.Bytes().data();
  bytes.Truncate(2);
  EXPECT_EQ(Text(bytes), "ab");
  // The cut bytes are overwritten in place.
  EXPECT_EQ(data[2], 0);
  EXPECT_EQ(data[3], 0);
  SecretBytes moved = std::move(bytes);
  EXPECT_EQ(Text(moved), "ab");
  EXPECT_EQ(bytes.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  moved.Wipe();
  EXPECT_EQ(moved.Size(), 0u);
}

}  // namespace
}  // namespace cardora::payments
