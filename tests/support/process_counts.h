// Counts of this process's threads and open descriptors, for tests that
// check that something left nothing behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace qx::test {

inline std::size_t entries_of(const char* folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator{}));
}

// The threads of this process. A sanitizer's runtime may start a helper
// thread of its own together with the process's first thread, so one thread
// is started and joined before anything is counted.
inline std::size_t thread_count() {
  static const bool runtime_settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_settled;
  return entries_of("/proc/self/task");
}

inline std::size_t descriptor_count() {
  return entries_of("/proc/self/fd");
}

}  // namespace qx::test
