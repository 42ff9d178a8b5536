// The store on a disk that fills up and then has room again: a file system
// that refuses every write with "No space left on device" while it is full.
// No write may end the process, a failed write is not stored, every stored
// record can still be read, and writes succeed again once there is room,
// without reopening anything by hand; the same holds for a store first opened
// while the disk is full. A store that another process holds is never served.
// Time is the test's own, so that a reopening is due exactly when a test says
// so.
#include "full_disk.h"

#include <gtest/gtest.h>
#include <rocksdb/env.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/actor.h"
#include "db/gateway.h"
#include "foreign_lock.h"
#include "store_fixture.h"

namespace qx::ostrel::db {
namespace {

const Uuid kA = uuid("10000000-0000-4000-8000-000000000001");
const Uuid kB = uuid("20000000-0000-4000-8000-000000000002");
const Uuid kC = uuid("30000000-0000-4000-8000-000000000003");
const Uuid kD = uuid("40000000-0000-4000-8000-000000000004");

class FullDiskTest : public StoreTest {
 protected:
  // A gateway on the store whose files go through disk_, on the test's time.
  std::expected<Gateway, StoreError> try_open() {
    return Gateway::open(store_, env_, [this] { return now_; });
  }
  Gateway open() {
    auto gateway = try_open();
    EXPECT_TRUE(gateway.has_value()) << gateway.error().text();
    return std::move(*gateway);
  }

  // Makes the next reopening due.
  void let_reopen() { now_ += kReopenInterval; }

  std::shared_ptr<FullDisk> disk_ = std::make_shared<FullDisk>();
  std::shared_ptr<rocksdb::Env> env_{rocksdb::NewCompositeEnv(disk_)};
  std::chrono::steady_clock::time_point now_{};
};

Asset asset(const Uuid& key, std::string url) {
  Asset record{.key = key, .url = std::move(url)};
  record.date_created = record.date_modified = record.date_last_accessed = 100;
  return record;
}

Snapshot scheduled(const Uuid& key) {
  return Snapshot{.key = key, .date_created = 1, .date_modified = 1, .date_last_accessed = 1};
}

// The platform's words for each way a disk can be full.
std::string words_of(FullDisk::Refusal refusal) {
  return refusal == FullDisk::Refusal::kQuota ? "Disk quota exceeded" : "No space left on device";
}

// Whether `result` failed with the store's message of a full disk.
template <typename T>
bool out_of_space(const std::expected<T, DbError>& result,
                  FullDisk::Refusal refusal = FullDisk::Refusal::kNoSpace) {
  return !result && result.error().kind == DbErrorKind::Database &&
         result.error().text().find(words_of(refusal)) != std::string::npos;
}

// What a read gave; a failed read fails the test and gives T's default.
template <typename T>
T answer(std::expected<T, DbError> result) {
  if (result) return std::move(*result);
  ADD_FAILURE() << "read failed: " << result.error().text();
  return T{};
}

std::expected<void, DbError> commit(Gateway& gateway, const Snapshot& snapshot,
                                    const Reference& reference) {
  WriteBatch batch;
  if (auto added = Gateway::put_in_batch(batch, snapshot); !added) return added;
  if (auto added = Gateway::put_in_batch(batch, reference); !added) return added;
  return gateway.commit(batch);
}

// The library the reading tests store: asset A, and reference B of it with its
// scheduled snapshot.
const Reference kStoredReference{.key = kB, .asset_uuid = kA};

std::expected<void, DbError> store_library(Gateway& gateway) {
  if (auto put = gateway.put(asset(kA, "/a.mp4")); !put) return put;
  return commit(gateway, scheduled(kB), kStoredReference);
}

// Every kind of read answers from that library, and none prints a failure.
void expect_every_read(Gateway& gateway) {
  const Reference& reference = kStoredReference;
  testing::internal::CaptureStderr();
  EXPECT_EQ(answer(gateway.get<Asset>(kA)), std::optional(asset(kA, "/a.mp4")));
  EXPECT_EQ(answer(gateway.get<Reference>(kB)), std::optional(reference));
  EXPECT_EQ(answer(gateway.get<Snapshot>(kB)), std::optional(scheduled(kB)));
  EXPECT_EQ(answer(gateway.get<Snapshot>(kC)), std::optional<Snapshot>());
  EXPECT_EQ(answer(gateway.lookup<Asset>(kA)), std::optional(asset(kA, "/a.mp4")));
  const Uuid keys[] = {kB, kC};
  EXPECT_EQ(answer(gateway.get_many(keys)),
            (std::vector<std::optional<Snapshot>>{scheduled(kB), std::nullopt}));
  EXPECT_EQ(answer(gateway.scan<Asset>()), std::vector<Asset>{asset(kA, "/a.mp4")});
  EXPECT_EQ(answer(gateway.scan<Reference>()), std::vector<Reference>{reference});
  EXPECT_EQ(answer(gateway.scan<Snapshot>()), std::vector<Snapshot>{scheduled(kB)});
  EXPECT_EQ(answer(gateway.scan_references_of(kA, Uuid::nil())), std::vector<Reference>{reference});
  const AllRecords all = gateway.scan_all();
  EXPECT_EQ(answer(all.assets), std::vector<Asset>{asset(kA, "/a.mp4")});
  EXPECT_EQ(answer(all.references), std::vector<Reference>{reference});
  EXPECT_EQ(answer(all.snapshots), std::vector<Snapshot>{scheduled(kB)});
  int entries = 0;
  const auto walked = gateway.walk([&](std::string_view, std::string_view) {
    ++entries;
    return true;
  });
  EXPECT_TRUE(walked.has_value()) << error_text(walked);
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FullDiskTest, WritesFailWhileTheDiskIsFullAndSucceedOnceThereIsRoom) {
  {
    Gateway gateway = open();
    ASSERT_TRUE(gateway.put(asset(kA, "/a.mp4")).has_value());

    disk_->fill();
    const auto first = gateway.put(asset(kB, "/b.mp4"));
    EXPECT_TRUE(out_of_space(first)) << error_text(first);
    EXPECT_NE(error_text(first).find(".log"), std::string::npos) << error_text(first);
    // Every later write fails the same way while the disk stays full, single
    // puts and batches alike. The first round comes before any reopening is
    // due; each later round tries one, which fails too. Reads see what was
    // stored all along.
    for (int round = 0; round < 3; ++round) {
      const int opened = disk_->read_write_opens();
      const auto put = gateway.put(scheduled(kC));
      EXPECT_TRUE(out_of_space(put)) << "put " << round << ": " << error_text(put);
      const auto batch = commit(gateway, scheduled(kD), Reference{.key = kD, .asset_uuid = kA});
      EXPECT_TRUE(out_of_space(batch)) << "batch " << round << ": " << error_text(batch);
      EXPECT_EQ(disk_->read_write_opens() - opened, round == 0 ? 0 : 1) << "round " << round;
      const auto read = gateway.get<Asset>(kA);
      EXPECT_TRUE(read && read->has_value()) << "read " << round << ": " << error_text(read);
      let_reopen();
    }

    disk_->make_room();
    EXPECT_TRUE(gateway.put(scheduled(kC)).has_value());
    const auto batch = commit(gateway, scheduled(kB), Reference{.key = kB, .asset_uuid = kA});
    EXPECT_TRUE(batch.has_value()) << error_text(batch);
    EXPECT_EQ(gateway.scan<Asset>()->size(), 1u);
  }
  // What was stored before and after the full disk is there; no failed
  // write is, neither the refused asset nor the refused batch.
  std::vector<std::string> keys;
  for (const auto& [key, value] : dump()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{store_key<Asset>(kA), store_key<Reference>(kB),
                                            store_key<Snapshot>(kB), store_key<Snapshot>(kC)}));
}

// Once a write has failed and the store could not be opened for writing again,
// every read still answers from what is stored, and writes fail at once with
// the last error until the next reopening is due, room or not.
TEST_F(FullDiskTest, EveryReadAnswersWhileTheStoreCannotBeReopened) {
  Gateway gateway = open();
  ASSERT_TRUE(store_library(gateway).has_value());

  disk_->fill();
  ASSERT_TRUE(out_of_space(gateway.put(scheduled(kC))));
  let_reopen();
  const int opened = disk_->read_write_opens();
  const auto reopened = gateway.put(scheduled(kC));
  ASSERT_TRUE(out_of_space(reopened)) << error_text(reopened);
  ASSERT_EQ(disk_->read_write_opens(), opened + 1);

  expect_every_read(gateway);

  // None of these writes may reach the read-only store (it would refuse them
  // with words of its own) or try another reopening.
  for (const bool room : {false, true}) {
    if (room) disk_->make_room();
    const auto put = gateway.put(scheduled(kC));
    EXPECT_EQ(error_text(put), error_text(reopened)) << "room: " << room;
    const auto batch = commit(gateway, scheduled(kD), Reference{.key = kD, .asset_uuid = kA});
    EXPECT_EQ(error_text(batch), error_text(reopened)) << "room: " << room;
  }
  EXPECT_EQ(disk_->read_write_opens(), opened + 1);

  let_reopen();
  ASSERT_TRUE(gateway.put(scheduled(kC)).has_value());
  EXPECT_EQ(answer(gateway.scan<Snapshot>()),
            (std::vector<Snapshot>{scheduled(kB), scheduled(kC)}));
}

// A store opened while the disk is full (opening replays the write-ahead log
// into a new table file) is served as after a failed write: read-only, every
// read answering, writes failing at once with the disk's error until a
// reopening is due, and taken once there is room. A store that is not there
// yet has nothing to read: its opening fails.
TEST_F(FullDiskTest, AStoreFirstOpenedOnAFullDiskIsReadAndTakesWritesOnceThereIsRoom) {
  for (const auto refusal : {FullDisk::Refusal::kNoSpace, FullDisk::Refusal::kQuota}) {
    SCOPED_TRACE(words_of(refusal));
    std::filesystem::remove_all(store_);
    disk_->fill(refusal);
    const auto missing = try_open();
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find(words_of(refusal)), std::string::npos)
        << missing.error().text();
    disk_->make_room();
    {
      Gateway gateway = open();
      ASSERT_TRUE(store_library(gateway).has_value());
    }

    disk_->fill(refusal);
    const int opened = disk_->read_write_opens();
    auto full = try_open();
    ASSERT_TRUE(full.has_value()) << full.error().text();
    Gateway& gateway = *full;
    EXPECT_EQ(disk_->read_write_opens(), opened + 1);
    expect_every_read(gateway);
    for (const bool room : {false, true}) {
      if (room) disk_->make_room();
      const auto put = gateway.put(scheduled(kC));
      EXPECT_TRUE(out_of_space(put, refusal)) << "room: " << room << ": " << error_text(put);
      const auto batch = commit(gateway, scheduled(kD), Reference{.key = kD, .asset_uuid = kA});
      EXPECT_TRUE(out_of_space(batch, refusal)) << "room: " << room << ": " << error_text(batch);
    }
    EXPECT_EQ(disk_->read_write_opens(), opened + 1);

    let_reopen();
    ASSERT_TRUE(gateway.put(scheduled(kC)).has_value());
    EXPECT_EQ(disk_->read_write_opens(), opened + 2);
    EXPECT_EQ(answer(gateway.scan<Snapshot>()),
              (std::vector<Snapshot>{scheduled(kB), scheduled(kC)}));
  }
}

// Read-only, a store takes no lock of its own: another process could open it
// for writing and change the files under the reads. So the gateway holds the
// store's lock as an opening for writing does while it reads, and serves
// nothing while another process holds it: not at the first opening, and not
// when another process takes it between a failed opening for writing and the
// read-only one.
TEST_F(FullDiskTest, NoStoreThatAnotherProcessHoldsIsServed) {
  {
    Gateway gateway = open();
    ASSERT_TRUE(store_library(gateway).has_value());
  }
  const std::filesystem::path lock_file = store_ / "LOCK";
  disk_->fill();
  {
    auto other = ForeignLock::take(lock_file);
    ASSERT_TRUE(other.has_value());
    const auto held = try_open();
    ASSERT_FALSE(held.has_value()) << "a store held by another process was opened";
    EXPECT_NE(held.error().text().find("LOCK: Resource temporarily unavailable"), std::string::npos)
        << held.error().text();
  }

  auto opened = try_open();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  Gateway& gateway = *opened;
  EXPECT_FALSE(ForeignLock::take(lock_file).has_value())
      << "another process could open the store for writing while it is read";
  expect_every_read(gateway);

  // The next reopening for writing fails for want of room, and another
  // process takes the lock as soon as that opening lets go of it.
  std::optional<ForeignLock> other;
  disk_->after_unlock([&] { other = ForeignLock::take(lock_file); });
  let_reopen();
  const auto write = gateway.put(scheduled(kC));
  ASSERT_TRUE(other.has_value()) << "the reopening never let go of the lock";
  EXPECT_FALSE(write.has_value());
  const auto read = gateway.lookup<Asset>(kA);
  EXPECT_FALSE(read.has_value()) << "read while another process holds the store";
  EXPECT_NE(error_text(read).find("Resource temporarily unavailable"), std::string::npos)
      << error_text(read);

  other->release();
  disk_->make_room();
  let_reopen();
  EXPECT_EQ(answer(gateway.lookup<Asset>(kA)), std::optional(asset(kA, "/a.mp4")));
  EXPECT_TRUE(gateway.put(scheduled(kC)).has_value());
}

// An opening replays the whole write-ahead log, twice when it falls back to
// reading only; with a long log that takes longer than the interval. The
// next reopening is due an interval after the failed one has ended, not as
// soon as it ends: else every write (a listing's refreshes, batch after batch)
// would reopen the store again.
TEST_F(FullDiskTest, TheNextReopeningIsDueAnIntervalAfterAFailedOneHasEnded) {
  {
    Gateway gateway = open();
    ASSERT_TRUE(store_library(gateway).has_value());
  }
  disk_->fill();
  // Each opening takes longer than the interval.
  disk_->on_read_open([this] { now_ += kReopenInterval; });
  auto opened = try_open();
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  Gateway& gateway = *opened;
  for (const bool due : {false, true, false}) {
    if (due) let_reopen();
    const int before = disk_->read_write_opens();
    EXPECT_TRUE(out_of_space(gateway.put(scheduled(kC))));
    EXPECT_TRUE(out_of_space(gateway.put(scheduled(kD))));
    EXPECT_EQ(disk_->read_write_opens() - before, due ? 1 : 0) << "due: " << due;
  }
  disk_->on_read_open(nullptr);
  disk_->make_room();
  let_reopen();
  EXPECT_TRUE(gateway.put(scheduled(kC)).has_value());
}

// The database actor's lookups come from an index kept beside the store: an
// add refused by a full disk must be missing from both, and the adds and
// render results after it are stored and found as usual.
TEST_F(FullDiskTest, TheDatabaseActorStoresAddsAndResultsAgainOnceThereIsRoom) {
  DbActor db(open());
  const auto add = [&](const Uuid& asset_key, const Uuid& reference, std::string url) {
    return db.handle(
        CreateMediaReference{.asset = asset(asset_key, std::move(url)),
                             .snapshot = scheduled(reference),
                             .reference = Reference{.key = reference, .asset_uuid = asset_key}});
  };
  ASSERT_TRUE(add(kA, kA, "/a.mp4").has_value());

  disk_->fill();
  EXPECT_TRUE(out_of_space(add(kB, kB, "/b.mp4")));
  EXPECT_TRUE(out_of_space(add(kC, kC, "/c.mp4")));
  EXPECT_TRUE(out_of_space(
      db.handle(SaveGenerationResult{.asset = asset(kA, "/a.mp4"), .url = "/t/a.jpg"})));

  disk_->make_room();
  let_reopen();
  EXPECT_FALSE(db.handle(FindAsset{.url = "/b.mp4"})->has_value());
  EXPECT_FALSE(db.handle(GetReference{.uuid = kB})->has_value());
  ASSERT_TRUE(add(kD, kB, "/b.mp4").has_value());
  const auto found = db.handle(FindAsset{.url = "/b.mp4"});
  ASSERT_TRUE(found.has_value() && found->has_value()) << error_text(found);
  EXPECT_EQ((*found)->asset.key, kD);

  const auto saved =
      db.handle(SaveGenerationResult{.asset = asset(kA, "/a.mp4"), .url = "/t/a.jpg"});
  ASSERT_TRUE(saved.has_value()) << error_text(saved);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0].state, SnapshotState::Finished);

  const auto all = db.handle(LoadAll{});
  ASSERT_TRUE(all.has_value()) << error_text(all);
  EXPECT_EQ(all->references.size(), 2u);
  EXPECT_EQ(all->assets.size(), 2u);
  EXPECT_EQ(all->snapshots.size(), 2u);
}

// A listing while the disk is full reads every record, before the first
// reopening is due and after one that failed, and its refreshes of the access
// dates (dropped when they fail, as always) try at most one reopening, not one
// per batch. An add of a known file finds what it needs; only its write fails.
TEST_F(FullDiskTest, AListingWhileTheDiskIsFullReadsEveryRecordAndTriesAtMostOneReopening) {
  // More than one batch of refreshes per kind.
  constexpr std::size_t kFiles = 1200;
  std::vector<Uuid> keys;
  DbActor db = [&] {
    Gateway gateway = open();
    WriteBatch batch;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const Uuid key = keys.emplace_back(Uuid::random_v4());
      EXPECT_TRUE(Gateway::put_in_batch(batch, asset(key, "/" + std::to_string(i) + ".mp4")) &&
                  Gateway::put_in_batch(batch, Reference{.key = key, .asset_uuid = key}) &&
                  Gateway::put_in_batch(batch, scheduled(key)));
    }
    EXPECT_TRUE(gateway.commit(batch).has_value());
    return DbActor(std::move(gateway));
  }();
  const auto add = [&](const Asset& asset, const Snapshot& snapshot) {
    return db.handle(
        CreateMediaReference{.asset = asset,
                             .snapshot = snapshot,
                             .reference = Reference{.key = snapshot.key, .asset_uuid = asset.key}});
  };

  disk_->fill();
  ASSERT_TRUE(out_of_space(add(asset(kA, "/new.mp4"), scheduled(kA))));
  for (const bool due : {false, true}) {
    if (due) let_reopen();
    const int read_write_opens = disk_->read_write_opens();
    const auto all = db.handle(LoadAll{});
    ASSERT_TRUE(all.has_value()) << "due: " << due << ": " << error_text(all);
    EXPECT_EQ(all->references.size(), kFiles);
    EXPECT_EQ(all->assets.size(), kFiles);
    EXPECT_EQ(all->snapshots.size(), kFiles);
    EXPECT_EQ(disk_->read_write_opens() - read_write_opens, due ? 1 : 0) << "due: " << due;
  }

  EXPECT_EQ(answer(db.handle(GetReference{.uuid = keys[0]})),
            std::optional(Reference{.key = keys[0], .asset_uuid = keys[0]}));
  const auto found = db.handle(FindAsset{.url = "/0.mp4"});
  ASSERT_TRUE(found && *found && (*found)->snapshot) << error_text(found);
  EXPECT_EQ((*found)->asset.key, keys[0]);
  Snapshot shared = *(*found)->snapshot;
  shared.key = kB;
  EXPECT_TRUE(out_of_space(add((*found)->asset, shared)));

  disk_->make_room();
  let_reopen();
  ASSERT_TRUE(add(asset(kC, "/new.mp4"), scheduled(kC)).has_value());
  const auto all = db.handle(LoadAll{});
  ASSERT_TRUE(all.has_value()) << error_text(all);
  EXPECT_EQ(all->references.size(), kFiles + 1);
}

}  // namespace
}  // namespace qx::ostrel::db
