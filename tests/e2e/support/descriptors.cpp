#include "descriptors.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace qx::e2e {

std::optional<std::size_t> open_descriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  std::size_t count = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    ++count;
  }
  return count;
}

std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto count = open_descriptors(pid);
    if (!count || *count == expected || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace qx::e2e
