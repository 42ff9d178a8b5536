// Local stream sockets in the abstract namespace: the service's client
// endpoint. A name is a NUL byte followed by the socket's text; nothing is
// created on disk, and the name vanishes with the process that bound it.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qx::platform {

using LocalSocket = boost::asio::local::stream_protocol::socket;

// Who is on the other end of a connected local socket.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A listening socket bound to one abstract name.
class LocalListener {
 public:
  // Binds `name` and listens. The bind is exclusive: while another process
  // holds the name it fails with "Address already in use" (EADDRINUSE).
  [[nodiscard]] static std::expected<LocalListener, boost::system::error_code> bind(
      const boost::asio::any_io_executor& executor, std::string_view name);

  // Waits for the next client and yields its connected socket, or the error
  // of the accept. The socket is not inheritable by child processes.
  [[nodiscard]] boost::asio::awaitable<std::expected<LocalSocket, boost::system::error_code>>
  accept();

  // The name as bound, leading NUL included.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

 private:
  LocalListener(boost::asio::local::stream_protocol::acceptor acceptor, std::string name)
      : acceptor_(std::move(acceptor)), name_(std::move(name)) {}

  boost::asio::local::stream_protocol::acceptor acceptor_;
  std::string name_;
};

// The credentials the kernel recorded for the peer at connect time.
[[nodiscard]] std::expected<PeerCredentials, boost::system::error_code> peer_credentials(
    LocalSocket& socket);

// True when the peer may be served: it runs as this process's effective
// user, or as root. Abstract sockets carry no file permissions, so this check
// is what keeps other users out.
[[nodiscard]] bool peer_is_trusted(const PeerCredentials& peer) noexcept;

// True for an accept failure that passes: the process or the system is out
// of descriptors or memory, a client left before it was taken, or a signal
// came. Accepting may go on after it; any other failure is the listener's own.
[[nodiscard]] bool accept_failure_passes(const boost::system::error_code& error) noexcept;

// One side of a connected socket: its reader or its writer. Both halves share
// the one socket (and descriptor), since a socket allows one read and one
// write in flight at a time; each half uses only its own direction.
using SocketHalf = std::shared_ptr<LocalSocket>;

// Splits a connected socket into a read half and a write half that can be
// used and released independently. The connection closes when both halves
// are gone.
[[nodiscard]] std::pair<SocketHalf, SocketHalf> split_halves(LocalSocket socket);

// A readable form of an abstract name: "@" in place of the leading NUL.
[[nodiscard]] std::string display_name(std::string_view name);

}  // namespace qx::platform
