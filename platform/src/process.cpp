/*
 * Starts a helper program with posix_spawn, with its stdin and stdout connected to pipes and its
 * stderr optionally sent to a file, and then reaps it. ChildProcess owns the pid and the parent's
 * pipe ends until it is moved or released. Releasing closes both ends and, for a child not yet
 * reaped, kills it and waits for it. reap() caches the exit status, so once a child is reaped,
 * every later wait or try_wait returns that status without calling waitpid again.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace qx::platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// waitpid() retried on EINTR; `options` is 0 or WNOHANG.
pid_t wait_for(pid_t pid, int& status, int options) noexcept {
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, options);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Leaves fd at -1, so a second call, such as release and then the destructor, never closes a
// descriptor twice.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends carry O_CLOEXEC, so no other child started meanwhile inherits them.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  // On failure both ends stay -1, so the destructor has nothing to close.
  [[nodiscard]] std::error_code open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
    read = fds[0];
    write = fds[1];
    return {};
  }
};

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

// True only for a shortage of descriptors in the process or the system, a process or resource
// limit, or lack of memory; any other value or category gives false.
bool start_failure_passes(const std::error_code& error) noexcept {
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

std::string ExitStatus::text() const {
  // Example: a child killed by SIGKILL gives "signal: 9", and one that exited with 3 gives "exit
  // code: 3".
  if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
  return fmt::format("exit code: {}", WEXITSTATUS(wait_status));
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(
    const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& stderr_file) {
  Pipe in, out;
  if (auto ec = in.open()) return std::unexpected(ec);
  if (auto ec = out.open()) return std::unexpected(ec);

  SpawnSetup setup;
  // dup2 clears O_CLOEXEC on the child's copies only.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO);
  if (stderr_file) {
    // The file is opened in the child, created or truncated with mode 0644 as reduced by the
    // umask.
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, stderr_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // This process ignores SIGPIPE; an ignored disposition would survive exec.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &mask);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv holds only the program path as argv[0]; data() supplies the non-const char* that argv
  // needs.
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // glibc reports a failed exec through the return value.
  if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environ);
      rc != 0)
    return std::unexpected(std::error_code(rc, std::system_category()));

  // Only the parent's ends move into the child object. The child's ends, in.read and out.write,
  // are closed by the Pipe destructors on return, so the child alone holds them, and end-of-file
  // reaches each side once the other closes.
  ChildProcess child(pid, std::exchange(in.write, -1), std::exchange(out.read, -1));
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      exited_(std::exchange(other.exited_, std::nullopt)) {}

// The current child is released first, so it is killed and reaped before this object takes over
// the other one.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    exited_ = std::exchange(other.exited_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() noexcept {
  close_fd(stdin_);
  close_fd(stdout_);
  // Only a child with no recorded exit is signalled: once it has been reaped its pid may belong to
  // another process.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    wait_for(pid_, status, 0);
  }
  pid_ = -1;
  exited_.reset();
}

// The caller now owns the descriptor and must close it; this object no longer touches it.
int ChildProcess::release_stdin() noexcept {
  return std::exchange(stdin_, -1);
}

int ChildProcess::release_stdout() noexcept {
  return std::exchange(stdout_, -1);
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::reap(int options) {
  // A cached status answers without waitpid, because the pid has already been reaped.
  if (exited_) return exited_;
  // waitpid(-1) would reap some other child.
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_such_process));
  int status = 0;
  const pid_t rc = wait_for(pid_, status, options);
  if (rc < 0) return std::unexpected(last_error());
  // With WNOHANG, 0 means the child is still running: no status yet.
  if (rc == 0) return std::nullopt;
  exited_ = ExitStatus{status};
  return exited_;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  return reap(WNOHANG);
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  auto status = reap(0);
  if (!status) return std::unexpected(status.error());
  // Without WNOHANG waitpid() returns only once the child has exited.
  return **status;
}

}  // namespace qx::platform
