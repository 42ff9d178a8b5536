/*
 * Spawns the service with its standard output and standard error on pipes, each drained by its own
 * reader thread into buffers shared under one mutex. Every read and every end of stream wakes a
 * condition variable that wait_for_line and wait_output_closed wait on. Standard output is kept
 * whole, standard error is split into lines, and open_streams_ counts the pipes not yet at end of
 * file. The exit status is polled with waitpid and cached, and the destructor stops a running
 * child and then joins the readers, which hold a pointer to the object.
 */
#include "ostrel_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace qx::e2e {

std::filesystem::path ostrel_program() {
  return std::filesystem::path(QX_BIN_DIR) / "ostrel";
}

// Drops everything from an ESC byte up to and including the next 'm', so "\x1b[31mred" becomes
// "red". An ESC with no later 'm' ends the line there.
std::string strip_ansi(std::string_view line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      std::size_t end = line.find('m', i);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    plain.push_back(line[i]);
  }
  return plain;
}

namespace {

std::vector<std::string> build_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    // A variable named in `changes` is dropped from the inherited environment whatever its value.
    // It is added back only when the change carries a value, so nullopt removes it.
    if (!changes.contains(name)) result.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

}  // namespace

std::unique_ptr<OstrelProcess> OstrelProcess::start(Options options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 onto descriptors 1 and 2
  // yields copies without that flag, so only those copies survive exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> environment = build_environment(options.environment);
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> arguments = options.launcher;
  arguments.push_back(options.program.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // With a launcher, its first element is spawned, otherwise the service itself. posix_spawn takes
  // it as a path without searching PATH.
  const std::string& program = arguments.front();

  std::unique_ptr<OstrelProcess> process(new OstrelProcess());
  int rc = posix_spawn(&process->pid_, program.c_str(), &actions, nullptr, argv.data(),
                       env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that each reader sees end of file once the child and
  // anything it started have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return nullptr;
  }
  // Set before the readers start, since each reader decrements it when its stream ends.
  process->open_streams_ = 2;
  process->readers_.emplace_back(
      [p = process.get(), fd = out_pipe[0]] { p->read_stream(fd, false); });
  process->readers_.emplace_back(
      [p = process.get(), fd = err_pipe[0]] { p->read_stream(fd, true); });
  return process;
}

std::unique_ptr<OstrelProcess> OstrelProcess::start_listening(Options options) {
  auto process = start(std::move(options));
  if (process && !process->wait_for_line("!!!!!Started listening!!!!!")) {
    ADD_FAILURE() << "the service did not start listening; its log:\n"
                  << [&] {
                       std::string all;
                       for (auto& line : process->lines()) all += line + "\n";
                       return all;
                     }();
    return nullptr;
  }
  return process;
}

OstrelProcess::~OstrelProcess() {
  if (pid_ > 0 && !exit_code_) {
    interrupt();
    if (!wait_exit(5s)) {
      kill(pid_, SIGKILL);
      (void)wait_exit(5s);
    }
  }
  for (auto& reader : readers_) reader.join();
}

void OstrelProcess::read_stream(int fd, bool is_stderr) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried before the lock is taken. An n of 0 or a failure
    // ends the stream.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      // A last standard-error line without a newline is still kept when the stream ends.
      if (is_stderr && !stderr_partial_.empty())
        stderr_lines_.push_back(std::move(stderr_partial_));
      --open_streams_;
      changed_.notify_all();
      break;
    }
    if (!is_stderr) {
      stdout_.append(buffer, static_cast<std::size_t>(n));
    } else {
      stderr_partial_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = stderr_partial_.find('\n')) != std::string::npos;) {
        stderr_lines_.push_back(stderr_partial_.substr(0, end));
        stderr_partial_.erase(0, end + 1);
      }
    }
    changed_.notify_all();
  }
  close(fd);
}

std::optional<std::size_t> OstrelProcess::wait_for_line(std::string_view needle,
                                                        std::chrono::milliseconds timeout,
                                                        std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> found;
  // The predicate also ends the wait once both streams have ended. A process whose output closes
  // without `needle` then yields nullopt at once instead of after `timeout`.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < stderr_lines_.size(); ++i) {
      if (strip_ansi(stderr_lines_[i]).find(needle) != std::string::npos) {
        found = i;
        return true;
      }
    }
    return open_streams_ == 0;
  });
  return found;
}

std::vector<std::string> OstrelProcess::lines(bool raw) {
  std::lock_guard lock(mutex_);
  if (raw) return stderr_lines_;
  std::vector<std::string> plain;
  for (const auto& line : stderr_lines_) plain.push_back(strip_ansi(line));
  return plain;
}

std::vector<std::string> OstrelProcess::service_lines() {
  std::vector<std::string> own;
  for (auto& line : lines()) {
    if (line.starts_with("ostrel")) own.push_back(std::move(line));
  }
  return own;
}

std::string OstrelProcess::standard_output() {
  std::lock_guard lock(mutex_);
  return stdout_;
}

void OstrelProcess::interrupt() {
  if (pid_ > 0 && !exit_code_) kill(pid_, SIGINT);
}

std::optional<int> OstrelProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal maps to 128 plus the signal, e.g. SIGKILL (9) gives 137. The cached code
      // makes later calls return without calling waitpid.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void OstrelProcess::wait_output_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return open_streams_ == 0; });
}

}  // namespace qx::e2e
