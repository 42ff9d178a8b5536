/*
 * Wraps local stream sockets on Boost.Asio. It binds and listens on a named endpoint, accepts
 * connections as a coroutine, reads the peer's credentials, sorts accept failures and splits one
 * connection into two halves. Every descriptor it opens or accepts gets close-on-exec before it is
 * handed to the caller.
 */
#include "platform/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx::platform {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Protocol = asio::local::stream_protocol;

error_code last_system_error() {
  return error_code(errno, boost::system::system_category());
}

// Asio opens and accepts without close-on-exec; set it so that a worker
// process started later never inherits the endpoint or a client connection.
error_code set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return last_system_error();
  return {};
}

}  // namespace

std::expected<LocalListener, error_code> LocalListener::bind(const asio::any_io_executor& executor,
                                                             std::string_view name) {
  Protocol::acceptor acceptor(executor);
  error_code ec;
  // No SO_REUSEADDR: a second bind of a name in use must fail.
  acceptor.open(Protocol(), ec);
  // Set right after open, so the endpoint is never bound or listening without the flag.
  if (!ec) ec = set_close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.bind(Protocol::endpoint(name), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return LocalListener(std::move(acceptor), std::string(name));
}

asio::awaitable<std::expected<LocalSocket, error_code>> LocalListener::accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
  if (!ec) ec = set_close_on_exec(socket.native_handle());
  if (ec) co_return std::unexpected(ec);
  co_return std::move(socket);
}

std::expected<PeerCredentials, error_code> peer_credentials(LocalSocket& socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // SO_PEERCRED reports the pid, uid and gid the peer had when it connected, as recorded by the
  // kernel.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::unexpected(last_system_error());
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool peer_is_trusted(const PeerCredentials& peer) noexcept {
  // Passes a peer running as this process's effective user, or as root.
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// True only for these system errors: shortage of descriptors, buffers or memory, an aborted or
// faulty incoming connection, or an interrupted call. Any other value, or any error from another
// category, gives false.
bool accept_failure_passes(const error_code& error) noexcept {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
      return true;
    default:
      return false;
  }
}

std::pair<SocketHalf, SocketHalf> split_halves(LocalSocket socket) {
  // Both halves are built from the same shared socket object.
  auto shared = std::make_shared<LocalSocket>(std::move(socket));
  return {shared, shared};
}

std::string display_name(std::string_view name) {
  std::string shown(name);
  // A leading NUL marks a Linux abstract socket name and cannot be printed, so it is shown as '@';
  // for example, "\0name" becomes "@name".
  if (!shown.empty() && shown.front() == '\0') shown.front() = '@';
  return shown;
}

}  // namespace qx::platform
