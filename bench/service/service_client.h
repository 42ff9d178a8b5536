// The built service as a child process, and a blocking client of its socket
// that reads answers of any size (no packet limit: a large StartReply is
// what the benchmark measures).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "qx_data.pb.h"

namespace qx::bench {

class ServiceProcess {
 public:
  // Starts `program` with its output in `log` and waits until its socket
  // accepts a connection. nullopt when it did not (it is stopped then).
  [[nodiscard]] static std::optional<ServiceProcess> start(const std::filesystem::path& program,
                                                           const std::filesystem::path& log);
  ServiceProcess(ServiceProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ServiceProcess& operator=(ServiceProcess&&) = delete;
  // Ctrl-C, then SIGKILL after a grace time; always reaped.
  ~ServiceProcess();

  // False once the process has ended (e.g. another service held the socket).
  [[nodiscard]] bool running();
  // SIGKILL, as a crash or a power cut ends it, and reaped.
  void kill_now();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  explicit ServiceProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

class ServiceClient {
 public:
  // Connects to the service's socket and completes the version handshake.
  [[nodiscard]] static std::optional<ServiceClient> connect();
  ServiceClient(ServiceClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ServiceClient& operator=(ServiceClient&&) = delete;
  ~ServiceClient();

  // May be called from one thread while another reads.
  bool send(const qx::data::ClientMessage& message);
  // The next message, its body size in `bytes`; nullopt on close, error or
  // after `timeout` without data.
  [[nodiscard]] std::optional<qx::data::ServerMessage> read(
      std::size_t* bytes = nullptr, std::chrono::seconds timeout = std::chrono::seconds(120));

 private:
  explicit ServiceClient(int fd) : fd_(fd) {}
  bool read_exact(char* data, std::size_t size, std::chrono::seconds timeout);
  int fd_ = -1;
};

// The processor time `pid` has used so far (user and system), in seconds;
// 0 when it cannot be read.
[[nodiscard]] double cpu_seconds(pid_t pid);
// The first child of `pid` (the service's worker), or -1.
[[nodiscard]] pid_t first_child(pid_t pid);
// The resident memory of `pid` (VmRSS), in KiB; 0 when it cannot be read.
[[nodiscard]] long resident_kib(pid_t pid);

// Request bodies under the header `id`.
[[nodiscard]] qx::data::ClientMessage start_message(const std::string& id,
                                                    const std::string& show_directory);
[[nodiscard]] qx::data::ClientMessage add_message(const std::string& uuid, const std::string& url);

}  // namespace qx::bench
