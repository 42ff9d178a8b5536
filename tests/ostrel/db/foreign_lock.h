// Another process holding a store's LOCK file as RocksDB's opening for
// writing takes it: a write lock on the whole file with fcntl(F_SETLK), held
// by a child process until released. The child only makes system calls, so
// forking from a test with threads is safe.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace qx::ostrel::db {

class ForeignLock {
 public:
  // The lock on `file` taken by a new process, or nullopt when another holder
  // (this process among them) keeps it from being taken.
  [[nodiscard]] static std::optional<ForeignLock> take(const std::filesystem::path& file) {
    int taken[2];
    int release[2];
    if (::pipe2(taken, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(taken[0]);
      ::close(taken[1]);
      return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(taken[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char got = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      (void)!::write(taken[1], &got, 1);
      char ignored;
      // Holds the lock until the parent closes its end (or ends).
      while (got == '1' && ::read(release[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(taken[1]);
    ::close(release[0]);
    char got = '0';
    if (pid < 0 || ::read(taken[0], &got, 1) != 1) got = '0';
    ::close(taken[0]);
    ForeignLock holder(pid, release[1]);
    if (got != '1') return std::nullopt;
    return holder;
  }

  ForeignLock(ForeignLock&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), release_(std::exchange(other.release_, -1)) {}
  ForeignLock& operator=(ForeignLock&& other) noexcept {
    if (this != &other) {
      release();
      pid_ = std::exchange(other.pid_, -1);
      release_ = std::exchange(other.release_, -1);
    }
    return *this;
  }
  ~ForeignLock() { release(); }

  // Ends the holder, and with it the lock; waits until it has ended.
  void release() {
    if (release_ >= 0) ::close(std::exchange(release_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  ForeignLock(pid_t pid, int release) : pid_(pid), release_(release) {}

  pid_t pid_;
  int release_;
};

}  // namespace qx::ostrel::db
