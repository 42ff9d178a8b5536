/*
 * Renders one log line into a memory buffer: an optional ANSI-coloured prefix of target and level
 * word, then the fmt-formatted message and a newline. It also decides colour from the environment.
 * Nothing here writes to a stream.
 */
#include "logging/line.h"

#include <cstdlib>
#include <cstring>

namespace qx::ostrel::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string_view colour_sequence(Level level) noexcept {
  switch (level) {
    case Level::kError:
      return "\x1b[31m";
    case Level::kWarn:
      return "\x1b[33m";
    case Level::kInfo:
      return "\x1b[34m";
    case Level::kDebug:
      return "\x1b[36m";
    case Level::kTrace:
      return "\x1b[35m";
  }
  // An out-of-range level gets no colour sequence but still the surrounding resets.
  return {};
}

void append(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

}  // namespace

std::string_view level_word(Level level) noexcept {
  switch (level) {
    case Level::kError:
      return "ERROR";
    case Level::kWarn:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBUG";
    case Level::kTrace:
      return "TRACE";
  }
  return "?";
}

void append_line(fmt::memory_buffer& out, Level level, std::string_view target, bool colour,
                 fmt::string_view format, fmt::format_args args) {
  if (colour) {
    // Starting with a reset keeps the level colour from combining with attributes left by earlier
    // output.
    append(out, kReset);
    append(out, colour_sequence(level));
  }
  append(out, target);
  append(out, ": ");
  append(out, level_word(level));
  append(out, " ");
  if (colour) append(out, kReset);
  // The message is formatted straight into the same buffer, so the whole line is one contiguous
  // block for the caller to write.
  fmt::vformat_to(fmt::appender(out), format, args);
  out.push_back('\n');
}

bool colour_from_environment() noexcept {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return std::getenv("NO_COLOR") == nullptr;
}

}  // namespace qx::ostrel::logging
