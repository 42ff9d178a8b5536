// A fixture for tests of a show directory on a disk that fills up, through
// the real service and its real worker: the show directory lies on a small
// tmpfs that a test fills and frees, the media files outside it, so that only
// the library takes its room. Mounting needs root; the tmpfs lives in a mount
// namespace of the test process's own, so it goes with the process whatever
// becomes of it.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "workspace_fixture.h"

namespace qx::e2e {

// The UUID of the test's `n`th reference.
inline std::string add_uuid(int n) {
  return fmt::format("f0000000-0000-4000-8000-{:012x}", n);
}

// Writes `path` until the file system has no room left.
inline std::expected<void, std::string> fill_disk(const std::filesystem::path& path) {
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

class SmallDiskServiceTest : public WorkspaceServiceTest {
 protected:
  // Room for the store, the logs and a few thumbnails; small enough to fill at once.
  static constexpr std::string_view kDiskSize = "4m";

  // The tmpfs comes before the service, which must see it.
  void SetUp() override {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // A mount namespace of our own, its mounts kept from the rest of the
    // machine: a test process that dies takes the tmpfs with it.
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

  // The service stops first (it holds the store open), then the tmpfs goes,
  // whatever the test's outcome.
  void TearDown() override {
    WorkspaceServiceTest::TearDown();
    if (mounted_) {
      // Detached: should anything still hold a file there, it goes when that
      // is closed.
      EXPECT_EQ(::umount2(disk_.c_str(), MNT_DETACH), 0) << strerror(errno);
      mounted_ = false;
    }
    if (!disk_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(disk_, ignored);
    }
  }

  // A new media file outside the small disk, so that only the library fills it.
  std::string new_clip(int n) { return copy_clip(clips_.root() / fmt::format("clip-{}.mp4", n)); }

  std::filesystem::path disk_;
  std::filesystem::path show_on_disk_;
  bool mounted_ = false;
  ShowDirectory clips_{ShowDirectory::Layout::kEmpty};
};

}  // namespace qx::e2e
