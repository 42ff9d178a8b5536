// A file system that fakes a full disk for the store: while full, it refuses
// every append to a file opened for writing with "No space left on device"
// (or, for a full quota, with "Disk quota exceeded", as the platform's files
// report each) and reports no free space; everything else passes through. It
// also counts the openings of a store for writing (a read-only opening takes
// no lock), and runs a test's step once a store's lock has been let go, or
// whenever a file is opened for reading from start to end (as every opening
// of a store reads its write-ahead log).
// Shared by the store's tests and its benchmark.
#pragma once

#include <rocksdb/file_system.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace qx::ostrel::db {

class FullDisk : public rocksdb::FileSystemWrapper {
 public:
  FullDisk() : FileSystemWrapper(rocksdb::FileSystem::Default()) {}
  const char* Name() const override { return "FullDisk"; }

  enum class Refusal { kNoSpace, kQuota };

  void fill(Refusal refusal = Refusal::kNoSpace) {
    quota_ = refusal == Refusal::kQuota;
    full_ = true;
  }
  void make_room() { full_ = false; }

  // Runs `step` once, right after the next release of a store's LOCK file (as
  // when an opening for writing fails), before the opener goes on.
  void after_unlock(std::function<void()> step) { after_unlock_ = std::move(step); }
  // Runs `step` at every opening of a file for reading from start to end,
  // until replaced (null: nothing).
  void on_read_open(std::function<void()> step) { on_read_open_ = std::move(step); }

  // Openings of a store for writing since this object was made, each of
  // which takes the store's LOCK file, whether it succeeds or not.
  [[nodiscard]] int read_write_opens() const { return read_write_opens_; }

  rocksdb::IOStatus GetFreeSpace(const std::string& path, const rocksdb::IOOptions& options,
                                 std::uint64_t* free, rocksdb::IODebugContext* debug) override {
    if (!full_) return target()->GetFreeSpace(path, options, free, debug);
    *free = 0;
    return rocksdb::IOStatus::OK();
  }
  rocksdb::IOStatus LockFile(const std::string& name, const rocksdb::IOOptions& options,
                             rocksdb::FileLock** lock, rocksdb::IODebugContext* debug) override {
    ++read_write_opens_;
    return target()->LockFile(name, options, lock, debug);
  }
  rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
    auto unlocked = target()->UnlockFile(lock, options, debug);
    if (auto step = std::exchange(after_unlock_, nullptr)) step();
    return unlocked;
  }
  rocksdb::IOStatus NewSequentialFile(const std::string& name, const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSSequentialFile>* file,
                                      rocksdb::IODebugContext* debug) override {
    if (on_read_open_) on_read_open_();
    return target()->NewSequentialFile(name, options, file, debug);
  }
  rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* file,
                                    rocksdb::IODebugContext* debug) override {
    auto opened = target()->NewWritableFile(name, options, file, debug);
    if (opened.ok()) *file = std::make_unique<File>(std::move(*file), name, full_, quota_);
    return opened;
  }
  rocksdb::IOStatus ReopenWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* file,
                                       rocksdb::IODebugContext* debug) override {
    auto opened = target()->ReopenWritableFile(name, options, file, debug);
    if (opened.ok()) *file = std::make_unique<File>(std::move(*file), name, full_, quota_);
    return opened;
  }

 private:
  class File : public rocksdb::FSWritableFileOwnerWrapper {
   public:
    File(std::unique_ptr<rocksdb::FSWritableFile> file, std::string name,
         const std::atomic<bool>& full, const std::atomic<bool>& quota)
        : FSWritableFileOwnerWrapper(std::move(file)),
          name_(std::move(name)),
          full_(full),
          quota_(quota) {}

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
    // The words of the platform's own failure: a full disk has a status of
    // its own, any other error (a full quota too) is a plain I/O error.
    rocksdb::IOStatus no_space() const {
      if (quota_) {
        return rocksdb::IOStatus::IOError("While appending to file: " + name_,
                                          "Disk quota exceeded");
      }
      return rocksdb::IOStatus::NoSpace("While appending to file", name_);
    }

    std::string name_;
    const std::atomic<bool>& full_;
    const std::atomic<bool>& quota_;
  };

  std::atomic<bool> full_{false};
  std::atomic<bool> quota_{false};
  std::function<void()> after_unlock_;
  std::function<void()> on_read_open_;
  std::atomic<int> read_write_opens_{0};
};

}  // namespace qx::ostrel::db
