// The service's entry: runs start-up on the main thread's context to its
// end, then destroys the context with every actor still on it.
#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <optional>

#include "actor/fatal.h"
#include "media_common/decode.h"
#include "platform/signals.h"
#include "start_up.h"

int main() {
  qx::platform::ignore_broken_pipe();
  // Before any other thread exists: installing the handler is not thread-safe.
  qx::messages::silence_protobuf_logging();
  using Outcome = std::expected<qx::ostrel::Ending, qx::ostrel::MainError>;
  std::optional<Outcome> outcome;
  {
    boost::asio::io_context context(1);
    boost::asio::co_spawn(context, qx::ostrel::start_up(),
                          [&](std::exception_ptr error, Outcome result) {
                            // An exception escaping start-up is a bug: end here.
                            qx::actor::TerminateOnException{"start-up"}(error);
                            outcome = std::move(result);
                            context.stop();
                          });
    context.run();
  }
  if (!outcome) return 1;
  if (!*outcome) {
    fmt::print(stderr, "Error: {}\n", outcome->error().diagnostic());
    return 1;
  }
  // A server that can take no client any more is a failure, also to whoever
  // would restart the service.
  return **outcome == qx::ostrel::Ending::ServerStopped ? 1 : 0;
}
