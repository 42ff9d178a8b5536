// The log line format, the colour choice and the level filter.
#include "logging/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "logging/line.h"
#include "stderr_capture.h"

namespace qx::ostrel::logging {
namespace {

using test_support::capture_stderr;

// Passes the message through a "{}" format, so braces inside `message` are printed as they are and
// not read as fields; the result is one whole line, trailing newline included.
std::string render(Level level, std::string_view target, bool colour, std::string_view message) {
  fmt::memory_buffer out;
  append_line(out, level, target, colour, "{}", fmt::make_format_args(message));
  return fmt::to_string(out);
}

// With colour off, a line is the target, a colon and a space, the level word in capitals, one
// space, then the message and a newline.
TEST(LogLine, PlainLinesCarryTargetLevelWordAndMessage) {
  struct Case {
    Level level;
    const char* expected;
  };
  const Case cases[] = {
      {Level::kError, "ostrel::server: ERROR hello 1\n"},
      {Level::kWarn, "ostrel::server: WARN hello 1\n"},
      {Level::kInfo, "ostrel::server: INFO hello 1\n"},
      {Level::kDebug, "ostrel::server: DEBUG hello 1\n"},
      {Level::kTrace, "ostrel::server: TRACE hello 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.level, "ostrel::server", false, "hello 1"), c.expected);
  }
}

// With colour on, the prefix "target: WORD " sits between a reset and the level's SGR code, and a
// second reset comes before the message, so the message text itself is never coloured.
TEST(LogLine, ColourWrapsOnlyThePrefix) {
  struct Case {
    Level level;
    const char* sgr;
  };
  const Case cases[] = {{Level::kError, "31"},
                        {Level::kWarn, "33"},
                        {Level::kInfo, "34"},
                        {Level::kDebug, "36"},
                        {Level::kTrace, "35"}};
  for (const auto& c : cases) {
    // For kWarn this gives "\x1b[0m\x1b[33mostrel: WARN \x1b[0mmsg\n".
    std::string expected =
        fmt::format("\x1b[0m\x1b[{}mostrel: {} \x1b[0mmsg\n", c.sgr, level_word(c.level));
    EXPECT_EQ(render(c.level, "ostrel", true, "msg"), expected);
  }
}

TEST(LogLine, ColourFollowsTermAndNoColor) {
  struct Case {
    const char* term;      // nullptr: unset
    const char* no_color;  // nullptr: unset
    bool colour;
  };
  // Colour stays on when TERM is unset or any other value, and turns off only for TERM "dumb" or
  // when NO_COLOR is set at all, even to the empty string.
  const Case cases[] = {
      {nullptr, nullptr, true},     {"xterm", nullptr, true}, {"cygwin", nullptr, true},
      {"dumb", nullptr, false},     {"xterm", "1", false},    {"xterm", "", false},
      {nullptr, "anything", false},
  };
  // The cases change this process's own environment one after another, and the last one leaves
  // NO_COLOR set.
  for (const auto& c : cases) {
    if (c.term)
      setenv("TERM", c.term, 1);
    else
      unsetenv("TERM");
    if (c.no_color)
      setenv("NO_COLOR", c.no_color, 1);
    else
      unsetenv("NO_COLOR");
    EXPECT_EQ(colour_from_environment(), c.colour)
        << "TERM=" << (c.term ? c.term : "(unset)")
        << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
  }
}

TEST(Logger, InstallsOnceAndFiltersDebugAndTraceBeforeFormatting) {
  // The first call must succeed, so nothing earlier in this process may have installed the logger.
  // A second call fails with the AlreadyInstalled diagnostic.
  ASSERT_TRUE(init_logger().has_value());
  auto again = init_logger();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().diagnostic(), "AlreadyInstalled");

  // Only the INFO call may run count(), so evaluated ends at 1 and that line reads "info 1". A
  // TRACE or DEBUG argument that was evaluated would raise the count.
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  std::string out = capture_stderr([&] {
    QX_LOG_TRACE("ostrel", "trace {}", count());
    QX_LOG_DEBUG("ostrel", "debug {}", count());
    QX_LOG_INFO("ostrel::server", "info {}", count());
    QX_LOG_WARN("ostrel::server", "warn {}", 2);
    QX_LOG_ERROR("ostrel::server", "error {} {}", "x", 3);
  });
  EXPECT_EQ(evaluated, 1) << "filtered arguments must not be evaluated";
  // The colour choice depends on the test's environment; strip it.
  std::string plain;
  // Drops each escape character together with everything up to the next 'm', which ends the
  // sequence; the loop's ++i then skips the 'm' itself.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      i = out.find('m', i);
      continue;
    }
    plain.push_back(out[i]);
  }
  EXPECT_EQ(plain,
            "ostrel::server: INFO info 1\n"
            "ostrel::server: WARN warn 2\n"
            "ostrel::server: ERROR error x 3\n");
}

}  // namespace
}  // namespace qx::ostrel::logging
