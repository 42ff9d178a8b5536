// One workspace with a real store and the stand-in worker: adds and
// duplicates, the thumbnail cycle with its retries, renders an earlier run
// left undone, the order in which the workspace handles its messages, and
// its failures.
#include "workspace/workspace.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "db/gateway.h"
#include "fixture.h"
#include "stderr_capture.h"

namespace qx::ostrel::workspace {
namespace {

constexpr const char* kA = "0a5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a01";
constexpr const char* kB = "0b5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a02";
constexpr const char* kC = "0c5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a03";
// Rendered thumbnail names end with this suffix, right after the asset key, as store_library
// builds them below.
constexpr const char* kNilJpg = "-00000000-0000-0000-0000-000000000000.jpg";

using WorkspaceTest = WorkspaceFixture;

// Renders each status as "<key> <state>" so that whole sequences compare at once; the tests expect
// forms such as "<key> pending", "<key> ready <thumbnail url>" and "<key> error 500".
std::vector<std::string> states(const std::vector<qx::data::MediaReferenceStatus>& statuses) {
  std::vector<std::string> out;
  for (const auto& status : statuses) out.push_back(status.uuid() + " " + state_of(status));
  return out;
}

// The first add of a file pushes nothing until its render ends. A later add with another key but
// the same url is pushed at once with the stored ready state and the same thumbnail url.
TEST_F(WorkspaceTest, ANewMediaFileIsRenderedOnceAndPushedReadyWithItsThumbnailPath) {
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);

  EXPECT_TRUE(add(workspace, kA, "ok-first.mov").has_value());
  EXPECT_TRUE(seen->empty());  // the first state comes with the render's end
  // The add creates the thumbnails folder itself, before any render has finished.
  EXPECT_TRUE(std::filesystem::is_directory(thumbnails()));
  run_until([&] { return !seen->empty(); });

  ASSERT_EQ(seen->size(), 1u);
  const auto& ready = seen->front();
  EXPECT_EQ(ready.uuid(), kA);
  ASSERT_TRUE(ready.has_ready());
  EXPECT_EQ(ready.ready().metadata().url(), "ok-first.mov");
  const std::filesystem::path url = ready.ready().thumbnail().url();
  EXPECT_EQ(url.parent_path(), thumbnails());
  // The name is the asset key followed by the suffix, inside the thumbnails folder.
  EXPECT_TRUE(url.filename().string().ends_with(kNilJpg)) << url;

  // A known media file is pushed at once with the stored state; nothing is rendered.
  EXPECT_TRUE(add(workspace, kB, "ok-first.mov").has_value());
  run_until([&] { return seen->size() >= 2; });
  ASSERT_EQ(seen->size(), 2u);
  // The second push belongs to kB and carries the thumbnail url of kA's render, so no second
  // render was needed.
  EXPECT_EQ(states(*seen)[1], std::string(kB) + " ready " + url.string());
}

// held() blocks the render of its file until release(), so kB is added while kA's render is still
// running.
TEST_F(WorkspaceTest, TwoReferencesToOneNewFileShareOneRenderAndAreBothPushedReady) {
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);

  const std::string file = held("a.mov");
  ASSERT_TRUE(add(workspace, kA, file).has_value());
  ASSERT_TRUE(add(workspace, kB, file).has_value());  // while the render runs
  release();
  // Three pushes are expected: kB's pending state from its own add, then one ready state for each
  // key.
  run_until([&] { return seen->size() >= 3; });

  ASSERT_EQ(seen->size(), 3u) << ::testing::PrintToString(states(*seen));
  EXPECT_EQ(states(*seen)[0], std::string(kB) + " pending");
  const auto url = seen->at(1).ready().thumbnail().url();
  // The two ready pushes may come in either order, so they are compared as a set.
  std::set<std::string> ready{states(*seen)[1], states(*seen)[2]};
  EXPECT_EQ(ready, (std::set<std::string>{std::string(kA) + " ready " + url,
                                          std::string(kB) + " ready " + url}));
}

// A url starting with "error:" makes every render fail with the text after it. The failing file is
// tried four times in all, each failure pushed and logged once.
TEST_F(WorkspaceTest, AFileThatAlwaysFailsIsRenderedFourTimesAndEndsFailedWithFourTries) {
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  const std::string log = plain(test_support::capture_stderr([&] {
    auto workspace = open();
    auto recorder = subscribe(workspace, seen);
    ASSERT_TRUE(add(workspace, kA, "error:cannot open").has_value());
    run_until([&] { return seen->size() >= 4; });
    settle();  // a fifth render would show up here
  }));

  // Each try pushes the same failed state, so four equal entries mean four renders.
  EXPECT_EQ(states(*seen), std::vector<std::string>(4, std::string(kA) + " error 500"));
  const std::string line =
      "ostrel::workspace::workspace: ERROR Generator failed with an error: Thumbnail generation "
      "error: "
      "Generator error cannot open\n";
  EXPECT_EQ(occurrences(log, line), 4u) << log;

  // After the context restarts, the snapshot is read back from the store, and it must record the
  // final state and the count of tries.
  restart_context();
  const auto snapshot = stored_snapshot(kA);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->state, db::models::SnapshotState::Failed);
  EXPECT_EQ(snapshot->num_tries, 4);
}

TEST_F(WorkspaceTest, AddsOfOneFileDuringItsRenderAllEndReady) {
  // Adds that copy the state while the result is being stored either come
  // before it (and are updated with it) or after it (and take it over).
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);
  ASSERT_TRUE(add(workspace, kA, "ok-shared.mov").has_value());
  std::vector<std::string> keys;
  // Forty further adds are sent without waiting for their replies, so they arrive while kA's
  // render is under way.
  for (int i = 0; i < 40; ++i) {
    // Keys differ only in their first group, for example i = 10 gives
    // "1000000a-0000-4000-8000-000000000000".
    keys.push_back(fmt::format("1{:07x}-0000-4000-8000-000000000000", i));
    MediaReferenceRequest request{
        AddReference{*db::models::Uuid::parse(keys.back()), "ok-shared.mov"}};
    (void)workspace.do_send(std::move(request));
  }
  // Waits only for the first ready push. The listing after it must already show every reference
  // ready, whichever side of the store's write each add fell on.
  run_until([&] {
    return std::count_if(seen->begin(), seen->end(), [](auto& s) { return s.has_ready(); }) >= 1;
  });
  for (const auto& status : list(workspace)) EXPECT_TRUE(status.has_ready()) << status.uuid();
  // 41 is kA plus the forty keys added in the loop.
  EXPECT_EQ(list(workspace).size(), 41u);
}

TEST_F(WorkspaceTest, AListingSentBehindAnAddSeesTheCompleteAdd) {
  auto workspace = open();
  // The reply to the add is dropped, so only the order of messages ensures the add is complete
  // before the listing is handled.
  MediaReferenceRequest request{AddReference{*db::models::Uuid::parse(kB), "ok-b.mov"}};
  (void)workspace.do_send(std::move(request));
  const auto listed = list(workspace);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].uuid(), kB);
}

TEST_F(WorkspaceTest, TheListingIsInReferenceKeyOrderWhateverTheOrderOfAdds) {
  auto workspace = open();
  EXPECT_TRUE(list(workspace).empty());
  // Keys are added out of order, and the url "hang" keeps every state pending in these tests, so
  // only the order of the listing can differ.
  for (const char* key : {kC, kA, kB}) ASSERT_TRUE(add(workspace, key, "hang").has_value());
  const auto listed = states(list(workspace));
  EXPECT_EQ(listed,
            (std::vector<std::string>{std::string(kA) + " pending", std::string(kB) + " pending",
                                      std::string(kC) + " pending"}));
}

TEST_F(WorkspaceTest, RefusedAddsAndDuplicatesWriteNothingAndSayWhy) {
  auto workspace = open();
  ASSERT_TRUE(add(workspace, kA, "hang").has_value());
  const auto stored = list(workspace);

  // A second add under an existing key is refused even with another url.
  auto again = add(workspace, kA, "other.mov");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(
      again.error().text(),
      fmt::format("Reference with the specified ID already exists: Reference {{ key: {}, "
                  "asset_uuid: {}, transformation_uuid: 00000000-0000-0000-0000-000000000000 }}",
                  kA, again.error().reference.asset_uuid.to_string()));

  // The first key is the source and the second the new reference; kC was never added, so the
  // source is missing.
  MediaReferenceRequest missing{
      DuplicateReference{*db::models::Uuid::parse(kC), *db::models::Uuid::parse(kB)}};
  // The outer result must hold a reply, and the reply itself carries the refusal.
  auto copied = run(workspace.send(std::move(missing)));
  ASSERT_TRUE(copied.has_value());
  ASSERT_FALSE(copied->has_value());
  EXPECT_EQ(copied->error().text(), "Database error: Source reference missing");
  // Neither refusal changed anything in the stored listing.
  EXPECT_EQ(states(list(workspace)), states(stored));
}

TEST_F(WorkspaceTest, ADuplicateIsStoredButNotPushed) {
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  ASSERT_TRUE(add(workspace, kA, "hang").has_value());
  // Subscribing after the add means no push from it is recorded, so any push seen would come from
  // the duplicate.
  auto recorder = subscribe(workspace, seen);
  MediaReferenceRequest copy{
      DuplicateReference{*db::models::Uuid::parse(kA), *db::models::Uuid::parse(kB)}};
  auto copied = run(workspace.send(std::move(copy)));
  ASSERT_TRUE(copied.has_value() && copied->has_value());
  settle();
  EXPECT_TRUE(seen->empty());
  // The copy under kB takes over kA's pending state.
  EXPECT_EQ(states(list(workspace)),
            (std::vector<std::string>{std::string(kA) + " pending", std::string(kB) + " pending"}));
}

TEST_F(WorkspaceTest, AThumbnailsFolderBlockedByAFileRefusesTheAdd) {
  // A regular file stands where the thumbnails folder must be created.
  std::ofstream(show_ / "Thumbnails") << "not a folder";
  auto workspace = open();
  auto refused = add(workspace, kA, "ok-a.mov");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "Media folder does not exist and can't be created: Not a directory");
  // The refused add leaves no reference behind.
  EXPECT_TRUE(list(workspace).empty());
}

TEST_F(WorkspaceTest, AStoreFailureWhileSavingIsLoggedOnceAndNeitherPushedNorRetried) {
  // Thumbnail paths under a folder name that is not UTF-8 cannot be stored.
  show_ = dir_.path() / "show-\xff";
  // The new show folder needs its asset folder in place before the workspace opens.
  std::filesystem::create_directories(show_ / "Media" / "Assets");
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  const std::string log = plain(test_support::capture_stderr([&] {
    auto workspace = open();
    auto recorder = subscribe(workspace, seen);
    ASSERT_TRUE(add(workspace, kA, "ok-a.mov").has_value());
    settle();
    // Two settles give a retry or a second log line time to show up.
    settle();
    EXPECT_EQ(states(list(workspace)), std::vector<std::string>{std::string(kA) + " pending"});
  }));
  EXPECT_TRUE(seen->empty());
  // The error line must open the log, and the single newline checked below means it is the only
  // line.
  EXPECT_EQ(log.find("ostrel::workspace::workspace: ERROR Database error: Database error: "
                     "Serialization error"),
            0u)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// A library as an earlier run left it when it ended with renders queued.
class InterruptedRendersTest : public WorkspaceFixture {
 protected:
  // One reference, its snapshot's state and tries, and its file.
  struct Row {
    // Reference key; the snapshot is scheduled under this key.
    const char* key;
    db::models::SnapshotState state;
    std::uint8_t tries;
    std::string url;
    // When set, the reference's transformation uuid is the asset key instead of the nil uuid.
    bool transformed = false;
    // When false, the asset is left out of the batch, so the reference points at an asset that is
    // not stored.
    bool asset_stored = true;
  };

  // Stores one asset per row; yields the thumbnail path of each reference's asset.
  std::map<std::string, std::string> store_library(const std::vector<Row>& rows) {
    std::map<std::string, std::string> thumbnail_of;
    // Written straight to the database folder before the workspace opens it.
    auto store = db::Gateway::open(std::filesystem::canonical(show_) / "Media" / "Database");
    EXPECT_TRUE(store.has_value());
    db::WriteBatch batch;
    for (const Row& row : rows) {
      auto asset = *db::models::Asset::create(row.url);
      auto snapshot = *db::models::Snapshot::scheduled(*db::models::Uuid::parse(row.key));
      snapshot.state = row.state;
      snapshot.num_tries = row.tries;
      // Finished snapshots need a url; the listing shows this one as their ready state.
      if (row.state == db::models::SnapshotState::Finished) snapshot.url = "/t/done.jpg";
      const db::models::Reference reference{
          .key = snapshot.key,
          .asset_uuid = asset.key,
          .transformation_uuid = row.transformed ? asset.key : db::models::Uuid::nil()};
      if (row.asset_stored) {
        EXPECT_TRUE(db::Gateway::put_in_batch(batch, asset).has_value());
      }
      EXPECT_TRUE(db::Gateway::put_in_batch(batch, snapshot).has_value());
      EXPECT_TRUE(db::Gateway::put_in_batch(batch, reference).has_value());
      // The path a render of this row's asset is expected to write.
      thumbnail_of[row.key] = (thumbnails() / (asset.key.to_string() + kNilJpg)).string();
    }
    // All rows are committed in one batch.
    EXPECT_TRUE(store->commit(batch).has_value());
    return thumbnail_of;
  }
};

// On open, A is rendered, B gets its one remaining try and fails, and C is retried and succeeds.
// D, E, F and G are not rendered. The first listing must not wait for A's held render.
TEST_F(InterruptedRendersTest, AreDoneOnOpenThroughTheCycleWithoutHoldingUpTheFirstListing) {
  using db::models::SnapshotState;
  constexpr const char* kD = "0d5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a04";
  constexpr const char* kE = "0e5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a05";
  constexpr const char* kF = "0f5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a06";
  constexpr const char* kG = "105e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a07";
  constexpr const char* kH = "115e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a08";
  const std::string slow = held("a.mov");  // rendered once kH has been added
  auto thumbnail_of = store_library({
      {kA, SnapshotState::Scheduled, 0, slow},                         // never rendered
      {kB, SnapshotState::Failed, 3, "error:cannot open"},             // its last try is left
      {kC, SnapshotState::Failed, 1, "ok-retried.mov"},                // retries left
      {kD, SnapshotState::Failed, 4, "ok-given-up.mov"},               // no try left
      {kE, SnapshotState::Finished, 0, "ok-done.mov"},                 // rendered
      {kF, SnapshotState::Scheduled, 0, "ok-other.mov", true},         // another transformation
      {kG, SnapshotState::Scheduled, 0, "ok-lost.mov", false, false},  // its asset is gone
  });

  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  std::vector<std::string> first_listing;
  const std::string log = plain(test_support::capture_stderr([&] {
    auto workspace = open();
    auto recorder = subscribe(workspace, seen);
    // The listing does not wait for the renders: the slow one is still pending.
    first_listing = states(list(workspace));
    // A known file whose render is under way takes its pending state, and
    // its result with the others.
    ASSERT_TRUE(add(workspace, kH, slow).has_value());
    release();
    // Five pushes: A, B, C, and two for H.
    run_until([&] { return seen->size() >= 5; });
  }));

  // The listing shows the stored states: failed snapshots as error 500, whatever tries they have
  // left.
  EXPECT_EQ(first_listing, (std::vector<std::string>{
                               std::string(kA) + " pending", std::string(kB) + " error 500",
                               std::string(kC) + " error 500", std::string(kD) + " error 500",
                               std::string(kE) + " ready /t/done.jpg", std::string(kF) + " pending",
                               std::string(kG) + " pending"}));
  auto pushed = states(*seen);
  // H's pending push must come before its ready push, which carries A's thumbnail because both
  // name the same file.
  const auto late_pending = std::find(pushed.begin(), pushed.end(), std::string(kH) + " pending");
  EXPECT_LT(
      late_pending - pushed.begin(),
      std::find(pushed.begin(), pushed.end(), std::string(kH) + " ready " + thumbnail_of[kA]) -
          pushed.begin());
  // Sorted, since the renders may finish in any order.
  std::sort(pushed.begin(), pushed.end());
  EXPECT_EQ(pushed,
            (std::vector<std::string>{
                std::string(kA) + " ready " + thumbnail_of[kA], std::string(kB) + " error 500",
                std::string(kC) + " ready " + thumbnail_of[kC], std::string(kH) + " pending",
                std::string(kH) + " ready " + thumbnail_of[kA]}));
  // One render of the file with one try left, and no retry after it.
  std::size_t failures = 0;
  // Counts failure lines: only B's single last try may fail, so its tries end at the same limit
  // reached in the always-failing test.
  for (auto at = log.find("ERROR Generator failed"); at != std::string::npos;
       at = log.find("ERROR Generator failed", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 1u) << log;
}

TEST_F(InterruptedRendersTest, GetTheThumbnailsFolderALibraryCameBackWithout) {
  // The stored library has a scheduled render but no thumbnails folder on disk.
  store_library({{kA, db::models::SnapshotState::Scheduled, 0, "ok-a.mov"}});
  ASSERT_FALSE(std::filesystem::exists(thumbnails()));
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);
  // The render starts on open without any add, and its ready push arrives only if the folder was
  // created first.
  run_until([&] { return !seen->empty(); });
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE(seen->front().has_ready()) << state_of(seen->front());
  EXPECT_TRUE(std::filesystem::is_directory(thumbnails()));
}

TEST_F(WorkspaceTest, FolderEventsUnderAssetsAreLoggedAsMonitorEvents) {
  const std::string log = plain(test_support::capture_stderr([&] {
    auto workspace = open();
    // One file under the watched asset folder and one beside it, outside that folder.
    std::ofstream(show_ / "Media" / "Assets" / "clip.mov") << "x";
    std::ofstream(show_ / "Media" / "outside.txt") << "x";
    settle();
    settle();
  }));
  EXPECT_NE(log.find("ostrel::workspace::workspace: INFO Received event: MonitorEvent { event: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("clip.mov"), std::string::npos) << log;
  // The file outside Media/Assets must not appear in the log at all.
  EXPECT_EQ(log.find("outside.txt"), std::string::npos) << log;
}

}  // namespace
}  // namespace qx::ostrel::workspace
