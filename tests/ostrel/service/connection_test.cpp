// The Connection and its Writer over a socket pair on one io_context:
// notifications, the end of the packet stream, failed writes.
#include "connection/v1/connection.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "actor/fatal.h"
#include "patience.h"
#include "platform/local_socket.h"
#include "stderr_capture.h"
#include "writer.h"

namespace qx::ostrel::connection::v1 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ostrel::test_support::capture_stderr;
using ostrel::test_support::capture_stderr_watched;

using qx::test::kPatience;

// A Connection on one end of a socket pair; the test plays the client on the other.
struct Fixture {
  asio::io_context context;
  platform::LocalSocket client{context};

  // `send_buffer`: the service side's send buffer size, when it matters.
  actor::Addr<Connection> start(int send_buffer = 0) {
    platform::LocalSocket server(context);
    asio::local::connect_pair(client, server);
    if (send_buffer > 0) server.set_option(asio::socket_base::send_buffer_size(send_buffer));
    auto [read_half, write_half] = platform::split_halves(std::move(server));
    client.non_blocking(true);
    return start_connection_actor(std::move(read_half), std::move(write_half));
  }

  // Runs the context until `done` holds or `limit` has passed.
  template <class Predicate>
  bool run_until(Predicate done, std::chrono::milliseconds limit = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      context.run_for(2ms);
      context.restart();
    }
    return done();
  }

  // Everything the client can read within a short time.
  std::string drain() {
    std::string all;
    (void)run_until([&] {
      char buffer[4096];
      boost::system::error_code ec;
      std::size_t n = client.read_some(asio::buffer(buffer), ec);
      all.append(buffer, n);
      return ec && ec != asio::error::would_block;
    });
    return all;
  }
};

qx::data::MediaReferenceStatus pending(const std::string& uuid) {
  qx::data::MediaReferenceStatus status;
  status.set_uuid(uuid);
  status.mutable_pending();
  return status;
}

std::string packet_of(const std::string& body) {
  std::string header(8, '\0');
  header[0] = static_cast<char>(body.size());
  return header + body;
}

TEST(Connection, ForwardsNotificationsAsWholePacketsInOrder) {
  Fixture f;
  auto connection = f.start();
  const std::string first = "00000000-0000-4000-8000-000000000001";
  const std::string second = "00000000-0000-4000-8000-000000000002";
  auto endpoint = connection.recipient<qx::data::MediaReferenceStatus>();
  ASSERT_TRUE(endpoint.do_send(pending(first)).has_value());
  ASSERT_TRUE(endpoint.do_send(pending(second)).has_value());

  std::string received;
  ASSERT_TRUE(f.run_until([&] {
    char buffer[256];
    boost::system::error_code ec;
    received.append(buffer, f.client.read_some(asio::buffer(buffer), ec));
    return received.size() >= 2 * (8 + 44);
  }));
  // A pending notification: 12 2a 0a 28 0a 24 <uuid> 22 00.
  auto notification = [](const std::string& uuid) {
    return std::string("\x12\x2a\x0a\x28\x0a\x24", 6) + uuid + std::string("\x22\x00", 2);
  };
  EXPECT_EQ(received, packet_of(notification(first)) + packet_of(notification(second)));
}

// The uuids of the notifications in `received`, a run of whole packets.
std::vector<std::string> notified_uuids(const std::string& received) {
  std::vector<std::string> uuids;
  std::size_t at = 0;
  while (received.size() - at >= 8) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<std::uint8_t>(received[at + i]);
    if (received.size() - at - 8 < length) break;
    qx::data::ServerMessage message;
    EXPECT_TRUE(message.ParseFromString(received.substr(at + 8, length)));
    uuids.push_back(message.notification().reference().uuid());
    at += 8 + length;
  }
  EXPECT_EQ(at, received.size()) << "a packet was cut off";
  return uuids;
}

TEST(Connection, AClientThatReadsLateGetsEveryNotificationInOrder) {
  Fixture f;
  auto connection = f.start(4096);
  auto endpoint = connection.recipient<qx::data::MediaReferenceStatus>();
  // One write far larger than the socket buffers, then many small ones that
  // queue behind it while the client reads nothing.
  std::vector<std::string> sent{std::string(300000, 'u')};
  for (int i = 0; i < 600; ++i) sent.push_back(fmt::format("00000000-0000-4000-8000-{:012}", i));
  for (const auto& uuid : sent) ASSERT_TRUE(endpoint.do_send(pending(uuid)).has_value());
  f.context.run_for(100ms);

  std::size_t expected_bytes = 0;
  for (const auto& uuid : sent) {
    qx::data::ServerMessage message;
    *message.mutable_notification()->mutable_reference() = pending(uuid);
    expected_bytes += 8 + message.ByteSizeLong();
  }
  std::string received;
  ASSERT_TRUE(f.run_until(
      [&] {
        char buffer[65536];
        boost::system::error_code ec;
        received.append(buffer, f.client.read_some(asio::buffer(buffer), ec));
        return received.size() >= expected_bytes;
      },
      20s));
  const auto uuids = notified_uuids(received);
  ASSERT_EQ(uuids.size(), sent.size());
  EXPECT_TRUE(uuids == sent) << "notifications arrived out of order";
}

TEST(Connection, StopsAndClosesTheClientWhenItsStreamEnds) {
  Fixture f;
  auto weak = f.start().downgrade();
  // A length above the limit ends the stream before any packet is handled.
  std::uint8_t header[8] = {0x01, 0x00, 0x10, 0, 0, 0, 0, 0};
  f.client.write_some(asio::buffer(header));
  EXPECT_TRUE(f.run_until([&] { return !weak.upgrade().has_value(); }));
  // The Writer has gone too: the client reads the end of the stream.
  std::uint8_t byte;
  boost::system::error_code ec;
  EXPECT_TRUE(f.run_until([&] {
    f.client.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof;
  })) << ec.message();
}

TEST(Connection, ANotificationToAClientThatLeftIsLoggedAndDropped) {
  Fixture f;
  auto connection = f.start();
  // The client stops reading, so every write to it fails.
  f.client.shutdown(asio::socket_base::shutdown_receive);
  std::string log = capture_stderr_watched([&](const auto& so_far) {
    ASSERT_TRUE(connection.recipient<qx::data::MediaReferenceStatus>()
                    .do_send(pending("00000000-0000-4000-8000-000000000001"))
                    .has_value());
    (void)f.run_until([&] { return so_far().contains("Error sending notification"); });
  });
  EXPECT_NE(log.find("ostrel::connection::v1::connection: ERROR "), std::string::npos) << log;
  EXPECT_NE(log.find("Error sending notification: I/O error: Broken pipe"), std::string::npos)
      << log;
  EXPECT_TRUE(connection.connected()) << "the Connection keeps running";
}

TEST(Connection, ReadsNothingWhileAnAnswerIsPending) {
  Fixture f;
  // A notification far larger than the socket buffers keeps the Writer busy
  // until the client reads. The address is dropped at once, so the
  // Connection ends with its stream.
  ASSERT_TRUE(f.start(4096)
                  .recipient<qx::data::MediaReferenceStatus>()
                  .do_send(pending(std::string(200000, 'u')))
                  .has_value());
  f.context.run_for(20ms);
  // A request, then a length above the limit that would end the stream if read.
  qx::data::ClientMessage request;
  request.mutable_payload()->mutable_header()->set_id("r");
  std::string bytes =
      packet_of(request.SerializeAsString()) + std::string("\x01\x00\x10\0\0\0\0\0", 8);
  asio::write(f.client, asio::buffer(bytes));

  std::string log = capture_stderr([&] { f.context.run_for(50ms); });
  EXPECT_EQ(log.find("Connection closed"), std::string::npos)
      << "nothing may be read while the request's answer waits: " << log;

  std::string received;
  log = capture_stderr([&] { received = f.drain(); });
  EXPECT_NE(log.find("Connection closed: Size is suspiciously big"), std::string::npos) << log;
  const std::string answer("\x0a\x1c\x0a\x03\x0a\x01\x72\x1a\x15\x08\xf4\x03\x12\x10", 14);
  EXPECT_TRUE(received.ends_with(answer + "Request is empty")) << received.size();
}

// Five writes to a client that has gone give five error answers: a failed
// write leaves the Writer running, and no later write waits for good.
TEST(Writer, EveryWriteToAClientThatHasGoneIsAnsweredWithItsError) {
  const struct {
    const char* name;
    void (*vanish)(platform::LocalSocket&);
  } cases[] = {
      {"client stopped receiving",
       [](platform::LocalSocket& c) { c.shutdown(asio::socket_base::shutdown_receive); }},
      {"client closed", [](platform::LocalSocket& c) { c.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    platform::LocalSocket client(context), server(context);
    asio::local::connect_pair(client, server);
    c.vanish(client);
    auto writer = writer::start_writer(context.get_executor(),
                                       platform::split_halves(std::move(server)).second);

    std::vector<std::expected<void, ConnectionError>> outcomes;
    asio::co_spawn(
        context,
        [&]() -> actor::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            std::vector<std::uint8_t> bytes{1, 2, 3};
            outcomes.push_back(co_await writer::write_bytes(writer, std::move(bytes)));
          }
        },
        actor::TerminateOnException{"test"});
    // Bounded: a write that waits for good must fail the test, not hang it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (outcomes.size() < 5 && std::chrono::steady_clock::now() < deadline) {
      context.run_for(2ms);
      context.restart();
    }
    ASSERT_EQ(outcomes.size(), 5u) << "a write never completed";
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().kind, ConnectionErrorKind::Io) << outcome.error().diagnostic();
      EXPECT_EQ(outcome.error().text(), "I/O error: Broken pipe");
    }
  }
}

}  // namespace
}  // namespace qx::ostrel::connection::v1
