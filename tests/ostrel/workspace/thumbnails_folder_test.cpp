// A workspace whose thumbnails folder goes away or fills up while renders are
// under way, with the stand-in worker, which ends without an answer when it
// cannot write a thumbnail, as the real one does: such a render is not a
// failed try. The folder is made again, or the render waits until there is
// room; a worker that ends while the folder is there with room still counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "stderr_capture.h"

namespace qx::ostrel::workspace {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kA = "0a5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a01";
constexpr const char* kB = "0b5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a02";
constexpr const char* kC = "0c5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a03";

// "<uuid> ready" or "<uuid> error 500" for each push, sorted: renders made
// again queue behind the others.
std::vector<std::string> outcomes(const std::vector<qx::data::MediaReferenceStatus>& statuses) {
  std::vector<std::string> out;
  for (const auto& status : statuses) {
    out.push_back(status.uuid() + (status.has_ready() ? " ready" : " " + state_of(status)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The log line of the start of a wait for room.
constexpr const char* kWaitBegins = "ERROR No room for thumbnails in ";

const std::vector<std::string> kAllReady{std::string(kA) + " ready", std::string(kB) + " ready",
                                         std::string(kC) + " ready"};

class ThumbnailsFolderTest : public WorkspaceFixture {
 protected:
  using Seen = std::shared_ptr<std::vector<qx::data::MediaReferenceStatus>>;

  // The snapshot's state and tries as stored, once the context has ended.
  void expect_stored(const char* uuid, db::models::SnapshotState state, int tries) {
    const auto snapshot = stored_snapshot(uuid);
    ASSERT_TRUE(snapshot.has_value()) << uuid;
    EXPECT_EQ(snapshot->state, state) << uuid;
    EXPECT_EQ(snapshot->num_tries, tries) << uuid;
  }

  Seen seen_ = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
};

TEST_F(ThumbnailsFolderTest, AFolderRemovedWhileRendersAreQueuedIsMadeAgainAndNoTryIsCounted) {
  const std::string log = plain(test_support::capture_stderr([&] {
    // The addresses go before the context, which a failed assertion ends too.
    [&] {
      auto workspace = open();
      auto recorder = subscribe(workspace, seen_);
      // The first render holds the worker until the folder has gone.
      ASSERT_TRUE(add(workspace, kA, held("a.mov")).has_value());
      ASSERT_TRUE(add(workspace, kB, "write-b.mov").has_value());
      ASSERT_TRUE(add(workspace, kC, "write-c.mov").has_value());
      fs::remove_all(thumbnails());
      release();
      run_until([&] { return seen_->size() >= 3; });
    }();
    // The workers started meanwhile write to the captured log: they end with the context.
    restart_context();
  }));

  EXPECT_EQ(outcomes(*seen_), kAllReady) << log;
  for (const auto& status : *seen_) {
    if (status.uuid() != kA) {
      EXPECT_TRUE(fs::exists(status.ready().thumbnail().url()));
    }
  }
  EXPECT_EQ(occurrences(log, "INFO The thumbnails folder \"" + thumbnails().string() +
                                 "\" was missing and has been made again"),
            1u)
      << log;
  EXPECT_EQ(occurrences(log, "Generator failed"), 0u) << log;
  for (const char* uuid : {kB, kC}) expect_stored(uuid, db::models::SnapshotState::Finished, 0);
}

// Room as the workspace measures it: too little until a test makes some. The
// stand-in fails the renders of these inputs while the flag file exists, as a
// worker fails whose thumbnail finds no room.
class NoRoomTest : public ThumbnailsFolderTest {
 protected:
  void SetUp() override {
    ThumbnailsFolderTest::SetUp();
    std::ofstream(flag_) << "full";
  }

  WorkspaceOptions options() const {
    WorkspaceOptions options;
    options.first_room_pause = 20ms;
    options.longest_room_pause = 80ms;
    options.free_space = [room = room_](const fs::path&) {
      const std::uint64_t bytes = room->load() ? std::uint64_t{1} << 30 : 4096;
      return std::expected<platform::FreeSpace, std::error_code>(
          platform::FreeSpace{.bytes = bytes, .files = 100});
    };
    return options;
  }
  // A media file whose renders fail while there is no room.
  std::string input(const char* name) const { return "exit-while:" + flag_.string() + " " + name; }
  void make_room() {
    fs::remove(flag_);
    room_->store(true);
  }

  fs::path flag_ = dir_.path() / "full";
  std::shared_ptr<std::atomic<bool>> room_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(NoRoomTest, RendersWaitUncountedWhileThereIsNoRoomAndAreDoneOnceThereIs) {
  const std::vector<std::string> pending{std::string(kA) + " pending", std::string(kB) + " pending",
                                         std::string(kC) + " pending"};
  const std::string log = plain(test_support::capture_stderr_watched([&](const auto& so_far) {
    // The addresses go before the context, which a failed assertion ends too.
    [&] {
      auto workspace = open(options());
      auto recorder = subscribe(workspace, seen_);
      ASSERT_TRUE(add(workspace, kA, input("a.mov")).has_value());
      ASSERT_TRUE(add(workspace, kB, input("b.mov")).has_value());
      // Until the renders wait, then a few looks at the folder.
      run_until([&] { return plain(so_far()).contains(kWaitBegins); });
      // Asked for while others wait: it waits with them, though it would render.
      ASSERT_TRUE(add(workspace, kC, "ok-c.mov").has_value());
      settle(300ms);
      EXPECT_TRUE(seen_->empty());
      std::vector<std::string> listed;
      for (const auto& status : list(workspace))
        listed.push_back(status.uuid() + " " + state_of(status));
      EXPECT_EQ(listed, pending);

      make_room();
      run_until([&] { return seen_->size() >= 3; });
    }();
    // The workers started meanwhile write to the captured log: they end with the context.
    restart_context();
  }));

  EXPECT_EQ(outcomes(*seen_), kAllReady) << log;
  EXPECT_EQ(occurrences(log, "ERROR No room for thumbnails in \"" + thumbnails().string() +
                                 "\": renders wait until there is"),
            1u)
      << log;
  EXPECT_EQ(occurrences(log, "INFO There is room for thumbnails again after "), 1u) << log;
  EXPECT_EQ(occurrences(log, "Generator failed"), 0u) << log;
  for (const char* uuid : {kA, kB, kC}) expect_stored(uuid, db::models::SnapshotState::Finished, 0);
}

TEST_F(NoRoomTest, AStopDropsWhatWaitsAndTheNextRunRendersIt) {
  const std::string log = plain(test_support::capture_stderr_watched([&](const auto& so_far) {
    [&] {
      auto workspace = open(options());
      ASSERT_TRUE(add(workspace, kA, input("a.mov")).has_value());
      run_until([&] { return plain(so_far()).contains(kWaitBegins); });
    }();
    restart_context();
  }));
  ASSERT_TRUE(log.contains(kWaitBegins)) << log;
  expect_stored(kA, db::models::SnapshotState::Scheduled, 0);

  make_room();
  auto generator =
      generator::start_generator(io_.get_executor(), dir_.add_worker("next-worker").string());
  ASSERT_TRUE(generator.has_value());
  auto workspace = open(options());
  auto recorder = subscribe(workspace, seen_);
  run_until([&] { return !seen_->empty(); });
  EXPECT_EQ(outcomes(*seen_), std::vector<std::string>{std::string(kA) + " ready"});
}

TEST_F(ThumbnailsFolderTest, AWorkerThatEndsWhileTheFolderIsThereWithRoomCountsEveryTry) {
  {
    auto workspace = open();
    auto recorder = subscribe(workspace, seen_);
    ASSERT_TRUE(add(workspace, kA, "exit").has_value());
    run_until([&] { return seen_->size() >= 4; });
  }
  EXPECT_EQ(outcomes(*seen_), std::vector<std::string>(4, std::string(kA) + " error 500"));
  restart_context();
  expect_stored(kA, db::models::SnapshotState::Failed, 4);
}

}  // namespace
}  // namespace qx::ostrel::workspace
