// The library's log function: errors go to standard error, one line each.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "kpAPI.h"

namespace {

constexpr std::string_view kPrefix = "[kpAPI] ";

// Prefix, text and newline go into one buffer. Short writes are resumed and EINTR is retried; any
// other failure drops the rest of the line silently.
void write_line(std::string_view text) {
  std::string line;
  line.reserve(kPrefix.size() + text.size() + 1);
  line.append(kPrefix).append(text).push_back('\n');
  // One write per line, so lines of concurrent writers never interleave.
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Types below kpMessageError and a null format are dropped. The first vsnprintf measures the text
// on a copy of the arguments, since a va_list can be consumed only once. The second fills a buffer
// one byte larger for the terminator, which pop_back then removes.
void kpMessage(kpMessageType type, const char* format, ...) {
  if (type < kpMessageError || format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size >= 0) {
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    write_line(text);
  }
  va_end(args);
}

// The text is written as given, with no format expansion.
void kpMessage(kpMessageType type, const std::string& text) {
  if (type < kpMessageError) return;
  write_line(text);
}
