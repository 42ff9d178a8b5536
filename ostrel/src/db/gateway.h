// The only component that touches a workspace's RocksDB database: it opens it
// and stores, reads and scans the three record kinds as JSON values under text
// keys, and recovers the database after a failed write. Used from one thread at
// a time (the database actor's); takes no locks.
#pragma once

#include <concepts>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"
#include "db/models/asset.h"
#include "db/models/reference.h"
#include "db/models/snapshot.h"
#include "db/models/uuid.h"

namespace rocksdb {
class DB;
class Env;
class Status;
class WriteBatch;
}  // namespace rocksdb

namespace qx::ostrel::db {

template <typename T>
concept Model = std::same_as<T, models::Asset> || std::same_as<T, models::Snapshot> ||
    std::same_as<T, models::Reference>;

// The store key of a record: its kind's type path, ":" and the hyphenated
// lower-case UUID.
template <Model T>
[[nodiscard]] std::string store_key(const models::Uuid& key) {
  return std::string(T::kTypePath) + ":" + key.to_string();
}

// Puts collected for one atomic write. A batch that is not committed writes
// nothing.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(WriteBatch&&) noexcept;
  WriteBatch& operator=(WriteBatch&&) noexcept;

 private:
  friend class Gateway;
  std::unique_ptr<rocksdb::WriteBatch> batch_;
};

// The three scans of a whole listing, each list or the error that scan() of
// its kind gives.
struct AllRecords {
  std::expected<std::vector<models::Reference>, DbError> references;
  std::expected<std::vector<models::Asset>, DbError> assets;
  std::expected<std::vector<models::Snapshot>, DbError> snapshots;
};

// A write that fails (a full disk, any I/O error) leaves the open database
// unfit for another write: RocksDB 7.8 may later take a write into the same
// broken write-ahead log, and its own checks then abort the process. So the
// write after a failed one first closes the database and opens it again, which
// leaves the failed write out of the store. While that reopening fails (the
// disk still full), the database stays closed and every operation tries it
// again and fails with the store's message; reads before the next write still
// use the open database.
class Gateway {
 public:
  // Opens (creating when missing) the database in `path`, after simplifying the
  // path. Fails with the store's message, or with "Failed to create RocksDB
  // directory: `...`." when the directory cannot be made. `env` replaces the
  // platform's files (tests fake a full disk with it); it lives as long as the
  // gateway.
  [[nodiscard]] static std::expected<Gateway, StoreError> open(
      const std::filesystem::path& path, std::shared_ptr<rocksdb::Env> env = nullptr);

  Gateway(Gateway&&) noexcept;
  Gateway& operator=(Gateway&&) noexcept;
  // Closes the database.
  ~Gateway();

  // The simplified path the database was opened with.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes `record` under its store key, replacing what was there. Assets and
  // snapshots only; references are written in batches.
  template <Model T>
  requires(!std::same_as<T, models::Reference>)
      [[nodiscard]] std::expected<void, DbError> put(const T& record);

  // Adds one put to `batch`; fails with Serialization when the record cannot
  // be encoded (the caller then drops the batch).
  template <Model T>
  [[nodiscard]] static std::expected<void, DbError> put_in_batch(WriteBatch& batch,
                                                                 const T& record);
  // Writes every put of `batch` in one atomic write.
  [[nodiscard]] std::expected<void, DbError> commit(WriteBatch& batch);

  // The record of kind T under `key`, or none. A failed read is also printed
  // on standard error ("Error reading from RocksDB: ...").
  template <Model T>
  [[nodiscard]] std::expected<std::optional<T>, DbError> get(const models::Uuid& key);

  // As get(), but a failed read is not printed: for reads that stand in for a
  // scan, whose failures are not printed either.
  template <Model T>
  [[nodiscard]] std::expected<std::optional<T>, DbError> lookup(const models::Uuid& key);

  // The snapshots of `keys`, one entry per key in order (none when absent).
  // The first failure ends the whole read.
  [[nodiscard]] std::expected<std::vector<std::optional<models::Snapshot>>, DbError> get_many(
      std::span<const models::Uuid> keys);

  // Every record of kind T in key order. Walks the whole store: a key that is
  // not UTF-8 fails every scan (Key); a value of kind T that does not decode
  // fails it (Serialization).
  template <Model T>
  [[nodiscard]] std::expected<std::vector<T>, DbError> scan();

  // The references whose asset and transformation are the given ones, in key order.
  [[nodiscard]] std::expected<std::vector<models::Reference>, DbError> scan_references_of(
      const models::Uuid& asset, const models::Uuid& transformation);

  // scan() of the three kinds from one walk over the store, each with the
  // records and the error its own scan would give.
  [[nodiscard]] AllRecords scan_all();

  // Hands every entry, in key order, to `visit` (key and value, valid during
  // the call) until it returns false. Fails only with the store's iteration
  // error (Database); the entries are not checked.
  using Visit = std::function<bool(std::string_view key, std::string_view value)>;
  [[nodiscard]] std::expected<void, DbError> walk(const Visit& visit);

 private:
  Gateway(std::filesystem::path path, std::shared_ptr<rocksdb::Env> env,
          std::unique_ptr<rocksdb::DB> db);

  // The database to read from, or to write to; reopened first when it is
  // closed, or (for a write) when the last write failed. Fails with the
  // message of a reopening that failed.
  [[nodiscard]] std::expected<rocksdb::DB*, DbError> readable();
  [[nodiscard]] std::expected<rocksdb::DB*, DbError> writable();
  [[nodiscard]] std::expected<void, StoreError> reopen();
  // The outcome of a write; a failure marks the database for reopening.
  [[nodiscard]] std::expected<void, DbError> written(const rocksdb::Status& status);

  template <Model T, typename Keep>
  [[nodiscard]] std::expected<std::vector<T>, DbError> scan_where(Keep keep);
  template <Model T>
  [[nodiscard]] std::expected<std::optional<T>, DbError> fetch(const models::Uuid& key,
                                                               bool print_failure);
  [[nodiscard]] std::expected<std::optional<std::string>, DbError> read(const std::string& key,
                                                                        bool print_failure);

  std::filesystem::path path_;
  std::shared_ptr<rocksdb::Env> env_;  // null: the platform's
  std::unique_ptr<rocksdb::DB> db_;    // null after a reopening that failed
  bool write_failed_ = false;          // since db_ was opened
};

}  // namespace qx::ostrel::db
