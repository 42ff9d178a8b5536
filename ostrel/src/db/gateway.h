// The only component that touches a workspace's RocksDB database: it opens it
// and stores, reads and scans the three record kinds as JSON values under text
// keys, and recovers the database after a failed write. Used from one thread at
// a time (the database actor's); takes no thread locks.
#pragma once

#include <chrono>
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
#include "db/store_lock.h"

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

// The shortest time between two attempts to open the store for writing again
// after a failure: each attempt replays the whole write-ahead log.
inline constexpr std::chrono::seconds kReopenInterval{1};

// The time that paces those attempts.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// A write that fails (a full disk, any I/O error) leaves the open database
// unfit for another write: RocksDB 7.8 may later take a write into the same
// broken write-ahead log, and its own checks then abort the process. So no
// write goes to that database again. A write once kReopenInterval has passed
// since the failure first closes it and opens the store for writing again,
// which leaves the failed write out of the store; a write sooner fails at once
// with the last error. When that reopening fails too (on a full disk it must
// write a table file), the store is opened read-only, which writes nothing:
// reads are served from it, and writes fail with the reopening's error until
// the next reopening is due, an interval after the failed one ended. Reads use
// whichever database is open; only when neither opening worked does a read
// try them again, on the same schedule. The first opening goes the same way
// when the store is there but has no room to be opened for writing (opening
// replays the write-ahead log into a new table file): reads are served and
// writes come back once there is room. A read-only opening takes no lock, so
// the gateway holds the store's lock itself meanwhile, as an opening for
// writing does: it reads no store that another process has open for writing,
// and no other process opens it for writing while it is read.
class Gateway {
 public:
  // Opens (creating when missing) the database in `path`, after simplifying the
  // path; read-only when it cannot be opened for writing for want of room
  // (none on the disk, or a full quota). Fails with the store's message of the
  // opening for writing (also when the store is missing and there is no room
  // to make it), with the store's lock error when another process holds it,
  // or with "Failed to create RocksDB directory: `...`." when the directory
  // cannot be made. `env` replaces the platform's files (tests fake a full
  // disk with it); it lives as long as the gateway. `now` paces the
  // reopenings (tests move time by hand).
  [[nodiscard]] static std::expected<Gateway, StoreError> open(
      const std::filesystem::path& path, std::shared_ptr<rocksdb::Env> env = nullptr,
      SteadyNow now = &std::chrono::steady_clock::now);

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
  // With no database open yet.
  Gateway(std::filesystem::path path, std::shared_ptr<rocksdb::Env> env, SteadyNow now);

  // The database to read from, or to write to. A write gets only a database
  // opened for writing whose writes have all succeeded. Reopens as the class
  // comment says, and otherwise fails with the last failure.
  [[nodiscard]] std::expected<rocksdb::DB*, DbError> readable();
  [[nodiscard]] std::expected<rocksdb::DB*, DbError> writable();
  [[nodiscard]] bool reopen_due() const;
  // Opens the database for writing or, failing that, read-only: when
  // `reopening`, whatever the failure; at the first opening only for want of
  // room. A failure is noted, timed at the end. Fails when neither worked,
  // with the failure of the opening for writing or of taking the lock.
  [[nodiscard]] std::expected<void, StoreError> attach(bool reopening);
  // Takes the store's lock, then opens the database read-only, since it
  // cannot be written for `why`. Fails with the lock's failure; when only the
  // read-only opening fails, db_ stays null and `why` remains the reason.
  [[nodiscard]] std::expected<void, StoreError> open_read_only(const StoreError& why);
  // Closes the database, then attaches it again.
  void reopen();
  // Closes the database, then lets the store's lock go.
  void close();
  // Keeps `error` for the reads and writes that follow; the next reopening
  // is due an interval from now.
  void note_failure(StoreError error);
  // The outcome of a write; a failure keeps writes from the database.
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
  SteadyNow now_;
  // Null when neither opening worked; else it serves reads.
  std::unique_ptr<rocksdb::DB> db_;
  // While db_ is read-only: the store's lock.
  std::optional<StoreLock> hold_;
  // db_ was opened for writing and every write to it succeeded: it may take
  // writes. Else a write failed, or db_ is read-only or null.
  bool writes_ok_ = true;
  // While !writes_ok_: the last failure, of a write or a reopening, and when.
  StoreError failure_;
  std::chrono::steady_clock::time_point failed_at_;
};

}  // namespace qx::ostrel::db
