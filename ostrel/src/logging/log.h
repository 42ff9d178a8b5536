// The service's process-wide logger: one line per statement on standard error,
// "<target>: <LEVEL> <message>", written with a single write(2) so that lines
// from different threads never mix. Callable from any thread.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

namespace qx::ostrel::logging {

// Lower value = more severe. A statement is logged when its level is at or
// below the maximum level.
enum class Level : int { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

// The process-wide maximum level. Info from the start, so that lines logged
// before init_logger() (unit tests of other modules) already come out right.
inline std::atomic<int> max_level{static_cast<int>(Level::kInfo)};

// One relaxed load: the whole cost of a filtered statement.
[[nodiscard]] inline bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

// Formats and writes one line. Failures to write are ignored: there is no
// better place to report them.
void write_line(Level level, std::string_view target, fmt::string_view format,
                fmt::format_args args) noexcept;

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) noexcept {
  write_line(level, target, format, fmt::make_format_args(args...));
}

enum class LoggerErrorKind { kAlreadyInstalled };

struct LoggerError {
  LoggerErrorKind kind = LoggerErrorKind::kAlreadyInstalled;
  [[nodiscard]] std::string_view text() const;
  [[nodiscard]] std::string diagnostic() const;
};

// Installs the logger: level Info, colour chosen from the environment (none
// when TERM is "dumb" or NO_COLOR is set, ANSI otherwise). Fails only when a
// logger is already installed.
[[nodiscard]] std::expected<void, LoggerError> init_logger();

}  // namespace qx::ostrel::logging

// The level test comes before the arguments are evaluated: a filtered Debug or
// Trace statement costs one relaxed atomic load and formats nothing.
#define QX_LOG_AT(level, target, ...)                               \
  do {                                                              \
    if (::qx::ostrel::logging::enabled(level))                      \
      ::qx::ostrel::logging::write((level), (target), __VA_ARGS__); \
  } while (0)

#define QX_LOG_ERROR(target, ...) \
  QX_LOG_AT(::qx::ostrel::logging::Level::kError, target, __VA_ARGS__)
#define QX_LOG_WARN(target, ...) QX_LOG_AT(::qx::ostrel::logging::Level::kWarn, target, __VA_ARGS__)
#define QX_LOG_INFO(target, ...) QX_LOG_AT(::qx::ostrel::logging::Level::kInfo, target, __VA_ARGS__)
#define QX_LOG_DEBUG(target, ...) \
  QX_LOG_AT(::qx::ostrel::logging::Level::kDebug, target, __VA_ARGS__)
#define QX_LOG_TRACE(target, ...) \
  QX_LOG_AT(::qx::ostrel::logging::Level::kTrace, target, __VA_ARGS__)
