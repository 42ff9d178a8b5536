// Renders held up by a full disk, through the real service and its real
// worker: a client adds new media files while there is room, the disk fills
// while their renders are queued (the worker cannot write their thumbnails,
// the service cannot store their results), stays full for a while and is
// freed. Every reference then ends ready without a restart: pushed to the
// client that added it, and listed so to a client that starts afterwards.
// Mounting needs root; the tmpfs lives in a mount namespace of this test's
// own, so it goes with the test process whatever becomes of it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

// Room for the store, the logs and the thumbnails.
constexpr std::string_view kDiskSize = "4m";
// Enough that most renders are still queued at the worker when the disk fills.
constexpr int kFiles = 24;
// Past the first pauses before a result that could not be stored is tried again.
constexpr auto kStaysFullFor = std::chrono::seconds(3);

std::string add_uuid(int n) {
  return fmt::format("f0000000-0000-4000-8000-{:012x}", n);
}

// Writes `path` until the file system has no room left.
std::expected<void, std::string> fill_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path.string(), strerror(errno)));
  const std::string chunk(1 << 16, 'x');
  for (;;) {
    const ssize_t written = ::write(fd, chunk.data(), chunk.size());
    if (written > 0 || (written < 0 && errno == EINTR)) continue;
    const int error = written < 0 ? errno : ENOSPC;
    ::close(fd);
    if (error == ENOSPC) return {};
    return std::unexpected(fmt::format("write {}: {}", path.string(), strerror(error)));
  }
}

class FullDiskRenderTest : public WorkspaceServiceTest {
 protected:
  // The tmpfs comes before the service, which must see it.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no mount namespace of our own: " << strerror(errno);
    }
    std::string pattern = (fs::temp_directory_path() / "qx-e2e-disk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << strerror(errno);
    disk_ = pattern;
    const std::string options = fmt::format("size={},mode=0755", kDiskSize);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      const int error = errno;
      fs::remove(disk_);
      disk_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(error);
    }
    mounted_ = true;
    show_on_disk_ = disk_ / "show";
    fs::create_directories(show_on_disk_ / "Media" / "Assets");
    WorkspaceServiceTest::SetUp();
  }

  // The service stops first (it holds the store open), then the tmpfs goes.
  void TearDown() override {
    WorkspaceServiceTest::TearDown();
    if (mounted_) {
      EXPECT_EQ(::umount2(disk_.c_str(), MNT_DETACH), 0) << strerror(errno);
      mounted_ = false;
    }
    if (!disk_.empty()) {
      std::error_code ignored;
      fs::remove(disk_, ignored);
    }
  }

  // A new media file outside the small disk, so that only the library fills it.
  std::string new_clip(int n) { return copy_clip(clips_.root() / fmt::format("clip-{}.mp4", n)); }

  // The references that a client starting now lists as ready.
  std::vector<std::string> listed_ready(const std::vector<std::string>& uuids) {
    std::vector<std::string> ready;
    auto client = WorkspaceClient::connect();
    EXPECT_TRUE(client);
    if (!client) return ready;
    auto start = client->start(show_on_disk_.string());
    EXPECT_TRUE(start && start->reply().has_start()) << describe(start);
    if (!start) return ready;
    for (const auto& uuid : uuids) {
      auto status = listed(*start, uuid);
      EXPECT_TRUE(status) << uuid << " not listed";
      if (status && status->has_ready()) ready.push_back(uuid);
    }
    return ready;
  }

  fs::path disk_;
  fs::path show_on_disk_;
  bool mounted_ = false;
  ShowDirectory clips_{ShowDirectory::Layout::kEmpty};
};

TEST_F(FullDiskRenderTest, RendersQueuedWhenTheDiskFillsAllEndReadyOnceThereIsRoomAgain) {
  auto client = started(show_on_disk_);
  std::vector<std::string> uuids;
  for (int n = 0; n < kFiles; ++n) {
    const std::string uuid = add_uuid(n);
    auto answer = client.request(add_request(uuid, uuid, new_clip(n)), uuid);
    ASSERT_TRUE(answer && answer->has_reply() && answer->reply().has_add_media_reference())
        << uuid << ": " << describe(answer);
    uuids.push_back(uuid);
  }
  const fs::path filler = disk_ / "filler";
  auto filled = fill_disk(filler);
  ASSERT_TRUE(filled) << filled.error();
  std::this_thread::sleep_for(kStaysFullFor);
  const auto ready_while_full = listed_ready(uuids).size();
  ASSERT_LT(ready_while_full, uuids.size()) << "every render ended before the disk filled";

  fs::remove(filler);
  const auto room_again = std::chrono::steady_clock::now();
  // Bounded as one render is: no wait here is a figure.
  const auto deadline = room_again + kRenderWait;
  for (const auto& uuid : uuids) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               0ms);
    auto ready = client.notification(
        [&](const Status& status) { return status.uuid() == uuid && status.has_ready(); }, left);
    EXPECT_TRUE(ready) << uuid << " never pushed ready";
  }
  const auto last_ready = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - room_again);
  EXPECT_EQ(listed_ready(uuids), uuids);

  RecordProperty("references_ready_while_full", static_cast<int>(ready_while_full));
  RecordProperty("ms_from_room_to_last_ready", static_cast<int>(last_ready.count()));
  std::cout << "full disk for " << kStaysFullFor.count() << " s: " << ready_while_full << " of "
            << uuids.size() << " references ready while full; the last ready " << last_ready.count()
            << " ms after space was freed\n";
}

}  // namespace
}  // namespace qx::e2e
