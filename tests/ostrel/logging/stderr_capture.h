// Captures what is written to standard error (the log) while a test body
// runs. For bodies that write less than a pipe holds (64 KiB).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qx::ostrel::test_support {

template <class F>
std::string capture_stderr(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  return out;
}

}  // namespace qx::ostrel::test_support
