// Workspaces as clients see them through the real service: a duplicate, one
// workspace shared by connections and by every form of a folder's path, the
// order of the listing, the failures of Start, and the watch of the assets
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

using WorkspaceTest = WorkspaceServiceTest;

// Fixed reference keys: kFirst for the added source, kCopy for its duplicate.
constexpr std::string_view kFirst = "6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7c10";
constexpr std::string_view kCopy = "0b9e8d7c-6a5b-4c3d-8e2f-1a0b9c8d7e6f";
// Prefix of every line the workspace logs, used to build the exact lines awaited below.
constexpr std::string_view kWorkspaceTarget = "ostrel::workspace::workspace: ";

TEST_F(WorkspaceTest, ADuplicateIsAnsweredPushesNothingAndIsListedLater) {
  auto client = started(show_->path());
  auto source = add_and_settle(client, kFirst, copy_clip(show_->assets() / "clip.mp4"));
  ASSERT_TRUE(source && source->has_ready());

  auto answer = client.request(duplicate_request("dup", kFirst, kCopy), "dup");
  ASSERT_TRUE(answer && answer->reply().has_duplicate_media_reference()) << describe(answer);
  // The ping's reply shows that the duplicate before it has been handled, so the quiet 500 ms that
  // follows covers any push it could have caused.
  auto pong = client.request(ping_request("after", 9), "after");
  ASSERT_TRUE(pong && pong->reply().has_ping()) << describe(pong);
  EXPECT_TRUE(client.take_notifications(500ms).empty());

  auto later = WorkspaceClient::connect();
  ASSERT_TRUE(later);
  auto listing = later->start(show_->path().string());
  ASSERT_TRUE(listing && listing->reply().has_start()) << describe(listing);
  // A later Start on a new connection must list the copy under its own key, in the source's state.
  auto copy = listed(*listing, kCopy);
  ASSERT_TRUE(copy);
  EXPECT_EQ(state_of(*copy), state_of(*source));
}

TEST_F(WorkspaceTest, ConnectionsOnOneFolderShareItsWorkspaceWhateverFormItsPathTakes) {
  const fs::path show = show_->path();
  // A link beside the show folder, pointing at it, for the "symbolic link" form below.
  fs::create_directory_symlink(show, show_->root() / "link");
  struct Form {
    const char* name;
    std::string path;
  };
  // Each form names the same folder; for example the ".." form takes show/Media/../.., which
  // climbs back to the root, and appends "/show".
  const Form forms[] = {
      {"as created", show.string()},
      {"trailing slash", show.string() + "/"},
      {"a ./ part", (show_->root() / "." / "show").string()},
      {"doubled slashes", show_->root().string() + "//show"},
      {"a .. part", (show / "Media" / ".." / "..").string() + "/show"},
      {"a symbolic link", (show_->root() / "link").string()},
      {"relative to the service's folder", fs::relative(show, fs::current_path()).string()},
  };
  std::vector<WorkspaceClient> clients;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Each connection is started in turn, so a failing Start is traced with the name of its form.
    clients.push_back(started(form.path));
  }

  // An add through one connection reaches every one of them, each once.
  auto answer = clients.back().request(
      add_request("add", kFirst, copy_clip(show_->assets() / "clip.mp4")), "add");
  ASSERT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
  // Every push must name the thumbnail under the resolved folder, whichever form of the path that
  // connection used.
  const std::string thumbnails = (fs::canonical(show) / "Thumbnails").string();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(forms[i].name);
    auto status = clients[i].settled(kFirst);
    ASSERT_TRUE(status) << "not notified";
    EXPECT_TRUE(status->has_ready()) << state_of(*status);
    EXPECT_EQ(fs::path(status->ready().thumbnail().url()).parent_path().string(), thumbnails);
    // Each connection is pushed the ready state once: nothing more follows within 100 ms.
    EXPECT_TRUE(clients[i].take_notifications(100ms).empty());
  }
}

TEST_F(WorkspaceTest, TheListingIsInAscendingUuidOrderWhateverTheOrderOfAdds) {
  // Adds in an order unlike the sorted one; as strings, "00000000-…-00000000000f" sorts before
  // "0000000f-…" because they first differ at the eighth character, '0' against 'f', and
  // "89ffffff-…" sorts before "8a000000-…".
  const std::vector<std::string> added = {
      "f0000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-00000000000f",
      "8a000000-0000-4000-8000-000000000000", "0a000000-0000-4000-8000-000000000000",
      "89ffffff-ffff-4fff-8fff-ffffffffffff", "0000000f-0000-4000-8000-000000000000"};
  auto client = started(show_->path());
  const std::string url = copy_clip(show_->assets() / "clip.mp4");
  // The first render makes the file known, so the others are not rendered.
  ASSERT_TRUE(add_and_settle(client, added.front(), url));
  for (std::size_t i = 1; i < added.size(); ++i) {
    // The request id is the reference's own key, so each answer is matched to its add.
    auto answer = client.request(add_request(added[i], added[i], url), added[i]);
    ASSERT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
  }

  auto later = WorkspaceClient::connect();
  ASSERT_TRUE(later);
  auto listing = later->start(show_->path().string());
  ASSERT_TRUE(listing && listing->reply().has_start()) << describe(listing);
  auto sorted = added;
  std::ranges::sort(sorted);
  // The listing must equal the byte-wise lexicographic order that std::ranges::sort gives these
  // strings.
  EXPECT_EQ(listed_uuids(*listing), sorted);
}

TEST_F(WorkspaceTest, AFailedStartIsAnsweredWithItsReasonAndTheConnectionStartsLater) {
  // The expected texts are built from the canonical root, so they hold even when the root path
  // passes through a link.
  const fs::path root = fs::canonical(show_->root());
  fs::create_directories(root / "media-is-a-file");
  // A plain file named "Media" keeps that folder from being created.
  std::ofstream(root / "media-is-a-file" / "Media") << "not a folder";
  // This folder has neither "Media" nor "Assets" at first.
  fs::create_directories(root / "no-assets");
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"missing folder", (root / "missing").string(),
       "Workspace error: Path (" + (root / "missing").string() +
           ") error: No such file or directory"},
      {"empty path", "", "Workspace error: Path () error: No such file or directory"},
      {"Media is a file", (root / "media-is-a-file").string(),
       "Workspace error: Media folder does not exist and can't be created: Not a directory"},
      {"no Assets folder", (root / "no-assets").string(),
       "Workspace error: File System Watcher error: Notify error: Cannot watch \"" +
           (root / "no-assets" / "Media" / "Assets").string() + "\": No such file or directory"},
  };
  // One connection serves every failed Start and then the successful one, showing a failure leaves
  // it usable.
  auto client = WorkspaceClient::connect();
  ASSERT_TRUE(client);
  std::size_t from = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client->start(c.path);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->header().id(), "start");
    EXPECT_EQ(error_of(*answer), c.text) << describe(answer);
    EXPECT_EQ(answer->error().code(), 500);
    // Searching from just past the previous match makes each case find a log line of its own, not
    // the one the case before it left.
    auto logged = service_->wait_for_line(
        "ostrel::connection::v1::connection: INFO Connecttion initialization attempt failed, "
        "error sent to client",
        kPatience, from);
    ASSERT_TRUE(logged);
    from = *logged + 1;
  }
  // The failed construction left "Media" and its store behind, not the
  // assets folder: once that exists, the same folder opens.
  EXPECT_TRUE(fs::is_directory(root / "no-assets" / "Media" / "Database"));
  // Creating the missing assets folder is all the same path needs to start.
  fs::create_directory(root / "no-assets" / "Media" / "Assets");
  auto answer = client->start((root / "no-assets").string());
  ASSERT_TRUE(answer && answer->reply().has_start()) << describe(answer);
  // The new workspace holds no references, and the ping after it shows the connection serves
  // requests.
  EXPECT_EQ(answer->reply().start().references_size(), 0);
  auto pong = client->request(ping_request("p", 3), "p");
  ASSERT_TRUE(pong && pong->reply().has_ping()) << describe(pong);
}

TEST_F(WorkspaceTest, FilesCreatedUnderAssetsAreLoggedAndOthersAreNot) {
  auto client = started(show_->path());
  const fs::path assets = fs::canonical(show_->assets());
  const fs::path show = fs::canonical(show_->path());
  // Files outside the watched folder first: had they been seen, their lines
  // would come before those of the files created in it afterwards.
  fs::create_directories(show / "Thumbnails");
  std::ofstream(show / "Thumbnails" / "outside-thumbnail.jpg") << "x";
  std::ofstream(show / "Media" / "outside-media.txt") << "x";

  std::ofstream(assets / "new-file.txt") << "x";
  const std::string created_line = std::string(kWorkspaceTarget) +
                                   "INFO Received event: MonitorEvent { event: Create(File) \"" +
                                   (assets / "new-file.txt").string() + "\" }";
  // The event line must match exactly, with the resolved path of the new file.
  EXPECT_TRUE(service_->wait_for_line(created_line, kPatience)) << created_line;

  // A subfolder made after the start is watched too.
  fs::create_directory(assets / "sub");
  // An assertion, because the file created inside the subfolder next can only be seen once the
  // subfolder's own creation has been handled.
  ASSERT_TRUE(service_->wait_for_line(std::string(kWorkspaceTarget) +
                                          "INFO Received event: MonitorEvent { event: "
                                          "Create(Folder) \"" +
                                          (assets / "sub").string() + "\" }",
                                      kPatience));
  std::ofstream(assets / "sub" / "deep.txt") << "x";
  // Only the quoted path is matched, so any form of event line naming the deeper file is accepted.
  EXPECT_TRUE(
      service_->wait_for_line("\"" + (assets / "sub" / "deep.txt").string() + "\"", kPatience));

  // The whole log so far is searched once the last awaited event has arrived; no line may name a
  // file created outside the watched folder.
  for (const auto& line : service_->lines()) {
    EXPECT_EQ(line.find("outside-"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qx::e2e
