#include "media_common/pipes/packet.h"

#include <gtest/gtest.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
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

}  // namespace
}  // namespace qx::pipes
