// Record timestamps: whole seconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qx::ostrel::db::models {

// The one failure of reading the clock: it reads earlier than the epoch.
struct TimestampError {
  [[nodiscard]] std::string_view text() const { return "Time went backwards"; }
  [[nodiscard]] std::string diagnostic() const { return "TimeWentBackwards"; }
};

// The timestamp of the present moment; the fraction of a second is dropped.
// Fails when the system clock reads earlier than the epoch. Any thread.
[[nodiscard]] std::expected<std::uint64_t, TimestampError> current_timestamp();

// The timestamp of `time`, as current_timestamp() computes it.
[[nodiscard]] std::expected<std::uint64_t, TimestampError> timestamp_of(
    std::chrono::system_clock::time_point time);

// Tests replace the system clock to reach dates the machine cannot show (a
// clock before the epoch); nullptr restores the system clock.
using ClockFunction = std::chrono::system_clock::time_point (*)();
void set_clock_for_testing(ClockFunction clock);

}  // namespace qx::ostrel::db::models
