/*
 * Holds a store's LOCK file through a descriptor that this object alone owns. take opens the file
 * and sets an open file description write lock on it, a move hands the descriptor over, and
 * closing the descriptor releases the lock.
 */
#include "db/store_lock.h"

#include <fcntl.h>
#include <rocksdb/status.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qx::ostrel::db {
namespace {

StoreError lock_error(const char* context, const std::filesystem::path& file, int error) {
  const std::string message = std::string(context) + ": " + file.native();
  return StoreError{
      rocksdb::Status::IOError(message, std::generic_category().message(error)).ToString()};
}

}  // namespace

std::expected<StoreLock, StoreError> StoreLock::take(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(lock_error("while open a file for lock", file, errno));
  // The descriptor is wrapped before the lock is tried, so a failed fcntl closes it when `lock` is
  // destroyed on return.
  StoreLock lock(fd);
  struct flock whole = {};
  // The zero-initialized start and length cover the whole file, including any bytes written to it
  // later.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait, so a lock already held elsewhere fails at once.
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    return std::unexpected(lock_error("While lock file", file, errno));
  }
  return lock;
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    // The descriptor already held is closed, which releases its lock before the other's descriptor
    // is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StoreLock::~StoreLock() {
  // Closing the only descriptor of its open file description lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qx::ostrel::db
