// RocksDB's own log for a workspace's store: its error lines, appended to one
// file. It stands in for RocksDB's file logger, which (in 7.8) aborts the
// process at its next line once a write of its file has failed, as it does on
// a full disk. Called from RocksDB's threads; each line is one write().
#pragma once

#include <rocksdb/env.h>

#include <cstdarg>
#include <string>

namespace qx::ostrel::db {

class StoreLog : public rocksdb::Logger {
 public:
  // Appends to `file`, created when missing. When it cannot be opened, lines
  // are dropped; so is a line the disk refuses.
  explicit StoreLog(const std::string& file);
  ~StoreLog() override;
  StoreLog(const StoreLog&) = delete;
  StoreLog& operator=(const StoreLog&) = delete;

  using rocksdb::Logger::Logv;
  // "2024/05/01-10:20:30.123456 <thread> <message>", as RocksDB writes them.
  void Logv(const char* format, va_list ap) override;

 private:
  int fd_;  // -1 when the file could not be opened
};

}  // namespace qx::ostrel::db
