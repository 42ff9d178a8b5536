// A child process with piped standard input and output, killed and reaped
// when its handle is destroyed. Use a handle from one thread at a time.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qx::platform {

// How a child process ended: the raw status word of waitpid().
struct ExitStatus {
  int wait_status = 0;

  // "exit code: 3" for a normal exit, "signal: 9" when a signal ended it.
  [[nodiscard]] std::string text() const;
};

// True for a start failure that passes: the process or the system is out of
// descriptors (for the pipes), memory or processes. Starting may work when
// tried again later; any other failure is the executable's own.
[[nodiscard]] bool start_failure_passes(const std::error_code& error) noexcept;

class ChildProcess {
 public:
  // Starts `executable` (a path; nothing is looked up) with no arguments
  // besides its name, this process's environment and current directory.
  // Its standard input and output are new pipes whose other ends this handle
  // holds; its standard error is this process's, or `stderr_file` (created or
  // truncated) when given. Fails with the errno of the pipe or of the start,
  // e.g. no_such_file_or_directory, permission_denied or too_many_files_open.
  [[nodiscard]] static std::expected<ChildProcess, std::error_code> spawn(
      const std::filesystem::path& executable,
      const std::optional<std::filesystem::path>& stderr_file = std::nullopt);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipe ends still held, sends SIGKILL unless the child has been
  // seen to exit, and waits for it, so no zombie is left behind.
  ~ChildProcess();

  // Hand the write end of the child's standard input (or the read end of its
  // standard output) to the caller, who then owns and closes it. -1 when
  // already handed over.
  [[nodiscard]] int release_stdin() noexcept;
  [[nodiscard]] int release_stdout() noexcept;

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // Checks without waiting whether the child has exited (and reaps it then).
  // Returns its status once it has exited, nullopt while it runs, or the
  // errno of waitpid().
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::error_code> try_wait();

  // Waits until the child has exited (and reaps it). Returns its status, or
  // the errno of waitpid().
  [[nodiscard]] std::expected<ExitStatus, std::error_code> wait();

 private:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd) noexcept
      : pid_(pid), stdin_(stdin_fd), stdout_(stdout_fd) {}
  void release() noexcept;
  // waitpid() on the child with `options`; nullopt while it still runs.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::error_code> reap(int options);

  pid_t pid_ = -1;  // -1 when moved from
  int stdin_ = -1;
  int stdout_ = -1;
  std::optional<ExitStatus> exited_;  // set once reaped: the pid may be reused
};

}  // namespace qx::platform
