// Raising the process's own limit on open descriptors.
#include "platform/file_limit.h"

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

// The soft limit is first lowered to 64 so that raise_open_file_limit has something to raise; a
// hard limit under 128 leaves no room for that, so the test skips.
TEST(FileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 128) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  rlimit now{};
  // The original limits are restored on the next line, before any assertion, because a failing
  // ASSERT returns early and would leave the soft limit at 64 for later tests.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ::setrlimit(RLIMIT_NOFILE, &original);

  ASSERT_TRUE(raised.has_value()) << raised.error().message();
  EXPECT_EQ(*raised, original.rlim_max);
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
  EXPECT_EQ(now.rlim_max, original.rlim_max);
}

}  // namespace
}  // namespace qx::platform
