// The resource folder, and its path as text for the rendering library.
#include "resource_path.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace qx::worker {
namespace {

TEST(ResourcePathTest, TextKeepsUtf8AndReplacesTheRest) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"/opt/bin/GLSL", "/opt/bin/GLSL"},
      {"/opt/\xc3\xa9t\xc3\xa9/GLSL", "/opt/\xc3\xa9t\xc3\xa9/GLSL"},
      {"/a\xff/b", "/a\xef\xbf\xbd/b"},
      {"/a\xc3", "/a\xef\xbf\xbd"},                                  // sequence cut off by the end
      {"/a\xed\xa0\x80", "/a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(platform::to_utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(ResourcePathTest, FolderBesideTheExecutable) {
  // The test program runs from the programs' folder, where the build puts GLSL.
  auto path = resource_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, std::filesystem::canonical(std::filesystem::path(QX_BIN_DIR) / "GLSL"));
}

}  // namespace
}  // namespace qx::worker
