// Drives build/bin/brannic as the service does: framed Requests on its
// standard input, framed ResponseEnvelopes back on its standard output.
// Shared by the worker's process tests and its benchmark. One thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "brannic.pb.h"
#include "platform/process.h"

namespace qx::brannic_support {

class WorkerPipe {
 public:
  // Starts `program` with its standard error written to `stderr_file`.
  [[nodiscard]] static std::expected<WorkerPipe, std::error_code> start(
      const std::filesystem::path& program, const std::filesystem::path& stderr_file);

  WorkerPipe(WorkerPipe&& other) noexcept;
  WorkerPipe& operator=(WorkerPipe&&) = delete;
  // Closes both pipes; the child handle then kills and reaps the worker.
  ~WorkerPipe();

  // One frame: an 8-byte little-endian length, then `body`. The length is
  // given apart so that a test can declare one the body does not match.
  [[nodiscard]] bool send_raw(std::uint64_t declared_length, const std::string& body);
  [[nodiscard]] bool send(const brannic::Request& request);
  // The next envelope, or nothing when the worker's output ended.
  [[nodiscard]] std::optional<brannic::ResponseEnvelope> receive();

  // Closes the worker's standard input, which tells it to stop.
  void close_input();
  // Closes our end of the worker's standard output, as a service that has
  // gone would: the worker's next write fails.
  void close_output();
  // Waits for the end; yields the exit code (-1 when killed by a signal).
  [[nodiscard]] int wait();

  [[nodiscard]] pid_t pid() const noexcept { return child_.pid(); }

 private:
  explicit WorkerPipe(platform::ChildProcess child);

  platform::ChildProcess child_;  // killed and reaped on destruction
  int to_worker_ = -1;
  int from_worker_ = -1;
};

}  // namespace qx::brannic_support
