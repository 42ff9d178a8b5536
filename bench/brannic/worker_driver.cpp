/*
 * Starts a worker program whose standard input and output are pipes, then exchanges framed
 * protobuf messages with it. Each frame is an 8-byte little-endian body length followed by the
 * serialized body. The constructor spawns the worker. Each exchange writes one Request and then
 * blocks until one ResponseEnvelope frame has been read back. The destructor closes both pipes,
 * then kills and reaps the worker.
 */
#include "worker_driver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>

extern char** environ;

namespace qx::bench {
namespace {

bool read_exact(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    // A return of 0 means end of file; like an error, it fails the whole read, so a short frame is
    // never returned.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

WorkerDriver::WorkerDriver(const std::string& program) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the worker. The dup2 onto 0 and 1 yields
  // descriptors without that flag, so the worker keeps only its standard input and output.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_worker_ = in[1];
  from_worker_ = out[0];
}

WorkerDriver::~WorkerDriver() {
  if (to_worker_ >= 0) ::close(to_worker_);
  if (from_worker_ >= 0) ::close(from_worker_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<brannic::ResponseEnvelope> WorkerDriver::exchange(const brannic::Request& request) {
  const std::string body = request.SerializeAsString();
  std::array<unsigned char, 8> header{};
  // Stores the length least significant byte first. For example, a 300-byte body gives 2C 01 00 00
  // 00 00 00 00.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(body.size() >> (8 * i));
  if (!write_all(to_worker_, header.data(), header.size()) ||
      !write_all(to_worker_, body.data(), body.size())) {
    return std::nullopt;
  }
  if (!read_exact(from_worker_, header.data(), header.size())) return std::nullopt;
  std::uint64_t length = 0;
  // Rebuilds the little-endian length from byte 7 down to byte 0, the reverse of the loop that
  // wrote it.
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  std::string reply(length, '\0');
  if (!read_exact(from_worker_, reply.data(), reply.size())) return std::nullopt;
  brannic::ResponseEnvelope envelope;
  if (!envelope.ParseFromString(reply)) return std::nullopt;
  return envelope;
}

}  // namespace qx::bench
