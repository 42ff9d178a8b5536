// The free space of real file systems: a folder on the machine's disk has
// figures, a virtual file system reports none, and a missing path is an error.
#include "platform/free_space.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qx {
namespace {

TEST(FreeSpaceTest, FiguresWhereTheFileSystemHasThemAndAnErrorForAMissingPath) {
  test::TempDir temp("qx-free-space");
  auto disk = platform::free_space(temp.path());
  ASSERT_TRUE(disk.has_value()) << disk.error().message();
  EXPECT_TRUE(disk->bytes.has_value());

  // The process file system reports no sizes at all.
  auto virtual_files = platform::free_space("/proc");
  ASSERT_TRUE(virtual_files.has_value()) << virtual_files.error().message();
  EXPECT_FALSE(virtual_files->bytes.has_value());

  auto missing = platform::free_space(temp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qx
