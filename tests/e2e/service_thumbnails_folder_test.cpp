// The folder "Thumbnails" as a user may treat it, through the real service
// and its real worker: removed while renders are queued (a cache being
// cleared), and on a small disk of its own that is full while the store
// beside it has room. No healthy file ends failed for it: every reference is
// pushed ready once the folder is back or has room, and nothing is pushed as
// an error meanwhile.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "small_disk_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::size_t lines_with(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.contains(text); }));
}

// What a client was pushed until every one of `uuids` was pushed ready.
struct Outcome {
  std::set<std::string> ready;
  int error_pushes = 0;
  std::chrono::milliseconds last_ready{};  // since `since`
};

Outcome until_all_ready(WorkspaceClient& client, const std::vector<std::string>& uuids,
                        Clock::time_point since, std::chrono::milliseconds patience = kRenderWait) {
  Outcome outcome;
  const auto deadline = Clock::now() + patience;
  while (outcome.ready.size() < uuids.size() && Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = client.notification([](const Status& s) { return !s.has_pending(); }, left);
    if (!status) break;
    if (status->has_error()) ++outcome.error_pushes;
    if (status->has_ready()) outcome.ready.insert(status->uuid());
  }
  outcome.last_ready = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  return outcome;
}

// Adds one new media file per reference, the `first`th on; yields their UUIDs.
std::vector<std::string> add_new_files(WorkspaceClient& client, int files,
                                       const std::function<std::string(int)>& new_file,
                                       int first = 0) {
  std::vector<std::string> uuids;
  for (int n = first; n < first + files; ++n) {
    const std::string uuid = add_uuid(n);
    auto answer = client.request(add_request(uuid, uuid, new_file(n)), uuid);
    EXPECT_TRUE(answer && answer->has_reply() && answer->reply().has_add_media_reference())
        << uuid << ": " << describe(answer);
    uuids.push_back(uuid);
  }
  return uuids;
}

using ThumbnailsRemovedTest = WorkspaceServiceTest;

TEST_F(ThumbnailsRemovedTest, RendersQueuedWhenTheFolderIsRemovedAllEndReadyWithoutAnError) {
  constexpr int kFiles = 8;
  auto client = started(show_->path());
  const auto uuids = add_new_files(client, kFiles, [&](int n) {
    return copy_clip(show_->assets() / fmt::format("clip-{}.mp4", n));
  });
  fs::remove_all(show_->thumbnails());
  const auto removed = Clock::now();

  const Outcome outcome = until_all_ready(client, uuids, removed);
  EXPECT_EQ(outcome.ready, std::set<std::string>(uuids.begin(), uuids.end()));
  EXPECT_EQ(outcome.error_pushes, 0);
  EXPECT_TRUE(client.take_notifications(300ms).empty());
  // The thumbnails made after the removal are where the pushes say.
  EXPECT_TRUE(fs::is_directory(show_->thumbnails()));

  std::cout << kFiles << " files, Thumbnails removed right after the adds: " << outcome.error_pushes
            << " error pushes; the last ready " << outcome.last_ready.count()
            << " ms after the removal\n";
}

// "Thumbnails" is a link to a folder on the small disk, the show directory
// with its store on the machine's own disk.
class ThumbnailsDiskFullTest : public SmallDiskServiceTest {
 protected:
  void SetUp() override {
    SmallDiskServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directory(disk_ / "thumbnails");
    fs::create_directory_symlink(disk_ / "thumbnails", show_->thumbnails());
  }
};

// The service looks at a full folder after pauses that double up to 64 s:
// once room returns, the next look may be that long away.
constexpr std::chrono::milliseconds kLongestRoomPause = std::chrono::seconds(64);

TEST_F(ThumbnailsDiskFullTest, RendersWaitPendingWhileItIsFullAndEndReadyOnceThereIsRoom) {
  constexpr int kFiles = 4;
  const fs::path filler = disk_ / "filler";
  auto filled = fill_disk(filler);
  ASSERT_TRUE(filled) << filled.error();
  const auto full = Clock::now();

  // The first file alone, until the wait for room has begun. A render already
  // queued at the worker when the wait begins is still tried, and looks at the
  // folder by itself, unseen from outside: freed before that look, the disk
  // would make it a failed try. Those renders are covered by the workspace's
  // own tests; here every later render joins the wait without being tried.
  auto client = started(show_->path());
  auto uuids = add_new_files(client, 1, [&](int n) { return new_clip(n); });
  ASSERT_TRUE(service_->wait_for_line("ERROR No room for thumbnails in ", kRenderWait))
      << "the render on the full disk never began to wait for room";
  const auto more = add_new_files(
      client, kFiles - 1, [&](int n) { return new_clip(n); }, 1);
  uuids.insert(uuids.end(), more.begin(), more.end());

  // Nothing pushed while full, and every reference listed as pending.
  const auto while_full = client.take_notifications();
  EXPECT_TRUE(while_full.empty()) << state_of(while_full.front());
  auto other = WorkspaceClient::connect();
  ASSERT_TRUE(other);
  auto listing = other->start(show_->path().string());
  ASSERT_TRUE(listing && listing->reply().has_start()) << describe(listing);
  std::vector<std::string> states_while_full;
  for (const auto& uuid : uuids) {
    auto status = listed(*listing, uuid);
    states_while_full.push_back(status ? state_of(*status) : "not listed");
  }
  EXPECT_EQ(states_while_full, std::vector<std::string>(kFiles, "pending"));

  fs::remove(filler);
  const auto room = Clock::now();
  const auto full_for = std::chrono::duration_cast<std::chrono::milliseconds>(room - full);
  const Outcome outcome = until_all_ready(client, uuids, room, kLongestRoomPause + kRenderWait);
  EXPECT_EQ(outcome.ready, std::set<std::string>(uuids.begin(), uuids.end()));
  EXPECT_EQ(outcome.error_pushes, 0);

  const auto lines = service_->service_lines();
  EXPECT_EQ(lines_with(lines, "ERROR No room for thumbnails in "), 1u);
  EXPECT_EQ(lines_with(lines, "INFO There is room for thumbnails again after "), 1u);
  EXPECT_EQ(lines_with(lines, "Generator failed"), 0u);

  std::cout << kFiles << " files, thumbnails' disk full for " << full_for.count()
            << " ms: states while full " << fmt::format("{}", fmt::join(states_while_full, ", "))
            << "; the last ready " << outcome.last_ready.count() << " ms after room returned\n";
}

}  // namespace
}  // namespace qx::e2e
