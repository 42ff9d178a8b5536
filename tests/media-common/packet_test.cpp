#include "media_common/pipes/packet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "scripted_stream.h"

namespace qx::pipes {
namespace {

using qx::testing::framed;
using qx::testing::run;
using qx::testing::ScriptedStream;
using Bytes = std::vector<std::uint8_t>;

struct ReadCase {
  std::string name;
  Bytes input;
  std::size_t chunk;
  // Expected: the body, or the error kind with its text.
  std::optional<Bytes> body;
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  int reads = -1;  // expected number of reads, when it matters
};

ReadCase body_case(std::string name, Bytes input, std::size_t chunk, Bytes body, int reads = -1) {
  return {std::move(name), std::move(input), chunk, std::move(body), IoErrorKind::Other, "", reads};
}

ReadCase error_case(std::string name, Bytes input, std::size_t chunk, IoErrorKind kind,
                    std::string text, int reads = -1) {
  return {std::move(name), std::move(input), chunk, std::nullopt, kind, std::move(text), reads};
}

std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> cases = {
      body_case("one byte per read", framed(3, {'a', 'b', 'c'}), 1, Bytes{'a', 'b', 'c'}),
      body_case("empty body makes no body read", framed(0), 1, Bytes{}, 8),
      body_case("body at the limit", framed(MAX_PACKET_SIZE, Bytes(MAX_PACKET_SIZE, 7)), 65536,
                Bytes(MAX_PACKET_SIZE, 7)),
      error_case("one byte above the limit", framed(MAX_PACKET_SIZE + 1, Bytes(16, 1)), 1,
                 IoErrorKind::InvalidData,
                 "Size is suspiciously big: 1048577. Limit is 1048576 bytes", 8),
      error_case("largest length", framed(UINT64_MAX), 8, IoErrorKind::InvalidData,
                 "Size is suspiciously big: 18446744073709551615. Limit is 1048576 bytes", 1),
      error_case("end inside the body", framed(5, {'a', 'b'}), 1, IoErrorKind::UnexpectedEof,
                 "early eof"),
  };
  for (std::size_t n = 0; n < 8; ++n) {
    Bytes partial = framed(1, {'x'});
    partial.resize(n);
    cases.push_back(error_case("end after " + std::to_string(n) + " header bytes", partial, 1,
                               IoErrorKind::UnexpectedEof, "unexpected end of file"));
  }
  return cases;
}

TEST(ReadPacket, Cases) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    ScriptedStream stream(io);
    stream.input = c.input;
    stream.read_chunk = c.chunk;
    const auto result = run(io, read_packet(stream));
    if (c.body) {
      ASSERT_TRUE(result.has_value()) << result.error().diagnostic();
      EXPECT_EQ(*result, *c.body);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, c.kind);
      EXPECT_EQ(result.error().text(), c.text);
    }
    if (c.reads >= 0) {
      EXPECT_EQ(stream.reads, c.reads);
    }
  }
}

TEST(ReadPacket, StreamErrorIsPassedUp) {
  boost::asio::io_context io;
  ScriptedStream stream(io);
  stream.input = {1, 0, 0};
  stream.end_error = boost::asio::error::connection_reset;
  const auto result = run(io, read_packet(stream));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::Other);
  EXPECT_EQ(result.error().code, boost::asio::error::connection_reset);
  EXPECT_EQ(result.error().text(), result.error().code.message());
}

TEST(WritePacket, WritesHeaderAndBodyThroughPartialWrites) {
  struct Case {
    std::string name;
    Bytes body;
    std::size_t chunk;
  };
  const std::vector<Case> cases = {
      {"empty body", {}, 100},
      {"one byte per write", {'h', 'i'}, 1},
      {"above the read limit", Bytes(MAX_PACKET_SIZE + 1, 9), 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    ScriptedStream stream(io);
    stream.write_chunk = c.chunk;
    const auto result = run(io, write_packet(stream, c.body));
    ASSERT_TRUE(result.has_value()) << result.error().diagnostic();
    EXPECT_EQ(stream.output, framed(c.body.size(), c.body));
  }
}

TEST(WritePacket, FailsWhenAWriteAcceptsNothingOrFails) {
  for (std::size_t capacity : {0, 5, 8, 10}) {
    SCOPED_TRACE(capacity);
    boost::asio::io_context io;
    ScriptedStream stream(io);
    stream.write_capacity = capacity;
    const auto zero = run(io, write_packet(stream, Bytes(20, 1)));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().kind, IoErrorKind::WriteZero);
    EXPECT_EQ(zero.error().text(), "write zero");
  }
  boost::asio::io_context io;
  ScriptedStream stream(io);
  stream.write_capacity = 0;
  stream.write_error = boost::asio::error::broken_pipe;
  const auto broken = run(io, write_packet(stream, Bytes{1}));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, boost::asio::error::broken_pipe);
}

// Over a real socket pair: packets written back to back come out in order,
// a body larger than the socket buffer included, and closing the writer is
// seen as the end of the stream.
TEST(Packets, RoundTripOverSocketPair) {
  using boost::asio::local::stream_protocol;
  boost::asio::io_context io;
  stream_protocol::socket writer(io), reader(io);
  boost::asio::local::connect_pair(writer, reader);
  const std::vector<Bytes> bodies = {Bytes{'o', 'n', 'e'}, Bytes{}, Bytes(MAX_PACKET_SIZE, 0x5a),
                                     Bytes{'x'}};

  auto write_all = [&]() -> boost::asio::awaitable<bool> {
    for (const auto& body : bodies) {
      if (!co_await write_packet(writer, body)) co_return false;
    }
    writer.close();
    co_return true;
  };
  auto read_all = [&]() -> boost::asio::awaitable<std::vector<Bytes>> {
    std::vector<Bytes> received;
    for (;;) {
      auto body = co_await read_packet(reader);
      if (!body) {
        EXPECT_EQ(body.error().text(), "unexpected end of file");
        co_return received;
      }
      received.push_back(std::move(*body));
    }
  };
  auto wrote = boost::asio::co_spawn(io, write_all(), boost::asio::use_future);
  auto read = boost::asio::co_spawn(io, read_all(), boost::asio::use_future);
  io.run();
  EXPECT_TRUE(wrote.get());
  EXPECT_EQ(read.get(), bodies);
}

// Real descriptors take the path that writes without the reactor; the
// scripted stream of the cases above takes the plain asynchronous one.
static_assert(detail::ReadinessStream<boost::asio::local::stream_protocol::socket>);
static_assert(detail::ReadinessStream<boost::asio::posix::stream_descriptor>);
static_assert(!detail::ReadinessStream<ScriptedStream>);

using Outcomes = std::vector<std::expected<void, IoError>>;

// Five packets to `writer`; `vanish` runs first, or while the first (larger
// than any buffer) waits for room.
template <class Writer>
boost::asio::awaitable<void> write_five(Writer& writer, std::function<void()> vanish,
                                        bool vanish_mid_write, Outcomes& outcomes) {
  if (vanish_mid_write) {
    boost::asio::steady_timer timer(writer.get_executor(), std::chrono::milliseconds(20));
    timer.async_wait([&](boost::system::error_code ec) {
      if (!ec) vanish();
    });
    const Bytes large(8 * MAX_PACKET_SIZE, 1);
    outcomes.push_back(co_await write_packet(writer, large));
  } else {
    vanish();
  }
  // Named: g++ 12 cannot copy an initializer list's array into a coroutine frame.
  const Bytes small(3, 1);
  while (outcomes.size() < 5) outcomes.push_back(co_await write_packet(writer, small));
}

// Every write to a peer that has gone fails with the stream's error, however
// many fail in a row: none may wait for a readiness the reactor never reports.
template <class Writer>
void expect_every_write_to_a_vanished_peer_fails(boost::asio::io_context& io, Writer& writer,
                                                 std::function<void()> vanish,
                                                 bool vanish_mid_write) {
  Outcomes outcomes;
  boost::asio::co_spawn(io, write_five(writer, std::move(vanish), vanish_mid_write, outcomes),
                        [](std::exception_ptr e) { EXPECT_FALSE(e); });
  // Bounded: a write that waits for good must fail the test, not hang it.
  io.run_for(std::chrono::seconds(5));
  ASSERT_EQ(outcomes.size(), 5u) << "a write to a vanished peer never completed";
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, IoErrorKind::Other) << outcome.error().diagnostic();
    EXPECT_TRUE(outcome.error().code == boost::asio::error::broken_pipe ||
                outcome.error().code == boost::asio::error::connection_reset)
        << outcome.error().diagnostic();
  }
}

// Over the stream types the programs write to: a socket (client connections)
// and a pipe (the worker's standard streams), with the peer gone before the
// writes or while one waits for room. (A peer that only stops receiving
// while a write waits is still there: that write waits, as for any client
// that stops reading.)
TEST(WritePacket, EveryWriteToAVanishedPeerFails) {
  // Writes to a reader that is gone fail with EPIPE, as in both programs.
  std::signal(SIGPIPE, SIG_IGN);
  using boost::asio::local::stream_protocol;
  for (bool mid_write : {false, true}) {
    SCOPED_TRACE(mid_write ? "peer goes while a write waits" : "peer gone before the writes");
    {
      SCOPED_TRACE("socket, peer closed");
      boost::asio::io_context io;
      stream_protocol::socket writer(io), peer(io);
      boost::asio::local::connect_pair(writer, peer);
      expect_every_write_to_a_vanished_peer_fails(
          io, writer, [&] { peer.close(); }, mid_write);
    }
    {
      SCOPED_TRACE("pipe, reader closed");
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      boost::asio::io_context io;
      boost::asio::posix::stream_descriptor writer(io, ends[1]);
      expect_every_write_to_a_vanished_peer_fails(
          io, writer, [&] { ::close(ends[0]); }, mid_write);
    }
  }
  SCOPED_TRACE("socket, peer stopped receiving");
  boost::asio::io_context io;
  stream_protocol::socket writer(io), peer(io);
  boost::asio::local::connect_pair(writer, peer);
  expect_every_write_to_a_vanished_peer_fails(
      io, writer, [&] { peer.shutdown(stream_protocol::socket::shutdown_receive); }, false);
}

}  // namespace
}  // namespace qx::pipes
