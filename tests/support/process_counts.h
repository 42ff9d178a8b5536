// Counts of this process's threads and open descriptors, for tests that
// check that something left nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace qx::test {

inline std::size_t entries_of(const char* folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator{}));
}

// The ids of this process's threads. A sanitizer's runtime may start a helper
// thread of its own together with the process's first thread, so one thread
// is started and joined before anything is listed.
inline std::set<pid_t> thread_ids() {
  static const bool runtime_settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_settled;
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return ids;
}

// How many threads listed now were not listed in `before`. The kernel lists a
// thread for a moment after it has been joined, so a listing with another
// number than `expected` is looked at again until it has that number or
// `patience` has passed: a thread that is really left behind still counts.
inline std::size_t threads_since(const std::set<pid_t>& before, std::size_t expected = 0,
                                 std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::size_t added = 0;
    for (const pid_t id : thread_ids()) added += before.contains(id) ? 0 : 1;
    if (added == expected || std::chrono::steady_clock::now() > deadline) return added;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline std::size_t descriptor_count() {
  return entries_of("/proc/self/fd");
}

}  // namespace qx::test
