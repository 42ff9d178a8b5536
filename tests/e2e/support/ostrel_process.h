// Runs the built service as a child process for end-to-end tests, with its
// standard output and standard error captured line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "patience.h"

namespace qx::e2e {

using qx::test::kPatience;

using namespace std::chrono_literals;

// The service program of this build.
[[nodiscard]] std::filesystem::path ostrel_program();

// Removes ANSI escape sequences from a log line.
[[nodiscard]] std::string strip_ansi(std::string_view line);

class OstrelProcess {
 public:
  struct Options {
    std::filesystem::path program = ostrel_program();
    // Environment changes: a value sets the variable, nullopt removes it.
    // By default colour is off so that lines compare as plain text.
    std::map<std::string, std::optional<std::string>> environment = {{"NO_COLOR", "1"}};
    // A program that runs the service in its own place (exec), with its
    // arguments, e.g. {"/usr/bin/prlimit", "--nofile=16"}. Empty: none.
    std::vector<std::string> launcher;
  };

  // Starts the program. Aborts the test on failure to spawn.
  [[nodiscard]] static std::unique_ptr<OstrelProcess> start(Options options);
  [[nodiscard]] static std::unique_ptr<OstrelProcess> start() { return start(Options{}); }

  // Starts the program and waits until it accepts clients. nullptr when the
  // listening line did not appear in time (the process is stopped then).
  [[nodiscard]] static std::unique_ptr<OstrelProcess> start_listening(Options options);
  [[nodiscard]] static std::unique_ptr<OstrelProcess> start_listening() {
    return start_listening(Options{});
  }

  OstrelProcess(const OstrelProcess&) = delete;
  OstrelProcess& operator=(const OstrelProcess&) = delete;
  // Stops the process if it still runs: SIGINT, then SIGKILL after a grace time.
  ~OstrelProcess();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // Waits until a standard-error line (escape sequences removed) contains
  // `needle`, counting from line `from`. Yields that line's index.
  [[nodiscard]] std::optional<std::size_t> wait_for_line(
      std::string_view needle, std::chrono::milliseconds timeout = kPatience, std::size_t from = 0);
  // Standard-error lines so far; `raw` keeps escape sequences.
  [[nodiscard]] std::vector<std::string> lines(bool raw = false);
  // The service's own log lines (escape sequences removed): the worker writes
  // to the same standard error, and its last words may come after ours.
  [[nodiscard]] std::vector<std::string> service_lines();
  // Everything written to standard output so far.
  [[nodiscard]] std::string standard_output();

  void interrupt();
  // The exit code once the process has ended, or nullopt after `timeout`.
  // A process ended by a signal yields 128 + the signal number.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience);
  // Waits until both output streams have been read to their end.
  void wait_output_closed(std::chrono::milliseconds timeout = kPatience);

 private:
  OstrelProcess() = default;
  void read_stream(int fd, bool is_stderr);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_partial_;
  std::vector<std::string> stderr_lines_;
  int open_streams_ = 0;
  std::vector<std::thread> readers_;
};

}  // namespace qx::e2e
