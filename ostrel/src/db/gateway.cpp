#include "db/gateway.h"

#include <fmt/core.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "db/store_lock.h"
#include "db/store_log.h"
#include "logging/log.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace qx::ostrel::db {
namespace {

constexpr std::string_view kTarget = "ostrel::db::gateway";

template <Model T>
std::expected<T, models::JsonError> decode(std::string_view json) {
  if constexpr (std::same_as<T, models::Asset>) {
    return models::asset_from_json(json);
  } else if constexpr (std::same_as<T, models::Snapshot>) {
    return models::snapshot_from_json(json);
  } else {
    return models::reference_from_json(json);
  }
}

template <Model T>
std::expected<std::string, DbError> encode(const T& record) {
  auto json = models::to_json(record);
  if (!json) return std::unexpected(DbError::serialization(std::move(json.error())));
  return std::move(*json);
}

StoreError store_error(const rocksdb::Status& status) {
  return StoreError{status.ToString()};
}

// The outcome of adding a put to a batch, which only fails on a malformed batch.
std::expected<void, DbError> added(const rocksdb::Status& status) {
  if (!status.ok()) return std::unexpected(DbError::database(store_error(status)));
  return {};
}

enum class Opening {
  kCreate,    // the first opening, which makes a missing store
  kReopen,    // for writing again; an empty store in place of a missing one
              // would hide the library that was open
  kReadOnly,  // writes nothing, so it works on a full disk; takes no lock
};

// Whether a failed opening wanted room that the disk, or the user's quota,
// did not have. RocksDB gives a full disk a status of its own; a full quota
// is a plain I/O error in the platform's words.
bool for_want_of_room(const rocksdb::Status& status) {
  if (status.IsNoSpace()) return true;
  return status.IsIOError() &&
         status.ToString().ends_with(": " + std::generic_category().message(EDQUOT));
}

struct OpenFailure {
  StoreError error;
  bool no_room = false;  // for_want_of_room()
};

// Opens the database in `path` with the store's options.
std::expected<std::unique_ptr<rocksdb::DB>, OpenFailure> open_database(const std::string& path,
                                                                       rocksdb::Env* env,
                                                                       Opening opening) {
  rocksdb::Options options;
  options.create_if_missing = opening == Opening::kCreate;
  options.info_log = std::make_shared<StoreLog>(path + "/LOG");
  options.compression = rocksdb::kNoCompression;
  if (env != nullptr) options.env = env;
  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = opening == Opening::kReadOnly
                                     ? rocksdb::DB::OpenForReadOnly(options, path, &raw)
                                     : rocksdb::DB::Open(options, path, &raw);
  std::unique_ptr<rocksdb::DB> db(raw);
  if (!status.ok())
    return std::unexpected(OpenFailure{store_error(status), for_want_of_room(status)});
  if (!db) return std::unexpected(OpenFailure{StoreError{"Could not initialize database."}});
  return db;
}

// The I/O error as "IoError(kind: EACCES, code: 13, message: \"Permission denied\")".
std::string io_diagnostic(const std::error_code& error) {
  const char* name = ::strerrorname_np(error.value());
  return fmt::format("IoError(kind: {}, code: {}, message: {:?})", name ? name : "unknown",
                     error.value(), error.message());
}

// This line bypasses the logger: it has no target, level or colour and is
// never filtered. One write, so that it never mixes with log lines.
void print_read_error(const StoreError& error) {
  platform::write_all(STDERR_FILENO, "Error reading from RocksDB: " + error.text() + "\n");
}

// One kind's part of a walk over the store: the records of the kind in key
// order, up to the first fault, which ends the kind's scan.
template <Model T>
struct KindScan {
  std::vector<T> records;
  std::optional<DbError> fault;

  void fail(DbError error) {
    if (!fault) fault = std::move(error);
  }
  // Reads the entry when it is of kind T (by the type path alone, as a scan
  // tells kinds apart) and `keep` takes the record.
  template <typename Keep>
  void offer(std::string_view key, std::string_view value, const Keep& keep) {
    if (fault || !key.starts_with(T::kTypePath)) return;
    auto record = decode<T>(value);
    if (!record) return fail(DbError::serialization(std::move(record.error())));
    if (keep(*record)) records.push_back(std::move(*record));
  }
  std::expected<std::vector<T>, DbError> result() && {
    if (fault) return std::unexpected(std::move(*fault));
    return std::move(records);
  }
};

}  // namespace

WriteBatch::WriteBatch() : batch_(std::make_unique<rocksdb::WriteBatch>()) {}
WriteBatch::~WriteBatch() = default;
WriteBatch::WriteBatch(WriteBatch&&) noexcept = default;
WriteBatch& WriteBatch::operator=(WriteBatch&&) noexcept = default;

Gateway::Gateway(std::filesystem::path path, std::shared_ptr<rocksdb::Env> env, SteadyNow now)
    : path_(std::move(path)), env_(std::move(env)), now_(std::move(now)) {}
Gateway::Gateway(Gateway&&) noexcept = default;

Gateway& Gateway::operator=(Gateway&& other) noexcept {
  // Through a temporary, so that the database left behind is closed before
  // the environment it uses goes.
  Gateway taken(std::move(other));
  std::swap(path_, taken.path_);
  std::swap(env_, taken.env_);
  std::swap(now_, taken.now_);
  std::swap(db_, taken.db_);
  std::swap(hold_, taken.hold_);
  std::swap(writes_ok_, taken.writes_ok_);
  std::swap(failure_, taken.failure_);
  std::swap(failed_at_, taken.failed_at_);
  return *this;
}

Gateway::~Gateway() {
  close();
}

std::expected<Gateway, StoreError> Gateway::open(const std::filesystem::path& given,
                                                 std::shared_ptr<rocksdb::Env> env, SteadyNow now) {
  std::filesystem::path path = platform::simplify_path(given);
  QX_LOG_DEBUG(kTarget, "Opening db: {}", platform::to_utf8_lossy(path.native()));
  // The store takes the path's bytes as they are: replacing bytes that are not
  // UTF-8 would open another folder than the one created below.
  const std::string& native = path.native();
  if (const auto nul = native.find('\0'); nul != std::string::npos) {
    return std::unexpected(StoreError{fmt::format(
        "Failed to convert the path for the store: NUL byte found at position {}", nul)});
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return std::unexpected(
        StoreError{fmt::format("Failed to create RocksDB directory: `{}`.", io_diagnostic(error))});
  }
  Gateway gateway(std::move(path), std::move(env), std::move(now));
  if (auto attached = gateway.attach(false); !attached) {
    return std::unexpected(std::move(attached.error()));
  }
  return gateway;
}

void Gateway::close() {
  if (db_) {
    // Whatever Close() reports (after a failed write, that failure again), the
    // object is freed; there is no caller left to tell. With the write-ahead
    // log on, every written batch survives.
    db_->Close().PermitUncheckedError();
    db_.reset();
  }
  // Only once nothing reads the files any more.
  hold_.reset();
}

void Gateway::note_failure(StoreError error) {
  failure_ = std::move(error);
  failed_at_ = now_();
}

bool Gateway::reopen_due() const {
  return now_() - failed_at_ >= kReopenInterval;
}

std::expected<void, StoreError> Gateway::attach(bool reopening) {
  auto writable =
      open_database(path_.native(), env_.get(), reopening ? Opening::kReopen : Opening::kCreate);
  if (writable) {
    db_ = std::move(*writable);
    writes_ok_ = true;
    return {};
  }
  writes_ok_ = false;
  StoreError failure = std::move(writable.error().error);
  // A store that was open is read on whatever keeps it from being written;
  // one that was not, only on a full disk.
  if (reopening || writable.error().no_room) {
    if (auto held = open_read_only(failure); !held) failure = std::move(held.error());
  }
  // Paced from the end of this attempt: each opening replays the whole
  // write-ahead log, and one that takes longer than the interval would
  // otherwise make the next write try again at once.
  note_failure(std::move(failure));
  if (!db_) return std::unexpected(failure_);
  return {};
}

std::expected<void, StoreError> Gateway::open_read_only(const StoreError& why) {
  // Taken after the failed opening has let go of RocksDB's lock: another
  // process that took it in between has the store open for writing.
  auto hold = StoreLock::take(path_ / "LOCK");
  if (!hold) return std::unexpected(std::move(hold.error()));
  auto read_only = open_database(path_.native(), env_.get(), Opening::kReadOnly);
  if (!read_only) {
    QX_LOG_DEBUG(kTarget, "Read-only opening failed: {}", read_only.error().error.text());
    return {};
  }
  QX_LOG_DEBUG(kTarget, "Opened db read-only: {}", why.text());
  hold_ = std::move(*hold);
  db_ = std::move(*read_only);
  return {};
}

void Gateway::reopen() {
  QX_LOG_DEBUG(kTarget, "Reopening db: {}", platform::to_utf8_lossy(path_.native()));
  // Closed first, whatever it was, the store's lock let go with it: RocksDB's
  // own lock of the opening for writing would meet it.
  close();
  // A failure is kept for the reads and writes that follow.
  (void)attach(true);
}

std::expected<rocksdb::DB*, DbError> Gateway::readable() {
  if (!db_ && reopen_due()) reopen();
  if (!db_) return std::unexpected(DbError::database(failure_));
  return db_.get();
}

std::expected<rocksdb::DB*, DbError> Gateway::writable() {
  if (!writes_ok_ && reopen_due()) reopen();
  if (!writes_ok_) return std::unexpected(DbError::database(failure_));
  return db_.get();
}

std::expected<void, DbError> Gateway::written(const rocksdb::Status& status) {
  if (status.ok()) return {};
  note_failure(store_error(status));
  writes_ok_ = false;
  return std::unexpected(DbError::database(failure_));
}

template <Model T>
requires(!std::same_as<T, models::Reference>) std::expected<void, DbError> Gateway::put(
    const T& record) {
  auto json = encode(record);
  if (!json) return std::unexpected(std::move(json.error()));
  auto db = writable();
  if (!db) return std::unexpected(std::move(db.error()));
  return written((*db)->Put(rocksdb::WriteOptions(), store_key<T>(record.key), *json));
}

template <Model T>
std::expected<void, DbError> Gateway::put_in_batch(WriteBatch& batch, const T& record) {
  auto json = encode(record);
  if (!json) return std::unexpected(std::move(json.error()));
  return added(batch.batch_->Put(store_key<T>(record.key), *json));
}

std::expected<void, DbError> Gateway::commit(WriteBatch& batch) {
  // Default write options: no sync. A killed process loses no committed batch
  // (the write-ahead log has it); a power cut may lose the latest ones.
  auto db = writable();
  if (!db) return std::unexpected(std::move(db.error()));
  return written((*db)->Write(rocksdb::WriteOptions(), batch.batch_.get()));
}

std::expected<std::optional<std::string>, DbError> Gateway::read(const std::string& key,
                                                                 bool print_failure) {
  const auto failed = [&](DbError error) {
    if (print_failure) print_read_error(error.store);
    return std::unexpected(std::move(error));
  };
  auto db = readable();
  if (!db) return failed(std::move(db.error()));
  std::string value;
  const rocksdb::Status status = (*db)->Get(rocksdb::ReadOptions(), key, &value);
  if (status.IsNotFound()) return std::nullopt;
  if (!status.ok()) return failed(DbError::database(store_error(status)));
  return value;
}

template <Model T>
std::expected<std::optional<T>, DbError> Gateway::fetch(const models::Uuid& key,
                                                        bool print_failure) {
  auto value = read(store_key<T>(key), print_failure);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  auto record = decode<T>(**value);
  if (!record) return std::unexpected(DbError::serialization(std::move(record.error())));
  return std::move(*record);
}

template <Model T>
std::expected<std::optional<T>, DbError> Gateway::get(const models::Uuid& key) {
  return fetch<T>(key, true);
}

template <Model T>
std::expected<std::optional<T>, DbError> Gateway::lookup(const models::Uuid& key) {
  return fetch<T>(key, false);
}

std::expected<std::vector<std::optional<models::Snapshot>>, DbError> Gateway::get_many(
    std::span<const models::Uuid> keys) {
  std::vector<std::optional<models::Snapshot>> snapshots;
  snapshots.reserve(keys.size());
  for (const models::Uuid& key : keys) {
    auto snapshot = get<models::Snapshot>(key);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    snapshots.push_back(std::move(*snapshot));
  }
  return snapshots;
}

std::expected<void, DbError> Gateway::walk(const Visit& visit) {
  auto db = readable();
  if (!db) return std::unexpected(std::move(db.error()));
  std::unique_ptr<rocksdb::Iterator> it((*db)->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (!visit(std::string_view(it->key().data(), it->key().size()),
               std::string_view(it->value().data(), it->value().size()))) {
      return {};
    }
  }
  if (!it->status().ok()) return std::unexpected(DbError::database(store_error(it->status())));
  return {};
}

template <Model T, typename Keep>
std::expected<std::vector<T>, DbError> Gateway::scan_where(Keep keep) {
  KindScan<T> scan;
  // Every entry is visited, whatever its kind: a key that is not UTF-8 fails
  // the scan wherever it sits.
  auto walked = walk([&](std::string_view key, std::string_view value) {
    if (auto fault = platform::find_utf8_error(key)) {
      scan.fail(DbError::bad_key(*fault));
      return false;
    }
    scan.offer(key, value, keep);
    return !scan.fault;
  });
  if (!walked) scan.fail(std::move(walked.error()));
  return std::move(scan).result();
}

template <Model T>
std::expected<std::vector<T>, DbError> Gateway::scan() {
  return scan_where<T>([](const T&) { return true; });
}

std::expected<std::vector<models::Reference>, DbError> Gateway::scan_references_of(
    const models::Uuid& asset, const models::Uuid& transformation) {
  return scan_where<models::Reference>([&](const models::Reference& reference) {
    return reference.asset_uuid == asset && reference.transformation_uuid == transformation;
  });
}

AllRecords Gateway::scan_all() {
  KindScan<models::Reference> references;
  KindScan<models::Asset> assets;
  KindScan<models::Snapshot> snapshots;
  const auto all = [](const auto&) { return true; };
  auto walked = walk([&](std::string_view key, std::string_view value) {
    if (auto fault = platform::find_utf8_error(key)) {
      // Every scan that has not failed yet would fail here.
      references.fail(DbError::bad_key(*fault));
      assets.fail(DbError::bad_key(*fault));
      snapshots.fail(DbError::bad_key(*fault));
      return false;
    }
    references.offer(key, value, all);
    assets.offer(key, value, all);
    snapshots.offer(key, value, all);
    return !(references.fault && assets.fault && snapshots.fault);
  });
  if (!walked) {
    references.fail(walked.error());
    assets.fail(walked.error());
    snapshots.fail(walked.error());
  }
  return AllRecords{std::move(references).result(), std::move(assets).result(),
                    std::move(snapshots).result()};
}

template std::expected<void, DbError> Gateway::put(const models::Asset&);
template std::expected<void, DbError> Gateway::put(const models::Snapshot&);
template std::expected<void, DbError> Gateway::put_in_batch(WriteBatch&, const models::Asset&);
template std::expected<void, DbError> Gateway::put_in_batch(WriteBatch&, const models::Snapshot&);
template std::expected<void, DbError> Gateway::put_in_batch(WriteBatch&, const models::Reference&);
template std::expected<std::optional<models::Asset>, DbError> Gateway::get(const models::Uuid&);
template std::expected<std::optional<models::Snapshot>, DbError> Gateway::get(const models::Uuid&);
template std::expected<std::optional<models::Reference>, DbError> Gateway::get(const models::Uuid&);
template std::expected<std::optional<models::Asset>, DbError> Gateway::lookup(const models::Uuid&);
template std::expected<std::optional<models::Reference>, DbError> Gateway::lookup(
    const models::Uuid&);
template std::expected<std::vector<models::Asset>, DbError> Gateway::scan();
template std::expected<std::vector<models::Snapshot>, DbError> Gateway::scan();
template std::expected<std::vector<models::Reference>, DbError> Gateway::scan();

}  // namespace qx::ostrel::db
