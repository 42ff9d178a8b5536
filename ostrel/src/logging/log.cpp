#include "logging/log.h"

#include <unistd.h>

#include "logging/line.h"
#include "platform/output.h"

namespace qx::ostrel::logging {
namespace {

std::atomic<bool> installed{false};

// The colour decision is taken once per process: at install, or at the first
// line when something logs before the logger is installed.
bool use_colour() noexcept {
  static const bool colour = colour_from_environment();
  return colour;
}

}  // namespace

void write_line(Level level, std::string_view target, fmt::string_view format,
                fmt::format_args args) noexcept {
  try {
    fmt::memory_buffer line;
    append_line(line, level, target, use_colour(), format, args);
    platform::write_all(STDERR_FILENO, std::string_view(line.data(), line.size()));
  } catch (...) {
    // A formatting failure or an exhausted heap loses this line only.
  }
}

std::string_view LoggerError::text() const {
  return "A logger is already installed";
}

std::string LoggerError::diagnostic() const {
  return "AlreadyInstalled";
}

std::expected<void, LoggerError> init_logger() {
  if (installed.exchange(true)) return std::unexpected(LoggerError{});
  (void)use_colour();
  max_level.store(static_cast<int>(Level::kInfo), std::memory_order_relaxed);
  return {};
}

}  // namespace qx::ostrel::logging
