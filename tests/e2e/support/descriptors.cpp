/*
 * Reads a process's open descriptors from /proc/<pid>/fd. descriptor_targets lists where each one
 * leads, and open_descriptors counts the ones a filter accepts. wait_for_descriptors polls that
 * count every 10 ms until it matches, stops coming closer, or runs out of time. A failure to read
 * the directory becomes nullopt in all three.
 */
#include "descriptors.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace qx::e2e {

std::optional<std::vector<std::string>> descriptor_targets(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  std::vector<std::string> targets;
  // The increment takes an error code, so a failure partway through the listing yields nullopt
  // instead of throwing.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // A descriptor closed between listing and reading still counts: it was open.
    targets.push_back(std::filesystem::read_symlink(it->path(), ec).string());
  }
  return targets;
}

std::optional<std::size_t> open_descriptors(pid_t pid, const DescriptorFilter& counted) {
  auto targets = descriptor_targets(pid);
  if (!targets) return std::nullopt;
  if (!counted) return targets->size();
  std::size_t count = 0;
  for (const auto& target : *targets) count += counted(target) ? 1 : 0;
  return count;
}

std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                std::chrono::milliseconds stall,
                                                std::chrono::milliseconds limit,
                                                const DescriptorFilter& counted) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + limit;
  auto last_progress = Clock::now();
  std::optional<std::size_t> closest;
  for (;;) {
    auto count = open_descriptors(pid, counted);
    if (!count || *count == expected) return count;
    const auto distance = [&](std::size_t n) { return n > expected ? n - expected : expected - n; };
    // Progress means coming strictly closer to `expected` from either side. With expected 3,
    // counts 9, 6, 6 reset the stall clock at 9 and at 6 only, so 6 seen for `stall` ends the wait
    // and yields 6.
    if (!closest || distance(*count) < distance(*closest)) {
      closest = count;
      last_progress = Clock::now();
    }
    const auto now = Clock::now();
    if (now >= end || now - last_progress >= stall) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                std::chrono::milliseconds timeout) {
  return wait_for_descriptors(pid, expected, timeout, timeout);
}

}  // namespace qx::e2e
