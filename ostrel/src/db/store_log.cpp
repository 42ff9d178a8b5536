/*
 * Carries RocksDB's error-level log lines to one file. Each call formats a complete line, with its
 * time stamp, thread id and message, in memory and then writes it with a single write_all.
 */
#include "db/store_log.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/output.h"

namespace qx::ostrel::db {

StoreLog::StoreLog(const std::string& file)
    : rocksdb::Logger(rocksdb::InfoLogLevel::ERROR_LEVEL),
      fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

StoreLog::~StoreLog() {
  if (fd_ >= 0) ::close(fd_);
}

void StoreLog::Logv(const char* format, va_list ap) {
  if (fd_ < 0) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  std::string line = fmt::format(
      "{:04}/{:02}/{:02}-{:02}:{:02}:{:02}.{:06} {} ", local.tm_year + 1900, local.tm_mon + 1,
      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_usec, ::gettid());
  va_list measure;
  va_copy(measure, ap);
  // The length is measured on a copy of the list, since a va_list can be walked only once. Keeping
  // `ap` untouched lets it be copied again for the second pass.
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A zero length or a formatting error (negative) leaves only the prefix.
  if (size > 0) {
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(size));
    va_list copy;
    va_copy(copy, ap);
    // The terminating NUL goes into the string's own spare character.
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(size) + 1, format, copy);
    va_end(copy);
  }
  // Every line ends with exactly one newline, whether or not the message brought its own.
  if (!line.ends_with('\n')) line.push_back('\n');
  platform::write_all(fd_, line);
}

}  // namespace qx::ostrel::db
