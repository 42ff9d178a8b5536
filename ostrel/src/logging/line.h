// Rendering of one log line, kept apart from the output so it can be checked
// on its own.
#pragma once

#include <fmt/core.h>
#include <fmt/format.h>

#include <string_view>

#include "logging/log.h"

namespace qx::ostrel::logging {

// The level word: "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
[[nodiscard]] std::string_view level_word(Level level) noexcept;

// Appends "<target>: <LEVEL> <message>\n" to `out`. With `colour`, the prefix
// (up to and including the blank after the level word) is wrapped in ANSI
// sequences: reset, the level's foreground colour, then reset again.
void append_line(fmt::memory_buffer& out, Level level, std::string_view target, bool colour,
                 fmt::string_view format, fmt::format_args args);

// Colour decision from the environment: none when TERM is "dumb" or NO_COLOR
// is set to anything (even empty), ANSI otherwise, whatever stderr is.
[[nodiscard]] bool colour_from_environment() noexcept;

}  // namespace qx::ostrel::logging
