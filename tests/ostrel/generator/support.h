// Helpers of the worker-control tests: temporary folders with stand-in
// workers in them, process checks, a process out of descriptors, and running
// a coroutine to completion.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_counts.h"
#include "temp_dir.h"

namespace qx::test {

// Writes to a worker that is gone must fail with EPIPE, as in the service.
inline const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

// The stand-in worker built beside the tests.
inline std::filesystem::path standin_worker() {
  return QX_STANDIN_WORKER;
}

// A temporary folder for stand-in workers and scripts.
class WorkerDir : public TempDir {
 public:
  WorkerDir() : TempDir("qx-generator") {}

  // Copies the stand-in worker here under `name`; returns its path.
  std::filesystem::path add_worker(const std::string& name) const {
    auto target = path() / name;
    std::filesystem::copy_file(standin_worker(), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  // Writes an executable shell script here under `name`; returns its path.
  std::filesystem::path add_script(const std::string& name, const std::string& body) const {
    auto target = path() / name;
    std::ofstream(target) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
  }
};

// The state letter of /proc/<pid>/stat, or nullopt once the pid is gone.
inline std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return std::nullopt;
  return line[paren + 2];
}

// True while the process exists and has not ended (zombies count as ended).
inline bool process_alive(pid_t pid) {
  auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

// Kills `pid` from outside and waits until the kernel has ended it (it stays
// a zombie until its parent reaps it).
inline void kill_and_wait_for_end(pid_t pid) {
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 1000 && process_alive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Leaves this process without a descriptor to spare until released: the soft
// limit goes down to a little above what is open, and the rest is held.
// Whatever needs the io_context's own descriptors must exist before.
class DescriptorsHeld {
 public:
  DescriptorsHeld() {
    if (::getrlimit(RLIMIT_NOFILE, &original_) != 0) throw std::runtime_error("getrlimit");
    rlimit lowered = original_;
    lowered.rlim_cur = descriptor_count() + 16;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  DescriptorsHeld(const DescriptorsHeld&) = delete;
  DescriptorsHeld& operator=(const DescriptorsHeld&) = delete;
  ~DescriptorsHeld() { release(); }

  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &original_);
  }

 private:
  rlimit original_{};
  std::vector<int> held_;
};

// Runs `io` until `work` has completed and yields its result. Other work
// (actors waiting for messages) may stay pending.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  if (!result)
    throw std::runtime_error("the io_context ran out of work before the test's coroutine finished");
  return std::move(*result);
}

}  // namespace qx::test
