/*
 * Turns a clock reading into whole seconds since the Unix epoch. A function pointer lets tests
 * swap in their own clock for the system clock.
 */
#include "db/models/timestamp.h"

#include <atomic>

namespace qx::ostrel::db::models {
namespace {

std::atomic<ClockFunction> test_clock{nullptr};

}  // namespace

std::expected<std::uint64_t, TimestampError> timestamp_of(
    std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  // A time before the epoch has no unsigned timestamp, so it is an error; 1.9 s after the epoch
  // gives 1.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return std::unexpected(TimestampError{});
  }
  // duration_cast truncates, which for a non-negative span drops the fraction.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::expected<std::uint64_t, TimestampError> current_timestamp() {
  // The pointer is loaded once, so the null check and the call use the same clock; acquire pairs
  // with the release store in set_clock_for_testing.
  const ClockFunction clock = test_clock.load(std::memory_order_acquire);
  return timestamp_of(clock != nullptr ? clock() : std::chrono::system_clock::now());
}

void set_clock_for_testing(ClockFunction clock) {
  test_clock.store(clock, std::memory_order_release);
}

}  // namespace qx::ostrel::db::models
