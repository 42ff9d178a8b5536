// The factory: one workspace per directory whatever the form of its path,
// and the failures of opening one, none of which leaves an entry behind.
#include "workspace/factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fixture.h"

namespace qx::ostrel::workspace {
namespace {

// Helpers send a GetWorkspace request to the registered WorkspaceFactory and run the test's
// context until the reply comes; the reply holds either a workspace address or a WorkspaceError.
class FactoryTest : public WorkspaceFixture {
 protected:
  GetWorkspace::Reply get(std::string path, bool persistent = true) {
    auto factory = actor::lookup<WorkspaceFactory>(io_.get_executor());
    GetWorkspace request{std::move(path), persistent};
    auto sent = run(factory.send(std::move(request)));
    EXPECT_TRUE(sent.has_value());
    return *sent;
  }
  // The reply becomes one comparable string: the error's text, or a fixed marker when a workspace
  // opened, so an unexpected success shows up in the mismatch message.
  std::string error_of(std::string path) {
    auto got = get(std::move(path));
    return got ? "(a workspace)" : got.error().text();
  }
};

TEST_F(FactoryTest, EveryFormOfOneDirectorysPathLeadsToOneWorkspace) {
  auto first = get(show_.string());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it changes only for the relative
  // request and is restored straight after.
  std::filesystem::current_path(dir_.path());
  auto relative = get("show/");
  std::filesystem::current_path(cwd);
  for (auto* other : {&relative}) {
    ASSERT_TRUE(other->has_value());
    EXPECT_TRUE(**other == *first);
  }
  // A trailing slash, a doubled slash with ".", and a "." component all name show_, and each must
  // compare equal to the first address.
  for (const auto& form :
       {show_.string() + "/", show_.string() + "//.", (dir_.path() / "." / "show").string()}) {
    auto again = get(form);
    ASSERT_TRUE(again.has_value()) << form;
    EXPECT_TRUE(*again == *first) << form;
  }
  std::filesystem::create_directory_symlink(show_, dir_.path() / "link");
  auto linked = get((dir_.path() / "link").string());
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(*linked == *first);
}

TEST_F(FactoryTest, PathsThatNameNoDirectoryAreRefusedWithThePathAsReceived) {
  const auto missing = (dir_.path() / "missing").string();
  EXPECT_EQ(error_of(missing), "Path (" + missing + ") error: No such file or directory");
  // The empty path is refused as missing, and the message keeps it as received, which leaves the
  // parentheses empty.
  EXPECT_EQ(error_of(""), "Path () error: No such file or directory");
  // The length argument keeps the embedded NUL: 1 byte of "\0" plus 10 of "/elsewhere" makes 11.
  // The path is refused with EINVAL, and the message still carries every byte.
  const std::string cut = show_.string() + std::string("\0/elsewhere", 11);
  EXPECT_EQ(error_of(cut), "Path (" + cut + ") error: Invalid argument");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));

  // A file canonicalises, and then cannot hold the media folder.
  std::ofstream(dir_.path() / "file") << "x";
  EXPECT_EQ(error_of((dir_.path() / "file").string()),
            "Media folder does not exist and can't be created: Not a directory");
  std::filesystem::create_directories(dir_.path() / "blocked");
  // A file named Media inside a real directory blocks the media folder just as a plain file given
  // as the path does.
  std::ofstream(dir_.path() / "blocked" / "Media") << "x";
  EXPECT_EQ(error_of((dir_.path() / "blocked").string()),
            "Media folder does not exist and can't be created: Not a directory");
}

TEST_F(FactoryTest, ADirectoryWithoutAssetsFailsUntilTheFolderExists) {
  const auto bare = dir_.path() / "bare";
  std::filesystem::create_directories(bare);
  const std::string text = error_of(bare.string());
  // Only the prefix is checked; the rest of the text is left unchecked.
  EXPECT_TRUE(text.starts_with("File System Watcher error: Notify error: ")) << text;
  // What the failed opening did stays: the media folder and the store.
  EXPECT_TRUE(std::filesystem::is_directory(bare / "Media" / "Database"));

  std::filesystem::create_directories(bare / "Media" / "Assets");
  auto opened = get(bare.string());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  auto again = get(bare.string());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *opened);
}

TEST_F(FactoryTest, AWeaklyKeptWorkspaceIsReplacedOnceItHasEnded) {
  auto first = get(show_.string(), false);
  ASSERT_TRUE(first.has_value());
  auto second = get(show_.string(), false);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second == *first);
  // With persistent false, the weak handle lets the test see the workspace end. Replacing both
  // replies drops the test's own addresses, and after that a new request must open a connected
  // workspace.
  auto weak = first->downgrade();
  first = std::unexpected(WorkspaceError{});
  second = std::unexpected(WorkspaceError{});
  run_until([&] { return !weak.upgrade().has_value(); });
  ASSERT_FALSE(weak.upgrade().has_value());  // its store is closed, so it opens again
  auto third = get(show_.string(), false);
  ASSERT_TRUE(third.has_value()) << third.error().text();
  EXPECT_TRUE(third->connected());
}

}  // namespace
}  // namespace qx::ostrel::workspace
