// The hold of a store's LOCK file while the store is open read-only, which
// takes no lock of its own: the whole-file write lock that RocksDB takes when
// it opens a store for writing, so that no other process opens the store for
// writing while it is read. It is an open file description lock: it belongs
// to this object's descriptor alone, so closing another descriptor of the
// file in this process (RocksDB's, after a failed opening) does not drop it,
// and it conflicts with RocksDB's lock in this process as in any other.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "db/error.h"

namespace qx::ostrel::db {

class StoreLock {
 public:
  // Takes the lock of `file`, made when missing. Fails in RocksDB's words,
  // e.g. "IO error: While lock file: …/LOCK: Resource temporarily
  // unavailable" when another opener holds it.
  [[nodiscard]] static std::expected<StoreLock, StoreError> take(const std::filesystem::path& file);

  StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StoreLock& operator=(StoreLock&& other) noexcept;
  // Lets the lock go.
  ~StoreLock();

 private:
  explicit StoreLock(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace qx::ostrel::db
