/*
 * Checks that errors match by node and not by text, and that wrapping builds the expected message
 * without losing the cause. Lookup supplies both outcomes of a Result: the shared fixed error or
 * the value 7.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace cardora::base {
namespace {

const Error kNotFound = Error::Fixed("store: no such hand");
const Error kOther = Error::Fixed("store: no such hand");  // same text, other identity

Result<int> Lookup(bool found) {
  if (!found) return Fail(kNotFound);
  return 7;
}

TEST(ErrorTest, FixedErrorsAreRecognisedByIdentityThroughWraps) {
  auto r = Lookup(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), kNotFound));
  EXPECT_FALSE(Is(r.error(), kOther));

  // Two wraps put kNotFound two causes down, so Is has to walk the whole chain to find it.
  Error wrapped = Wrap(Wrap(r.error(), "table: allocate hand ID"), "harness");
  EXPECT_EQ(wrapped.message(), "harness: table: allocate hand ID: store: no such hand");
  EXPECT_TRUE(Is(wrapped, kNotFound));
  EXPECT_FALSE(Is(wrapped, kOther));

  Error detailed = Detail(kNotFound, "hand 12");
  EXPECT_EQ(detailed.message(), "store: no such hand: hand 12");
  EXPECT_TRUE(Is(detailed, kNotFound));

  // Caused takes its message as it stands; the cause's text is not appended.
  Error caused = Error::Caused("could not load the hand", kNotFound);
  EXPECT_EQ(caused.message(), "could not load the hand");
  EXPECT_TRUE(Is(caused, kNotFound));
}

TEST(ErrorTest, CopiesKeepIdentityAndNewErrorsHaveNone) {
  Error copy = kNotFound;
  EXPECT_TRUE(Is(copy, kNotFound));
  // Equal text still gets a new node, so this must not match.
  Error fresh = Error::New("store: no such hand");
  EXPECT_FALSE(Is(fresh, kNotFound));
  EXPECT_EQ(fmt::format("{}", fresh), "store: no such hand");
  EXPECT_EQ(Lookup(true).value(), 7);
}

}  // namespace
}  // namespace cardora::base
