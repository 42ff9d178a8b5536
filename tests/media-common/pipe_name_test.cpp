/*
 * Tests pipe_name, which builds a per-user socket name from a prefix and a login. The expected
 * name starts with a NUL byte, joins the prefix and login with an underscore, and keeps the
 * login's case. Leaving out the login gives the same result as passing platform::login_name(), and
 * a NUL inside the prefix is rejected as InvalidInput.
 */
#include "media_common/pipe_name.h"

#include <gtest/gtest.h>

#include "platform/user.h"

namespace qx {
namespace {

using namespace std::string_literals;

TEST(PipeName, AbstractNameKeepsTheLoginsCase) {
  // The s suffix keeps the leading NUL in the std::string; without it the expected string would be
  // cut to empty.
  EXPECT_EQ(pipe_name("qx_kz", "AliceB").value(), "\0qx_kz_AliceB.sock"s);
  EXPECT_EQ(pipe_name("qx_kz", "unknown").value(), "\0qx_kz_unknown.sock"s);
}

TEST(PipeName, SameUserSameNameOtherUserOtherName) {
  EXPECT_EQ(pipe_name("qx_kz").value(), pipe_name("qx_kz", platform::login_name()).value());
  EXPECT_EQ(pipe_name("qx_kz").value(), pipe_name("qx_kz").value());
  EXPECT_NE(pipe_name("qx_kz", "alice").value(), pipe_name("qx_kz", "bob").value());
}

TEST(PipeName, NulInsidePrefixIsInvalidInput) {
  // The s suffix keeps the embedded NUL, which is what makes this prefix invalid.
  const auto name = pipe_name("qx\0kz"s, "alice");
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().kind, pipes::IoErrorKind::InvalidInput);
  EXPECT_TRUE(name.error().text().starts_with("invalid named pipe path: ")) << name.error().text();
}

}  // namespace
}  // namespace qx
