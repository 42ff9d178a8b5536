/*
 * Binds the per-user local socket, starts the Server actor and waits on a shared StopNotifier.
 * Server::started spawns the accept loop as a coroutine of the actor's context. The loop pushes
 * each admitted socket to the Server's own queue as InitConnection, whose handler spawns a version
 * handshake. The loop ends with an AcceptStreamEnded; the Server's handler for it signals the
 * notifier that run_server waits on.
 */
#include "server.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <utility>

#include "actor/fatal.h"
#include "actor/retry_pause.h"
#include "actor/start.h"
#include "handshake.h"
#include "logging/log.h"
#include "media_common/pipe_name.h"
#include "platform/output.h"

namespace qx::ostrel::server {
namespace {

constexpr std::string_view kTarget = "ostrel::server";
constexpr std::string_view kFinishedLine = "!@!!!finished!!@1\n";
// Accepts in one turn before the handshakes and other actors get theirs.
constexpr int kAcceptsPerTurn = 16;

// Only the service's own user (and root) may talk to it; anyone else is
// closed at once.
bool admit(platform::LocalSocket& socket) {
  auto peer = platform::peer_credentials(socket);
  if (!peer) {
    QX_LOG_ERROR(kTarget, "Refused a client whose credentials cannot be read: {}",
                 peer.error().message());
    return false;
  }
  if (!platform::peer_is_trusted(*peer)) {
    QX_LOG_ERROR(kTarget, "Refused a client of another user (uid {}, pid {})", peer->uid,
                 peer->pid);
    return false;
  }
  return true;
}

actor::awaitable<AcceptStreamEnded> accept_connections(platform::LocalListener listener,
                                                       actor::SelfQueue<Server> server) {
  QX_LOG_INFO(kTarget, "!!!!!Started listening!!!!!");
  // While accepting fails for a condition that passes, clients wait in the
  // listen backlog.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  // Tracks a run of failures: failed() records one and yields the pause before the next try,
  // succeeded() closes the run and yields how many failed, and failing() tells whether a run is
  // open.
  actor::RetryPause retry;
  int in_a_row = 0;
  for (;;) {
    auto socket = co_await listener.accept();
    if (!socket) {
      // The text is made only for a line that is written: a run of failures
      // that pass logs just its first.
      const auto text = [&] { return pipes::IoError::from_code(socket.error()).text(); };
      // A failure that does not pass ends the loop, and with it the server.
      if (!platform::accept_failure_passes(socket.error())) {
        QX_LOG_ERROR(kTarget, "Server received error: {}. Stopping.", text());
        co_return AcceptStreamEnded{};
      }
      if (!retry.failing()) {
        QX_LOG_ERROR(kTarget, "Server received error: {}. Accepting goes on.", text());
      }
      pause.expires_after(retry.failed());
      co_await pause.async_wait(actor::as_result);
      continue;
    }
    // After three failed accepts and then a success, succeeded() yields 3 and one info line is
    // written; with no earlier failure it yields 0 and nothing is logged.
    if (const int failed = retry.succeeded(); failed > 0) {
      QX_LOG_INFO(kTarget, "Accepting works again after {} failed tries", failed);
    }
    // A socket that admit refuses is dropped and accepting goes on; only a push the Server's queue
    // refuses ends the loop.
    if (admit(*socket) && !server.push(InitConnection{std::move(*socket)})) {
      co_return AcceptStreamEnded{};
    }
    // The count covers every accepted socket, admitted or not. With 16, the 16th accept in a row
    // resets it to 0 and yields the executor once.
    if (++in_a_row == kAcceptsPerTurn) {
      in_a_row = 0;
      // Posting to the coroutine's own executor and awaiting it resumes the loop only after
      // handlers that were already queued have run.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, actor::use_awaitable);
    }
  }
}

}  // namespace

actor::awaitable<bool> StopNotifier::wait() {
  // The flag is checked first: signal() cancels only waits already pending, so a wait started
  // after it on the never-expiring timer would not complete.
  if (!signalled_) co_await timer_.async_wait(actor::as_result);
  // A wait cancelled by anything but signal() resumes with the flag still false.
  co_return signalled_;
}

void Server::started(actor::Context<Server>& ctx) {
  // started finds the listener only once; after the reset below a second call would find it empty.
  if (!listener_) actor::fatal("Server started without its listener");
  auto listener = std::move(*listener_);
  listener_.reset();
  QX_LOG_INFO(kTarget, "Server started");
  ctx.spawn(accept_connections(std::move(listener), ctx.self_queue()));
}

std::shared_ptr<StopNotifier> Server::handle(WaitForStop, actor::Context<Server>&) {
  return stop_;
}

void Server::handle(InitConnection message, actor::Context<Server>& ctx) {
  QX_LOG_DEBUG(kTarget, "InitConnection");
  // The handshake runs as its own task on the same executor and is not awaited, so the Server
  // takes its next message at once.
  boost::asio::co_spawn(ctx.executor(), exchange_versions(std::move(message.socket)),
                        actor::TerminateOnException{"version handshake"});
}

void Server::handle(AcceptStreamEnded, actor::Context<Server>& ctx) {
  // The notifier stays signalled, so a wait begun after this point returns at once.
  stop_->signal();
  ctx.stop();
  // Written directly, not as a log line.
  platform::write_all(STDOUT_FILENO, kFinishedLine);
}

std::expected<std::pair<platform::LocalListener, std::shared_ptr<StopNotifier>>, MainError>
create_listener(const actor::Executor& executor, std::string_view prefix) {
  auto name = qx::pipe_name(prefix);
  if (!name) return std::unexpected(MainError::pipe(std::move(name.error())));
  auto listener = platform::LocalListener::bind(executor, *name);
  if (!listener)
    return std::unexpected(MainError::io_error(pipes::IoError::from_code(listener.error())));
  QX_LOG_INFO(kTarget, "Server running at {}", platform::display_name(listener->name()));
  // The notifier's timer is made on the executor the listener is bound to.
  return std::pair(std::move(*listener), std::make_shared<StopNotifier>(executor));
}

actor::awaitable<std::expected<void, MainError>> run_server(std::string_view prefix) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto created = create_listener(executor, prefix);
  if (!created) co_return std::unexpected(std::move(created.error()));
  auto server = actor::start(executor, Server(std::move(created->first), created->second));
  WaitForStop request;
  // The reply is the shared notifier also held by the Server; a mailbox failure becomes MailboxIO.
  auto stop = co_await server.send(request);
  if (!stop) co_return std::unexpected(MainError::mailbox_io(stop.error()));
  // The flag wait yields is not checked: the server counts as ended once the wait resumes.
  co_await (*stop)->wait();
  co_return std::expected<void, MainError>{};
}

}  // namespace qx::ostrel::server
