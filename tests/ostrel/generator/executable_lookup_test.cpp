// Finding the worker by its bare name: beside our own executable first, then
// the absolute folders of PATH, never the current folder.
#include "platform/executable_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;

// Four sibling folders under one temporary root stand for our own folder, two PATH entries and the
// current folder. The process moves into the current folder, so any relative lookup would land
// there.
class ExecutableLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointers let the loop set path on the members themselves.
    for (auto* dir : {&own_, &path1_, &path2_, &cwd_}) {
      dir->path = root_.path() / dir->name;
      fs::create_directory(dir->path);
    }
    saved_cwd_ = fs::current_path();
    fs::current_path(cwd_.path);
  }
  // TearDown runs before root_ is destroyed, so the process leaves the folder before it is
  // deleted.
  void TearDown() override { fs::current_path(saved_cwd_); }

  struct Dir {
    std::string name;
    fs::path path;
    // Writes a shell script with owner read, write and execute bits, so the lookup treats it as
    // runnable.
    void add(const std::string& file) const {
      std::ofstream(path / file) << "#!/bin/sh\n";
      fs::permissions(path / file, fs::perms::owner_all);
    }
  };

  WorkerDir root_;
  Dir own_{"own", {}}, path1_{"path1", {}}, path2_{"path2", {}}, cwd_{"cwd", {}};
  fs::path saved_cwd_;
};

TEST_F(ExecutableLookupTest, BesideOwnExecutableWinsOverPathAndCurrentFolder) {
  own_.add("worker");
  path1_.add("worker");
  cwd_.add("worker");
  // The second argument is the folder of our own executable and the third is the PATH string.
  auto found = platform::find_executable("worker", own_.path, path1_.path.string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, own_.path / "worker");
}

TEST_F(ExecutableLookupTest, PathFoldersAreSearchedInOrder) {
  path1_.add("worker");
  path2_.add("worker");
  // path2 comes first in the list, so finding the worker there shows the search follows the list's
  // order.
  auto found = platform::find_executable("worker", own_.path,
                                         path2_.path.string() + ":" + path1_.path.string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, path2_.path / "worker");
}

TEST_F(ExecutableLookupTest, CurrentFolderIsNeverSearched) {
  cwd_.add("worker");
  // Empty and relative entries would both mean the current folder.
  for (const std::string& path_list :
       std::vector<std::string>{"", ":", ".", "./", "../cwd", ".::" + path1_.path.string()}) {
    auto found = platform::find_executable("worker", own_.path, path_list);
    ASSERT_FALSE(found.has_value()) << "PATH=" << path_list;
    EXPECT_EQ(found.error(), std::errc::no_such_file_or_directory);
  }
  // Nor through a relative own folder.
  EXPECT_FALSE(platform::find_executable("worker", ".", "").has_value());
}

TEST_F(ExecutableLookupTest, SkipsFilesThatCannotRun) {
  std::ofstream(path1_.path / "worker") << "not executable";
  // A file without execute permission in path1 and a directory named like the worker in own_ must
  // both be passed over.
  fs::create_directory(own_.path / "worker");
  path2_.add("worker");
  auto found = platform::find_executable("worker", own_.path,
                                         path1_.path.string() + ":" + path2_.path.string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, path2_.path / "worker");
}

TEST_F(ExecutableLookupTest, ANameWithASlashIsTakenAsAPath) {
  own_.add("worker");
  const auto path = (own_.path / "worker").string();
  auto found = platform::find_executable(path, fs::path("/nonexistent"), "");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, fs::path(path));
  // A name containing a slash that does not exist fails with ENOENT, even though own_ is given as
  // a folder to search.
  auto missing = platform::find_executable((own_.path / "other").string(), own_.path, "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qx::test
