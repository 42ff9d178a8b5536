// GeneratorClient: one running worker process and its two pipes. Requests go
// out one at a time as packets on the worker's standard input; the answer
// comes back as one packet on its standard output. Lives on the main thread's
// io_context; its owner runs at most one execute() at a time.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brannic.pb.h"
#include "generator/client_error.h"
#include "platform/process.h"
#include "qx_data.pb.h"

namespace qx::ostrel::generator {

// What execute() sends when the caller gives no transformation: no effects,
// width 480, height 270, every other field zero.
[[nodiscard]] qx::data::Transformation default_transformation();

class GeneratorClient {
 public:
  // Starts the worker `bin` (a bare file name, looked up beside this
  // executable and then in the absolute folders of PATH, or a path) with no
  // arguments; its standard error is ours. Pipe I/O runs on `executor`.
  // Fails with Io; is_not_found() tells a name found nowhere, is_passing()
  // a start that failed for want of descriptors, memory or processes.
  [[nodiscard]] static std::expected<GeneratorClient, ClientError> spawn(
      const boost::asio::any_io_executor& executor, std::string_view bin);

  GeneratorClient(GeneratorClient&&) noexcept = default;
  GeneratorClient& operator=(GeneratorClient&&) noexcept = default;
  // Closes both pipes and kills the worker if it still runs.
  ~GeneratorClient() = default;

  // Sends one render request and waits, without a time limit, for the answer.
  // Yields the worker's MediaInfo, or Io (write or read failed, including the
  // worker ending first), Protobuf (the answer does not decode), Generator
  // (the worker's error text), NoResult or NoMetadata. After a failure the
  // pipes are left where they stopped. When a pipe shows that the worker has
  // gone, the call gives the exit up to half a second to become visible, so
  // that is_running() afterwards sees it. An Io or Protobuf failure also
  // leaves the pipes out of step (see in_step()). The client must outlive
  // the call.
  [[nodiscard]] boost::asio::awaitable<std::expected<qx::data::MediaInfo, ClientError>> execute(
      std::string input, std::string output,
      std::optional<qx::data::Transformation> transformation);

  // False once the worker has been seen to exit (logged at Debug with its
  // status); true while it runs or when the check itself fails. Never waits.
  [[nodiscard]] bool is_running();

  // False once a request has failed part-way through the pipes: a write or a
  // read that did not complete, an answer above the packet limit (its body is
  // still in the pipe), or one that does not decode. The next answer read
  // would start at an unknown place, so such a worker can serve no more
  // requests. Worker errors, NoResult and NoMetadata leave it true.
  [[nodiscard]] bool in_step() const noexcept { return in_step_; }

  [[nodiscard]] pid_t pid() const noexcept { return child_.pid(); }

 private:
  GeneratorClient(platform::ChildProcess child, const boost::asio::any_io_executor& executor);
  [[nodiscard]] boost::asio::awaitable<void> settle_exit();

  // Declared first, destroyed last: the pipes close before the kill.
  platform::ChildProcess child_;
  boost::asio::posix::stream_descriptor stdin_;
  boost::asio::posix::stream_descriptor stdout_;
  bool in_step_ = true;
};

}  // namespace qx::ostrel::generator
