// A connection before its first successful Start, over the real socket: the
// first-request error answers byte for byte, packets that are not served,
// the packet size limit, ordering, and clients that go away.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "service_fixture.h"

namespace qx::e2e {
namespace {

using ConnectionTest = ServiceTest;

// Prefix that every expected log line of this file starts with; the connection's messages are
// matched only with it in front.
constexpr const char* kTarget = "ostrel::connection::v1::connection: ";

// Builds an unframed ClientMessage whose header carries `header_id` and whose other field is set
// by `fill`; as a plain function pointer, `fill` accepts only lambdas that capture nothing, like
// those in the cases below.
std::string with_request(std::string_view header_id, void (*fill)(qx::data::RequestEnvelope&)) {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id(std::string(header_id));
  fill(*message.mutable_payload());
  return message.SerializeAsString();
}

// All cases go over one connection in order, so each error answer must leave the connection open
// for the next request, including the empty header id and the Start whose folder does not exist.
TEST_F(ConnectionTest, FirstRequestsOtherThanAWorkingStartGetErrorAnswers) {
  struct Case {
    std::string request;
    std::string header;
    std::string text;
  };
  const std::string first_must_be_start =
      "Invalid request: First request must be SelectShowDirectory";
  const Case cases[] = {
      {empty_request("a"), "a", "Request is empty"},
      {ping_request("ping-1", 7), "ping-1", first_must_be_start},
      {with_request("c", [](auto& e) { e.mutable_change_show_directory()->set_path("/tmp"); }), "c",
       first_must_be_start},
      {with_request("", [](auto& e) { e.mutable_add_media_reference()->set_uuid("x"); }), "",
       first_must_be_start},
      {start_request("s", "/nonexistent-qx"), "s",
       "Workspace error: Path (/nonexistent-qx) error: No such file or directory"},
  };
  auto client = connect_v1();
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send_packet(c.request));
    auto answer = client.read_packet();
    ASSERT_TRUE(answer.ok()) << c.text;
    // Comparing hex forms makes a mismatch print readable bytes instead of raw control characters.
    EXPECT_EQ(hex(answer.bytes), hex(error_reply_bytes(c.header, c.text))) << c.text;
  }
  // The documented bytes of the "Request is empty" answer to header "a".
  EXPECT_EQ(error_reply_bytes("a", "Request is empty"),
            std::string("\x0a\x1c\x0a\x03\x0a\x01\x61\x1a\x15\x08\xf4\x03\x12\x10", 14) +
                "Request is empty");
  // The line is matched exactly as the service writes it, so changing its wording breaks this
  // check.
  EXPECT_TRUE(service_->wait_for_line(
      std::string(kTarget) +
      "INFO Connecttion initialization attempt failed, error sent to client"));
}

// These packets fail before the service can answer them, so they are only logged; the final empty
// request proves the connection still serves afterwards.
TEST_F(ConnectionTest, UnservedPacketsAreLoggedNotAnsweredAndTheConnectionGoesOn) {
  struct Case {
    std::string body;
    std::string log;
  };
  const Case cases[] = {
      {"", "Payload is empty"},
      {std::string("\x0a\x00", 2), "Header is empty"},
      // Field number 0 cannot be decoded.
      {std::string("\x00\x01", 2), "Protobuf decode error: failed to decode Protobuf message: "},
  };
  auto client = connect_v1();
  // Index just past the last matched log line, so each case must find its own line and not an
  // earlier case's.
  std::size_t from = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send_packet(c.body));
    auto logged = service_->wait_for_line(
        std::string(kTarget) + "ERROR Error processing request: " + c.log, kPatience, from);
    ASSERT_TRUE(logged) << c.log;
    from = *logged + 1;
    // Waiting 100 ms for a single byte shows that no answer was sent.
    EXPECT_EQ(client.receive(1, 100ms).status, Received::Status::kTimeout) << c.log;
  }
  ASSERT_TRUE(client.send_packet(empty_request("next")));
  EXPECT_EQ(client.read_packet().bytes, error_reply_bytes("next", "Request is empty"));
}

TEST_F(ConnectionTest, ALengthAboveTheLimitClosesTheConnection) {
  auto client = connect_v1();
  // Only the length header is sent, one byte over the 1048576 limit named in the log, so the
  // connection is closed before any body arrives.
  ASSERT_TRUE(client.send(packet_header(1048577)));
  auto answer = client.receive(1, kPatience);
  EXPECT_EQ(answer.status, Received::Status::kClosed);
  EXPECT_TRUE(answer.bytes.empty());
  EXPECT_TRUE(service_->wait_for_line(std::string(kTarget) +
                                      "INFO Connection closed: Size is suspiciously big: 1048577. "
                                      "Limit is 1048576 bytes"));
  EXPECT_TRUE(service_->wait_for_line(std::string(kTarget) + "INFO Stopped serving connection"));
}

TEST_F(ConnectionTest, ABodyOfExactlyTheLimitIsRead) {
  auto client = connect_v1();
  // A header and a ping followed by padding in an unknown field, 1 MiB in all.
  std::string body = ping_request("big");
  // The 4 bytes are the key 0x7a ((15 << 3) | 2) and a 3-byte varint, which holds values up to
  // 2^21 - 1. For example, a 20-byte ping gives padding 1048552, encoded as 0xE8 0xFF 0x3F, since
  // 0x68 + 0x7F*128 + 63*16384 = 1048552.
  const std::size_t padding = 1048576 - body.size() - 1 - 3;  // key + 3-byte length
  body += '\x7a';                                             // field 15, length-delimited
  body += static_cast<char>(0x80 | (padding & 0x7f));
  body += static_cast<char>(0x80 | ((padding >> 7) & 0x7f));
  body += static_cast<char>(padding >> 14);
  body.append(padding, 'p');
  ASSERT_EQ(body.size(), 1048576u);
  ASSERT_TRUE(client.send_packet(body));
  auto answer = client.read_packet();
  ASSERT_TRUE(answer.ok());
  // The padding sits in an unknown field, so the body still decodes as a ping and gets the
  // ordinary first-request answer, showing that a body of exactly the limit is accepted.
  EXPECT_EQ(answer.bytes,
            error_reply_bytes("big", "Invalid request: First request must be SelectShowDirectory"));
}

TEST_F(ConnectionTest, RequestsInOneWriteAreAnsweredInOrder) {
  auto client = connect_v1();
  // Three framed packets go out in one write; the answers must come back one per request, in the
  // same order.
  ASSERT_TRUE(client.send(packet(ping_request("1")) + packet(empty_request("2")) +
                          packet(ping_request("3"))));
  const std::string first_must_be_start =
      "Invalid request: First request must be SelectShowDirectory";
  EXPECT_EQ(client.read_packet().bytes, error_reply_bytes("1", first_must_be_start));
  EXPECT_EQ(client.read_packet().bytes, error_reply_bytes("2", "Request is empty"));
  EXPECT_EQ(client.read_packet().bytes, error_reply_bytes("3", first_must_be_start));
}

// The client leaves the block between requests, after one answered ping, so the service sees end
// of file while idle.
TEST_F(ConnectionTest, ClientClosingWhileIdleEndsTheConnection) {
  {
    auto client = connect_v1();
    ASSERT_TRUE(client.send_packet(ping_request("1")));
    ASSERT_TRUE(client.read_packet().ok());
  }
  auto closed = service_->wait_for_line(std::string(kTarget) +
                                        "INFO Connection closed: unexpected end of file");
  ASSERT_TRUE(closed);
  // The search starts at the "closed" line, so the stop must be logged after it.
  EXPECT_TRUE(service_->wait_for_line(std::string(kTarget) + "INFO Stopped serving connection",
                                      kPatience, *closed));
}

TEST_F(ConnectionTest, ClientClosingInsideABodyEndsTheConnection) {
  {
    auto client = connect_v1();
    // The header announces 10 bytes, but only 3 follow before the client goes away.
    ASSERT_TRUE(client.send(packet_header(10) + "abc"));
  }
  EXPECT_TRUE(service_->wait_for_line(std::string(kTarget) + "INFO Connection closed: early eof"));
}

TEST_F(ConnectionTest, ARequestFromAClientThatLeftIsHandledAndItsWriteFailureLogged) {
  {
    auto client = connect_v1();
    // Stop receiving first, so that the answer's write fails for certain.
    ASSERT_EQ(::shutdown(client.fd(), SHUT_RD), 0);
    ASSERT_TRUE(client.send_packet(ping_request("gone")));
  }
  // The request is still handled; only writing its answer fails, and that failure is logged under
  // the I/O error prefix.
  EXPECT_TRUE(service_->wait_for_line(std::string(kTarget) +
                                      "ERROR Error processing request: I/O error: "));
  // The service is unharmed.
  auto client = connect_v1();
  ASSERT_TRUE(client.send_packet(empty_request("a")));
  EXPECT_TRUE(client.read_packet().ok());
}

}  // namespace
}  // namespace qx::e2e
