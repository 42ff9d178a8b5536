// Round trips per second through the service's socket server (handshake,
// Connection, Writer, first-request answers) over one connection and over 32
// at once, measured beside a bare echo server on the same kind of socket:
// the echo reads a packet and writes it back. Prints both and their ratio.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "actor/fatal.h"
#include "media_common/pipe_name.h"
#include "media_common/pipes/packet.h"
#include "platform/local_socket.h"
#include "platform/signals.h"
#include "qx_data.pb.h"
#include "server.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The length of each measure. Each row of the report runs two of them, one against the service and
// one against the echo.
constexpr auto kRunTime = std::chrono::seconds(2);

// --- the bare echo server -------------------------------------------------

asio::awaitable<void> echo_session(qx::platform::LocalSocket socket) {
  // Answers each packet with its own bytes and ends the session at the first failed read or write,
  // for example when the client closes.
  for (;;) {
    auto body = co_await qx::pipes::read_packet(socket);
    if (!body) co_return;
    auto sent = co_await qx::pipes::write_packet(socket, std::span<const std::uint8_t>(*body));
    if (!sent) co_return;
  }
}

asio::awaitable<void> echo_server(qx::platform::LocalListener listener) {
  for (;;) {
    auto socket = co_await listener.accept();
    if (!socket) co_return;
    // Each accepted socket gets its own coroutine on the same executor, so all sessions run
    // together on the single echo thread.
    asio::co_spawn(co_await asio::this_coro::executor, echo_session(std::move(*socket)),
                   qx::actor::TerminateOnException{"echo session"});
  }
}

// --- a blocking client -----------------------------------------------------

int connect_to(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  // The length covers only the name's bytes after the family field, with no terminating NUL. A
  // failed connect ends the whole program.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    // A return of 0 means the peer closed the socket, which counts as a failure.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string request_packet() {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id("bench");
  message.mutable_payload()->mutable_ping()->set_id(1);
  std::string body = message.SerializeAsString();
  // Only byte 0 of the 8-byte length is set. The little-endian length is therefore right only
  // while the body is shorter than 256 bytes, which this small ping is.
  std::string packet(8, '\0');
  packet[0] = static_cast<char>(body.size());
  return packet + body;
}

// One request, one answer, repeated until `stop`; yields the round trips.
long run_connection(const std::string& name, bool handshake, const std::atomic<bool>& stop) {
  int fd = connect_to(name);
  if (handshake) {
    char answer[8];
    // The service needs this fixed 8-byte greeting first. Its 8-byte answer is read and discarded,
    // and the echo server is given none.
    if (!write_all(fd, "kzver\x01\x00\x00", 8) || !read_exact(fd, answer, 8)) std::exit(1);
  }
  const std::string request = request_packet();
  std::vector<char> body(4096);
  long trips = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    char header[8];
    // Only one request is ever in flight per connection, so the count measures latency-bound round
    // trips, not pipelined throughput.
    if (!write_all(fd, request.data(), request.size()) || !read_exact(fd, header, 8)) break;
    std::uint64_t length = 0;
    std::memcpy(&length, header, 8);
    // An answer longer than the 4096-byte buffer ends this connection's loop instead of
    // overrunning the buffer.
    if (length > body.size() || !read_exact(fd, body.data(), length)) break;
    ++trips;
  }
  ::close(fd);
  return trips;
}

// Round trips per second over `connections` connections at once.
double measure(const std::string& name, bool handshake, int connections) {
  std::atomic<bool> stop{false};
  std::vector<long> trips(connections, 0);
  std::vector<std::thread> clients;
  auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    // Each thread writes only its own slot of trips, and join makes those counts visible, so no
    // other synchronization is needed.
    clients.emplace_back([&, i] { trips[i] = run_connection(name, handshake, stop); });
  }
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& client : clients) client.join();
  // The elapsed time is taken after the joins, so it includes connecting and the last trip still
  // in flight.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long total = 0;
  for (long t : trips) total += t;
  return static_cast<double>(total) / seconds;
}

}  // namespace

int main() {
  // Keeps a write to a socket the peer has closed from killing the process.
  qx::platform::ignore_broken_pipe();
  // The service logs every connection and every refused first request; its
  // lines are part of its cost, but not part of the report.
  int null_fd = ::open("/dev/null", O_WRONLY);
  // The real standard error is kept so it can be restored for the bind error message and at exit.
  int saved_stderr = ::dup(STDERR_FILENO);
  ::dup2(null_fd, STDERR_FILENO);

  asio::io_context service_context(1);
  asio::co_spawn(service_context, qx::ostrel::server::run_server("qx_kz_bench"),
                 qx::actor::TerminateOnException{"bench service"});
  std::thread service_thread([&] { service_context.run(); });

  asio::io_context echo_context(1);
  auto echo_name = *qx::pipe_name("qx_kz_bench_echo");
  auto listener = qx::platform::LocalListener::bind(echo_context.get_executor(), echo_name);
  if (!listener) {
    ::dup2(saved_stderr, STDERR_FILENO);
    std::fprintf(stderr, "cannot bind the echo socket: %s\n", listener.error().message().c_str());
    return 1;
  }
  asio::co_spawn(echo_context, echo_server(std::move(*listener)),
                 qx::actor::TerminateOnException{"echo server"});
  std::thread echo_thread([&] { echo_context.run(); });

  // No readiness signal is shown, so this pause gives both servers time to start listening before
  // the first client connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string service_name = *qx::pipe_name("qx_kz_bench");

  std::printf("%-16s %16s %16s %8s\n", "connections", "service rt/s", "echo rt/s", "ratio");
  for (int connections : {1, 32}) {
    double service = measure(service_name, true, connections);
    double echo = measure(echo_name, false, connections);
    // The ratio is echo over service. For example, 50000 echo round trips and 20000 service round
    // trips per second print 2.50x, the factor by which the service is slower.
    std::printf("%-16d %16.0f %16.0f %7.2fx\n", connections, service, echo, echo / service);
    std::fflush(stdout);
  }

  // Stopping both contexts makes their run calls return, so the threads can be joined.
  service_context.stop();
  echo_context.stop();
  service_thread.join();
  echo_thread.join();
  ::dup2(saved_stderr, STDERR_FILENO);
  return 0;
}
