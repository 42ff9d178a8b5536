// Captures what is written to standard error (the log) while a test body
// runs. For bodies that write less than a pipe holds (64 KiB), unless they
// read what was captured as they go (capture_stderr_watched).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qx::ostrel::test_support {

// What `body` writes to standard error; `body` is handed a function that
// yields what has been captured so far, so that it can wait for a line
// instead of a while.
template <class F>
std::string capture_stderr_watched(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  std::string out;
  const auto read_all = [&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  };
  const int flags = fcntl(fds[0], F_GETFL);
  fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
  const std::function<const std::string&()> so_far = [&]() -> const std::string& {
    read_all();
    return out;
  };
  body(so_far);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // To the end: a child that holds the pipe too is waited for.
  fcntl(fds[0], F_SETFL, flags);
  read_all();
  close(fds[0]);
  return out;
}

template <class F>
std::string capture_stderr(F body) {
  return capture_stderr_watched([&](const auto&) { body(); });
}

}  // namespace qx::ostrel::test_support
