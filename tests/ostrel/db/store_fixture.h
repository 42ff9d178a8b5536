// A store folder in a fresh temporary directory, removed afterwards, with raw
// RocksDB access for what the gateway cannot do (foreign keys, damaged files),
// and the small helpers the store's tests share.
#pragma once

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/transaction_log.h>
#include <rocksdb/write_batch.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actor/sync_actor.h"
#include "db/actor.h"
#include "db/error.h"
#include "db/models/asset.h"
#include "db/models/reference.h"
#include "db/models/snapshot.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db {

using models::Asset;
using models::Reference;
using models::Snapshot;
using models::SnapshotState;
using models::Uuid;

// REQUIRES: `text` is a valid UUID.
inline Uuid uuid(std::string_view text) {
  return *Uuid::parse(text);
}

// The error's text, or "no error".
template <typename T>
std::string error_text(const std::expected<T, DbError>& result) {
  return result ? "no error" : result.error().text();
}

// Sends `message` to `db` from a context of the caller's own, as a workspace
// would, and waits for the answer.
template <typename M>
typename M::Reply ask(const actor::SyncAddr<DbActor>& db, M message) {
  boost::asio::io_context context(1);
  std::optional<actor::Result<M>> result;
  boost::asio::co_spawn(
      context, [&]() -> actor::awaitable<void> { result = co_await db.send(std::move(message)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  context.run();
  EXPECT_TRUE(result && result->has_value());
  return std::move(**result);
}

}  // namespace qx::ostrel::db

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-db-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    store_ = root_ / "Media" / "Database";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // REQUIRES: no Gateway holds the store.
  void put_raw(const std::string& key, const std::string& value, bool flush = false) {
    put_raw(store_, key, value, flush);
  }
  void put_raw(const std::filesystem::path& path, const std::string& key, const std::string& value,
               bool flush = false) {
    std::unique_ptr<rocksdb::DB> db = open_raw(false, path);
    ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), key, value).ok());
    if (flush) {
      ASSERT_TRUE(db->Flush(rocksdb::FlushOptions()).ok());
    }
    ASSERT_TRUE(db->Close().ok());
  }

  // Every key and value of the store (or of the one in `path`).
  // REQUIRES: no Gateway holds that store.
  std::map<std::string, std::string> dump() { return dump(store_); }
  std::map<std::string, std::string> dump(const std::filesystem::path& path) {
    std::unique_ptr<rocksdb::DB> db = open_raw(false, path);
    std::map<std::string, std::string> entries;
    {
      std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
      for (it->SeekToFirst(); it->Valid(); it->Next()) {
        entries[it->key().ToString()] = it->value().ToString();
      }
    }
    EXPECT_TRUE(db->Close().ok());
    return entries;
  }

  // The number of puts in each write since the store was last opened (or since
  // the last call), oldest first. Call it before anything else opens the
  // store, which would replay and drop those writes.
  // REQUIRES: no Gateway holds the store.
  std::vector<int> write_sizes() {
    std::unique_ptr<rocksdb::DB> db = open_raw(true, store_);
    std::vector<int> sizes;
    {
      std::unique_ptr<rocksdb::TransactionLogIterator> it;
      EXPECT_TRUE(db->GetUpdatesSince(0, &it).ok());
      for (; it && it->Valid(); it->Next()) sizes.push_back(it->GetBatch().writeBatchPtr->Count());
    }
    EXPECT_TRUE(db->Close().ok());
    std::filesystem::remove_all(store_ / "archive");
    return sizes;
  }

  std::filesystem::path root_;
  std::filesystem::path store_;

 private:
  std::unique_ptr<rocksdb::DB> open_raw(bool keep_logs, const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    rocksdb::Options options;
    options.create_if_missing = true;
    // Keeps the write-ahead logs that recovery would delete, for write_sizes().
    if (keep_logs) options.WAL_ttl_seconds = 3600;
    rocksdb::DB* raw = nullptr;
    const rocksdb::Status status = rocksdb::DB::Open(options, path.string(), &raw);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return std::unique_ptr<rocksdb::DB>(raw);
  }
};
