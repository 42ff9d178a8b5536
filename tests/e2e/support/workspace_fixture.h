// A fixture for tests that use workspaces through the real service and its
// real worker: one service per test (ServiceTest), a show directory per test,
// and a short video made once per test program. Teardown also checks that
// no worker outlives the service.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "service_fixture.h"
#include "show_directory.h"
#include "workspace_client.h"

namespace qx::e2e {

// The file name of a thumbnail for an asset without transformation.
inline constexpr std::string_view kThumbnailSuffix = "-00000000-0000-0000-0000-000000000000.jpg";

// A folder of its own holding a short test video, "clip.mp4".
inline std::unique_ptr<ShowDirectory> make_clip_folder() {
  auto folder = std::make_unique<ShowDirectory>(ShowDirectory::Layout::kEmpty);
  auto made = make_video(folder->root() / "clip.mp4");
  EXPECT_TRUE(made) << made.error();
  return folder;
}

// The direct children of `pid` (a service's worker among them).
inline std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) found.push_back(child);
  }
  return found;
}

class WorkspaceServiceTest : public ServiceTest {
 protected:
  static void SetUpTestSuite() { media_ = make_clip_folder(); }
  static void TearDownTestSuite() { media_.reset(); }

  void SetUp() override {
    ServiceTest::SetUp();
    show_ = std::make_unique<ShowDirectory>();
  }

  // As ServiceTest's teardown, and no child of the service (its worker) may
  // be left behind.
  void TearDown() override {
    const auto workers = service_ ? children(service_->pid()) : std::vector<pid_t>{};
    if (service_) {
      service_->interrupt();
      EXPECT_EQ(service_->wait_exit(), 0);
      service_->wait_output_closed();
      const auto lines = service_->service_lines();
      EXPECT_EQ(lines.empty() ? "" : lines.back(), "ostrel: INFO Ostrel is finished");
      // The service's whole log helps with any failure of a long test.
      if (HasFailure()) {
        for (const auto& line : service_->lines()) std::cerr << "  | " << line << "\n";
      }
      service_.reset();
    }
    for (pid_t worker : workers) EXPECT_TRUE(gone_soon(worker)) << "child " << worker << " left";
    show_.reset();
  }

  // A copy of the test video at `path` (made with its parent folders).
  static std::string copy_clip(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(media_->root() / "clip.mp4", path,
                               std::filesystem::copy_options::overwrite_existing);
    return path.string();
  }

  // A client whose Start of `directory` succeeded; fails the test otherwise.
  WorkspaceClient started(const std::filesystem::path& directory) {
    auto client = WorkspaceClient::connect();
    if (!client) throw std::runtime_error("cannot connect");
    auto answer = client->start(directory.string());
    if (!answer || !answer->has_reply() || !answer->reply().has_start()) {
      ADD_FAILURE() << "Start of " << directory << ": " << describe(answer);
      throw std::runtime_error("no StartReply");
    }
    return std::move(*client);
  }

  // Adds `uuid` for `url` and waits for its first settled state.
  static std::optional<Status> add_and_settle(WorkspaceClient& client, std::string_view uuid,
                                              std::string_view url) {
    auto answer = client.request(add_request(uuid, uuid, url), uuid);
    if (!answer || !answer->reply().has_add_media_reference()) {
      ADD_FAILURE() << "add " << uuid << ": " << describe(answer);
      return std::nullopt;
    }
    return client.settled(uuid);
  }

  // Restarts the service on the same libraries.
  void restart_service() {
    service_->interrupt();
    ASSERT_EQ(service_->wait_exit(), 0);
    service_ = OstrelProcess::start_listening();
    ASSERT_NE(service_, nullptr);
  }

  static bool gone_soon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid, 0) != 0) return true;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      const std::string stat{std::istreambuf_iterator<char>(in), {}};
      const auto paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') {
        return true;  // a zombie of a reaped parent's child counts as ended
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  inline static std::unique_ptr<ShowDirectory> media_;
  std::unique_ptr<ShowDirectory> show_;
};

}  // namespace qx::e2e
