// The socket server: creates the per-user endpoint, accepts one client after
// another and hands each to a version handshake of its own. Accept failures
// that pass (out of descriptors, a client gone before it was taken) pause
// accepting for a moment; only a failure of the listener itself stops the
// server. Main thread only.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "actor/context.h"
#include "actor/tokens.h"
#include "main_error.h"
#include "platform/local_socket.h"

namespace qx::ostrel::server {

// A one-shot stop signal shared by the Server and whoever waits for its end.
// Signalled once, when the accept stream ends; it stays signalled.
class StopNotifier {
 public:
  explicit StopNotifier(const actor::Executor& executor) : timer_(executor) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  void signal() {
    signalled_ = true;
    timer_.cancel();
  }
  [[nodiscard]] bool signalled() const noexcept { return signalled_; }

  // Resumes once signalled (at once when it already is). Yields false when
  // the wait was cancelled before the signal came.
  actor::awaitable<bool> wait();

 private:
  boost::asio::steady_timer timer_;  // never expires; cancelled by signal()
  bool signalled_ = false;
};

// Asks for the stop signal; the caller waits on it for the accept stream to end.
struct WaitForStop {
  using Reply = std::shared_ptr<StopNotifier>;
};

// A connected client, queued by the accept stream to the Server itself.
struct InitConnection {
  platform::LocalSocket socket;
};

// The accept stream has ended.
struct AcceptStreamEnded {};

class Server {
 public:
  Server(platform::LocalListener listener, std::shared_ptr<StopNotifier> stop)
      : listener_(std::move(listener)), stop_(std::move(stop)) {}

  // Takes the listener and attaches the accept stream.
  void started(actor::Context<Server>& ctx);

  std::shared_ptr<StopNotifier> handle(WaitForStop message, actor::Context<Server>& ctx);
  // Starts the client's handshake as a task of its own and returns at once.
  void handle(InitConnection message, actor::Context<Server>& ctx);
  // Signals the stop, stops the actor and writes the finished line.
  void handle(AcceptStreamEnded message, actor::Context<Server>& ctx);

 private:
  std::optional<platform::LocalListener> listener_;  // until started
  std::shared_ptr<StopNotifier> stop_;
};

// Forms the endpoint's name from `prefix` and binds it exclusively. Errors:
// Pipe when the name cannot be formed, IO when the endpoint cannot be created
// (for example another service of the same user holds it).
[[nodiscard]] std::expected<std::pair<platform::LocalListener, std::shared_ptr<StopNotifier>>,
                            MainError>
create_listener(const actor::Executor& executor, std::string_view prefix);

// Creates the endpoint, runs the Server and completes once its accept stream
// has ended; Pipe, IO or MailboxIO on failure.
[[nodiscard]] actor::awaitable<std::expected<void, MainError>> run_server(std::string_view prefix);

}  // namespace qx::ostrel::server
