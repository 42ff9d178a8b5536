// The store on a disk that fills up and then has room again: a file system
// that refuses every write with "No space left on device" while it is full.
// No write may end the process, a failed write is not stored, and writes
// succeed again once there is room, without reopening anything by hand.
#include <gtest/gtest.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <memory>
#include <string>

#include "db/actor.h"
#include "db/gateway.h"
#include "store_fixture.h"

namespace qx::ostrel::db {
namespace {

const Uuid kA = uuid("10000000-0000-4000-8000-000000000001");
const Uuid kB = uuid("20000000-0000-4000-8000-000000000002");
const Uuid kC = uuid("30000000-0000-4000-8000-000000000003");
const Uuid kD = uuid("40000000-0000-4000-8000-000000000004");

// While full, refuses every append to a file opened for writing and reports
// no free space, as a full disk does; everything else passes through.
class FullDisk : public rocksdb::FileSystemWrapper {
 public:
  FullDisk() : FileSystemWrapper(rocksdb::FileSystem::Default()) {}
  const char* Name() const override { return "FullDisk"; }

  void fill() { full_ = true; }
  void make_room() { full_ = false; }

  rocksdb::IOStatus GetFreeSpace(const std::string& path, const rocksdb::IOOptions& options,
                                 std::uint64_t* free, rocksdb::IODebugContext* debug) override {
    if (!full_) return target()->GetFreeSpace(path, options, free, debug);
    *free = 0;
    return rocksdb::IOStatus::OK();
  }
  rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* file,
                                    rocksdb::IODebugContext* debug) override {
    auto opened = target()->NewWritableFile(name, options, file, debug);
    if (opened.ok()) *file = std::make_unique<File>(std::move(*file), name, full_);
    return opened;
  }
  rocksdb::IOStatus ReopenWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* file,
                                       rocksdb::IODebugContext* debug) override {
    auto opened = target()->ReopenWritableFile(name, options, file, debug);
    if (opened.ok()) *file = std::make_unique<File>(std::move(*file), name, full_);
    return opened;
  }

 private:
  class File : public rocksdb::FSWritableFileOwnerWrapper {
   public:
    File(std::unique_ptr<rocksdb::FSWritableFile> file, std::string name,
         const std::atomic<bool>& full)
        : FSWritableFileOwnerWrapper(std::move(file)), name_(std::move(name)), full_(full) {}

    rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                             rocksdb::IODebugContext* debug) override {
      if (full_) return no_space();
      return FSWritableFileOwnerWrapper::Append(data, options, debug);
    }
    rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                             const rocksdb::DataVerificationInfo& info,
                             rocksdb::IODebugContext* debug) override {
      if (full_) return no_space();
      return FSWritableFileOwnerWrapper::Append(data, options, info, debug);
    }
    rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                       const rocksdb::IOOptions& options,
                                       rocksdb::IODebugContext* debug) override {
      if (full_) return no_space();
      return FSWritableFileOwnerWrapper::PositionedAppend(data, offset, options, debug);
    }
    rocksdb::IOStatus PositionedAppend(const rocksdb::Slice& data, std::uint64_t offset,
                                       const rocksdb::IOOptions& options,
                                       const rocksdb::DataVerificationInfo& info,
                                       rocksdb::IODebugContext* debug) override {
      if (full_) return no_space();
      return FSWritableFileOwnerWrapper::PositionedAppend(data, offset, options, info, debug);
    }

   private:
    // The words of the platform's own failure.
    rocksdb::IOStatus no_space() const {
      return rocksdb::IOStatus::NoSpace("While appending to file", name_);
    }

    std::string name_;
    const std::atomic<bool>& full_;
  };

  std::atomic<bool> full_{false};
};

class FullDiskTest : public StoreTest {
 protected:
  // A gateway on the store whose files go through disk_.
  Gateway open() {
    auto gateway = Gateway::open(store_, env_);
    EXPECT_TRUE(gateway.has_value()) << gateway.error().text();
    return std::move(*gateway);
  }

  std::shared_ptr<FullDisk> disk_ = std::make_shared<FullDisk>();
  std::shared_ptr<rocksdb::Env> env_{rocksdb::NewCompositeEnv(disk_)};
};

Asset asset(const Uuid& key, std::string url) {
  Asset record{.key = key, .url = std::move(url)};
  record.date_created = record.date_modified = record.date_last_accessed = 100;
  return record;
}

Snapshot scheduled(const Uuid& key) {
  return Snapshot{.key = key, .date_created = 1, .date_modified = 1, .date_last_accessed = 1};
}

// Whether `result` failed with the store's message of a full disk.
template <typename T>
bool out_of_space(const std::expected<T, DbError>& result) {
  return !result && result.error().kind == DbErrorKind::Database &&
         result.error().text().find("No space left on device") != std::string::npos;
}

std::expected<void, DbError> commit(Gateway& gateway, const Snapshot& snapshot,
                                    const Reference& reference) {
  WriteBatch batch;
  if (auto added = Gateway::put_in_batch(batch, snapshot); !added) return added;
  if (auto added = Gateway::put_in_batch(batch, reference); !added) return added;
  return gateway.commit(batch);
}

TEST_F(FullDiskTest, WritesFailWhileTheDiskIsFullAndSucceedOnceThereIsRoom) {
  {
    Gateway gateway = open();
    ASSERT_TRUE(gateway.put(asset(kA, "/a.mp4")).has_value());

    disk_->fill();
    const auto first = gateway.put(asset(kB, "/b.mp4"));
    EXPECT_TRUE(out_of_space(first)) << error_text(first);
    EXPECT_NE(error_text(first).find(".log"), std::string::npos) << error_text(first);
    // Reads before the next write still see what was stored.
    EXPECT_TRUE(gateway.get<Asset>(kA)->has_value());
    // Every later write fails the same way while the disk stays full, single
    // puts and batches alike, and so does every read once the store could
    // not be reopened.
    for (int write = 0; write < 3; ++write) {
      const auto put = gateway.put(scheduled(kC));
      EXPECT_TRUE(out_of_space(put)) << "put " << write << ": " << error_text(put);
      const auto batch = commit(gateway, scheduled(kD), Reference{.key = kD, .asset_uuid = kA});
      EXPECT_TRUE(out_of_space(batch)) << "batch " << write << ": " << error_text(batch);
      testing::internal::CaptureStderr();
      const auto read = gateway.get<Asset>(kA);
      const std::string printed = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(out_of_space(read)) << "read " << write << ": " << error_text(read);
      const std::string message = read ? std::string() : read.error().store.message;
      EXPECT_EQ(printed, "Error reading from RocksDB: " + message + "\n");
      EXPECT_TRUE(out_of_space(gateway.scan<Asset>()));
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

}  // namespace
}  // namespace qx::ostrel::db
