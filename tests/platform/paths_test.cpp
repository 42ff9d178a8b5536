// Path equality of media files.
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(SamePath, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/show/Media/a.mp4", "/show/Media/a.mp4", true},
      {"/show//Media///a.mp4", "/show/Media/a.mp4", true},
      {"/show/Media/", "/show/Media", true},
      {"/show/./Media/./a.mp4", "/show/Media/a.mp4", true},
      {"./a.mp4", "a.mp4", false},  // a leading "." counts
      {"./a.mp4", ".//a.mp4", true},
      {"/show/media/a.mp4", "/show/Media/a.mp4", false},  // case counts
      {"/show/../a.mp4", "/a.mp4", false},                // nothing is resolved
      {"show/a.mp4", "/show/a.mp4", false},
      {"C:\\show\\a.mp4", "C:/show/a.mp4", false},  // "\" is an ordinary character here
      {"", "", true},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(platform::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(platform::simplify_path("/a//b/"), "/a//b/");
}

}  // namespace
}  // namespace qx
