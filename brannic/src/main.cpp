// The worker process: serves render requests on its standard streams until
// a fatal error; it has no successful end, so it always exits with 1 (101
// when its runtime cannot even be built).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <optional>
#include <string>

#include "media_common/decode.h"
#include "platform/signals.h"
#include "worker.h"

namespace {

namespace asio = boost::asio;
using qx::worker::write_line;

}  // namespace

int main() {
  // A reply to a service that has gone is an I/O error, not the end of us.
  qx::platform::ignore_broken_pipe();
  // Before any other thread exists: installing the handler is not thread-safe.
  qx::messages::silence_protobuf_logging();

  std::optional<asio::io_context> context;
  std::optional<asio::thread_pool> blocking;
  try {
    context.emplace(1);
    blocking.emplace(1);
  } catch (const std::exception& e) {
    write_line(std::string("Failed building the Runtime: ") + e.what());
    return 101;
  }

  std::string failure;
  asio::co_spawn(*context, qx::worker::run_worker(*blocking),
                 [&failure](std::exception_ptr thrown, qx::worker::WorkerError error) {
                   if (!thrown) {
                     failure = error.diagnostic();
                     return;
                   }
                   try {
                     std::rethrow_exception(thrown);
                   } catch (const std::exception& e) {
                     failure = std::string("Panic(") + e.what() + ")";
                   } catch (...) {
                     failure = "Panic(unknown)";
                   }
                 });
  context->run();
  blocking->join();
  write_line("Error: " + failure);
  return 1;
}
