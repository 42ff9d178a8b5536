// A workspace whose store lies on a disk that fills up while renders are
// under way: a result that cannot be stored waits, and is stored (and
// pushed, and retried when the render failed) once there is room, without
// rendering again. The store's time is the test's own, so that it takes
// writes again as soon as a test makes room.
#include "full_disk.h"

#include <gtest/gtest.h>
#include <rocksdb/env.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "fixture.h"
#include "stderr_capture.h"

namespace qx::ostrel::workspace {
namespace {

using namespace std::chrono_literals;

constexpr const char* kA = "0a5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a01";
constexpr const char* kB = "0b5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a02";
constexpr const char* kC = "0c5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a03";

std::vector<std::string> states(const std::vector<qx::data::MediaReferenceStatus>& statuses) {
  std::vector<std::string> out;
  for (const auto& status : statuses) out.push_back(status.uuid() + " " + state_of(status));
  return out;
}

// The thumbnail path of the first ready push of `uuid`, if there is one.
std::optional<std::string> ready_url(const std::vector<qx::data::MediaReferenceStatus>& statuses,
                                     const std::string& uuid) {
  for (const auto& status : statuses) {
    if (status.uuid() == uuid && status.has_ready()) return status.ready().thumbnail().url();
  }
  return std::nullopt;
}

// The log line of a result that could not be stored.
constexpr const char* kNotStored = "ERROR Database error: Database error: ";

class FullDiskWorkspaceTest : public WorkspaceFixture {
 protected:
  using Offset = std::atomic<std::chrono::steady_clock::duration>;

  // The workspace, its store's files going through disk_ and its store's
  // time moved by make_room; results that wait are tried again after
  // `first_pause`, doubling up to `longest_pause`.
  actor::Addr<Workspace> open_on_disk(std::chrono::milliseconds first_pause,
                                      std::chrono::milliseconds longest_pause) {
    WorkspaceOptions options;
    options.first_store_pause = first_pause;
    options.longest_store_pause = longest_pause;
    options.open_store = [disk = disk_, offset = offset_](const std::filesystem::path& path)
        -> std::expected<actor::SyncAddr<db::DbActor>, db::StoreError> {
      std::shared_ptr<rocksdb::Env> env(rocksdb::NewCompositeEnv(disk));
      auto gateway = db::Gateway::open(
          path, env, [offset] { return std::chrono::steady_clock::now() + offset->load(); });
      if (!gateway) return std::unexpected(std::move(gateway.error()));
      // Handed over to the actor's thread, which starts after this is set.
      auto taken = std::make_shared<std::optional<db::Gateway>>(std::move(*gateway));
      return actor::start_on_thread([taken] { return db::DbActor(std::move(**taken)); });
    };
    auto started = start_workspace(io_.get_executor(), std::filesystem::canonical(show_), options);
    EXPECT_TRUE(started.has_value()) << started.error().text();
    return *started;
  }

  // Frees the disk and makes the store's next opening for writing due now.
  void make_room() {
    disk_->make_room();
    offset_->store(offset_->load() + db::kReopenInterval);
  }

  std::shared_ptr<db::FullDisk> disk_ = std::make_shared<db::FullDisk>();
  std::shared_ptr<Offset> offset_ = std::make_shared<Offset>(std::chrono::steady_clock::duration{});
};

TEST_F(FullDiskWorkspaceTest, ResultsThatCannotBeStoredAreStoredOnceThereIsRoomAndPushedThen) {
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  std::vector<qx::data::MediaReferenceStatus> while_full;
  std::vector<std::string> listed_while_full;
  const std::string log = plain(test_support::capture_stderr_watched([&](const auto& so_far) {
    auto workspace = open_on_disk(20ms, 80ms);
    auto recorder = subscribe(workspace, seen);
    // Both renders queue at the worker, which serves one at a time: the
    // first ends once the disk is full, the second fails at once then.
    ASSERT_TRUE(add(workspace, kA, held("a.mov")).has_value());
    ASSERT_TRUE(add(workspace, kB, "error:cannot open").has_value());
    disk_->fill();
    release();
    // Until both results have come back and could not be stored (the first
    // failure of each is logged), then a few more tries of them.
    run_until([&] { return occurrences(plain(so_far()), kNotStored) >= 2; });
    while_full = *seen;
    listed_while_full = states(list(workspace));

    make_room();
    // The failed render, stored late as the first failure, is rendered again
    // until its tries are used up: four failures in all.
    run_until([&] { return seen->size() >= 5; });
  }));

  EXPECT_TRUE(while_full.empty()) << ::testing::PrintToString(states(while_full));
  EXPECT_EQ(listed_while_full,
            (std::vector<std::string>{std::string(kA) + " pending", std::string(kB) + " pending"}));
  auto pushed = states(*seen);
  std::sort(pushed.begin(), pushed.end());
  const std::string thumbnail =
      ready_url(*seen, kA).value_or("no ready push of " + std::string(kA));
  std::vector<std::string> expected{std::string(kA) + " ready " + thumbnail};
  expected.insert(expected.end(), 4, std::string(kB) + " error 500");
  EXPECT_EQ(pushed, expected);
  EXPECT_EQ(std::filesystem::path(thumbnail).parent_path(), thumbnails());

  // Each render ran once per stored result: none was repeated to store it.
  EXPECT_EQ(occurrences(log, "ERROR Generator failed with an error"), 4u) << log;
  // The first failure of each result is logged, and the store that worked
  // again once; the tries between are not.
  EXPECT_EQ(occurrences(log, kNotStored), 2u) << log;
  EXPECT_EQ(occurrences(log, "INFO Storing render results works again after "), 1u) << log;

  restart_context();
  const auto snapshot = stored_snapshot(kB);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->state, db::models::SnapshotState::Failed);
  EXPECT_EQ(snapshot->num_tries, 4);
}

TEST_F(FullDiskWorkspaceTest, AnAddOfAFileWhoseResultWaitsIsPendingAndTheResultFollowsIt) {
  // Pauses longer than the test: only another stored result tells the
  // workspace that the store takes writes again.
  auto workspace = open_on_disk(10min, 10min);
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);
  const std::string file = held("a.mov");
  const std::string log = plain(test_support::capture_stderr_watched([&](const auto& so_far) {
    ASSERT_TRUE(add(workspace, kA, file).has_value());
    disk_->fill();
    release();
    run_until([&] { return plain(so_far()).contains(kNotStored); });  // A's result waits
  }));
  ASSERT_TRUE(log.contains(kNotStored)) << log;
  ASSERT_TRUE(seen->empty());

  make_room();
  ASSERT_TRUE(add(workspace, kB, file).has_value());  // the same file
  run_until([&] { return !seen->empty(); });
  EXPECT_EQ(states(*seen), std::vector<std::string>{std::string(kB) + " pending"});

  ASSERT_TRUE(add(workspace, kC, "ok-c.mov").has_value());
  run_until([&] { return seen->size() >= 4; });
  auto pushed = states(*seen);
  ASSERT_EQ(pushed.size(), 4u) << ::testing::PrintToString(pushed);
  const std::string thumbnail = ready_url(*seen, kA).value_or("none");
  std::sort(pushed.begin() + 1, pushed.end());
  EXPECT_EQ(pushed, (std::vector<std::string>{
                        std::string(kB) + " pending", std::string(kA) + " ready " + thumbnail,
                        std::string(kB) + " ready " + thumbnail,
                        std::string(kC) + " ready " + ready_url(*seen, kC).value_or("none")}));
  for (const auto& status : list(workspace)) EXPECT_TRUE(status.has_ready()) << status.uuid();
}

TEST_F(FullDiskWorkspaceTest, AStopLeavesAWaitingResultToTheNextRunWhichRendersItAgain) {
  const std::string log = plain(test_support::capture_stderr_watched([&](const auto& so_far) {
    auto workspace = open_on_disk(10min, 10min);
    ASSERT_TRUE(add(workspace, kA, held("a.mov")).has_value());
    disk_->fill();
    release();
    run_until([&] { return plain(so_far()).contains(kNotStored); });
  }));
  ASSERT_TRUE(log.contains(kNotStored)) << log;
  // The service's stop: the context ends with the result still waiting.
  restart_context();
  disk_->make_room();

  auto generator =
      generator::start_generator(io_.get_executor(), dir_.add_worker("next-worker").string());
  ASSERT_TRUE(generator.has_value());
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);
  run_until([&] { return !seen->empty(); });
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE(seen->front().has_ready()) << state_of(seen->front());
}

}  // namespace
}  // namespace qx::ostrel::workspace
