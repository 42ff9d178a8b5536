/*
 * Connects to the service's Unix stream socket and speaks its framing. A handshake of "kzver" plus
 * three version bytes is answered by 8 bytes, then packets follow as an 8-byte little-endian
 * length and a protobuf body. TestClient owns one socket descriptor, closed on destruction or on
 * assignment over it. receive is the one blocking primitive beneath handshake, read_packet,
 * read_message and wait_closed. The free functions build the matching byte strings for requests,
 * framing and error replies, so tests can also send hand-made or malformed input.
 */
#include "test_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media_common/pipe_name.h"

namespace qx::e2e {

std::string service_socket_name() {
  auto name = qx::pipe_name("qx_kz");
  return name ? *name : std::string();
}

std::optional<TestClient> TestClient::connect(std::string_view name) {
  std::string target = name.empty() ? service_socket_name() : std::string(name);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name exactly as long as sun_path still fits: no terminating NUL is added, and the address
  // length counts only the name's bytes.
  if (target.size() > sizeof address.sun_path) {
    ::close(fd);
    return std::nullopt;
  }
  std::memcpy(address.sun_path, target.data(), target.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return TestClient(fd);
}

std::optional<TestClient> TestClient::connect_v1() {
  auto client = connect();
  if (!client) return std::nullopt;
  auto answer = client->handshake();
  // Any reply other than those exact 8 bytes, including a short or timed-out one, counts as no
  // client.
  if (!answer.ok() || answer.bytes != std::string("kzvac\x01\x00\x00", 8)) return std::nullopt;
  return client;
}

TestClient& TestClient::operator=(TestClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Self-assignment is skipped so that the descriptor is not closed out from under itself.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // MSG_NOSIGNAL turns a send to a closed peer into a failure here instead of SIGPIPE. A send of
    // zero bytes also counts as a failure.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Received TestClient::receive(std::size_t size, std::chrono::milliseconds timeout) {
  Received result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (result.bytes.size() < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Bytes gathered so far stay in the result, so a short read shows how far it got.
    if (left.count() <= 0) return result;  // kTimeout
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // poll returning 0 means the time ran out. The loop then recomputes what is left and leaves
    // through the check above.
    if (ready == 0) continue;
    char buffer[65536];
    // Never reads past `size`, so the bytes of a following packet stay in the socket for the next
    // call.
    std::size_t want = std::min(sizeof buffer, size - result.bytes.size());
    ssize_t n = ::recv(fd_, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A reset by the peer is reported like an orderly close.
      result.status = errno == ECONNRESET ? Received::Status::kClosed : Received::Status::kError;
      return result;
    }
    if (n == 0) {
      result.status = Received::Status::kClosed;
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = Received::Status::kData;
  return result;
}

bool TestClient::wait_closed(std::chrono::milliseconds timeout) {
  for (;;) {
    // Drains whatever the service still sends. Only end of stream or a reset gives true, and each
    // round waits up to the full `timeout` anew.
    auto got = receive(65536, timeout);
    if (got.status == Received::Status::kClosed) return true;
    if (got.status != Received::Status::kData) return false;
  }
}

Received TestClient::handshake(std::uint8_t major, std::uint8_t minor, std::uint8_t patch,
                               std::chrono::milliseconds timeout) {
  std::string command = "kzver";
  command.push_back(static_cast<char>(major));
  command.push_back(static_cast<char>(minor));
  command.push_back(static_cast<char>(patch));
  if (!send(command)) return Received{Received::Status::kError, {}};
  return receive(8, timeout);
}

bool TestClient::send_packet(std::string_view body) {
  return send(packet(body));
}

Received TestClient::read_packet(std::chrono::milliseconds timeout) {
  auto header = receive(8, timeout);
  if (!header.ok()) return header;
  std::uint64_t length = 0;
  // The length is little-endian: header bytes 2c 01 00 00 00 00 00 00 give 0x012c, which is 300.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(header.bytes[i]);
  return receive(static_cast<std::size_t>(length), timeout);
}

std::optional<qx::data::ServerMessage> TestClient::read_message(std::chrono::milliseconds timeout) {
  auto body = read_packet(timeout);
  if (!body.ok()) return std::nullopt;
  qx::data::ServerMessage message;
  if (!message.ParseFromString(body.bytes)) return std::nullopt;
  return message;
}

std::string packet_header(std::uint64_t length) {
  std::string header(8, '\0');
  // Mirrors the decoding in read_packet: byte i holds bits 8i to 8i+7, least significant first.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return header;
}

std::string packet(std::string_view body) {
  return packet_header(body.size()) + std::string(body);
}

namespace {

std::string encode(const qx::data::ClientMessage& message) {
  return message.SerializeAsString();
}

qx::data::ClientMessage with_header(std::string_view header_id) {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id(std::string(header_id));
  return message;
}

}  // namespace

std::string ping_request(std::string_view header_id, std::int32_t ping_id) {
  auto message = with_header(header_id);
  message.mutable_payload()->mutable_ping()->set_id(ping_id);
  return encode(message);
}

std::string start_request(std::string_view header_id, std::string_view show_directory) {
  auto message = with_header(header_id);
  message.mutable_payload()->mutable_start()->set_show_directory(std::string(show_directory));
  return encode(message);
}

std::string empty_request(std::string_view header_id) {
  return encode(with_header(header_id));
}

std::string request_with(std::string_view header_id,
                         const std::function<void(qx::data::RequestEnvelope&)>& fill) {
  auto message = with_header(header_id);
  fill(*message.mutable_payload());
  return encode(message);
}

std::string add_request(std::string_view header_id, std::string_view uuid, std::string_view url) {
  return request_with(header_id, [&](qx::data::RequestEnvelope& envelope) {
    envelope.mutable_add_media_reference()->set_uuid(std::string(uuid));
    // Both calls reach the same submessage, which the first call creates.
    envelope.mutable_add_media_reference()->set_url(std::string(url));
  });
}

std::string duplicate_request(std::string_view header_id, std::string_view source,
                              std::string_view dest) {
  return request_with(header_id, [&](qx::data::RequestEnvelope& envelope) {
    envelope.mutable_duplicate_media_reference()->set_source_uuid(std::string(source));
    envelope.mutable_duplicate_media_reference()->set_dest_uuid(std::string(dest));
  });
}

std::string error_reply_bytes(std::string_view header_id, std::string_view text) {
  qx::data::ServerMessage message;
  auto* envelope = message.mutable_response();
  envelope->mutable_header()->set_id(std::string(header_id));
  envelope->mutable_error()->set_code(500);
  envelope->mutable_error()->set_message(std::string(text));
  return message.SerializeAsString();
}

std::string hex(std::string_view bytes) {
  std::string text;
  // Each byte becomes two lower-case hex digits and a space, so "\x01\xff" gives "01 ff ".
  for (unsigned char byte : bytes) text += fmt::format("{:02x} ", byte);
  return text;
}

}  // namespace qx::e2e
