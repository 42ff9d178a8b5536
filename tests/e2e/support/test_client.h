// A blocking client of the service's socket for end-to-end tests: raw bytes,
// the version handshake and packets, every read bounded by a timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "patience.h"
#include "qx_data.pb.h"

namespace qx::e2e {

using qx::test::kPatience;

using namespace std::chrono_literals;

// The service's socket name for the user running the tests.
[[nodiscard]] std::string service_socket_name();

// The outcome of one bounded read.
struct Received {
  enum class Status { kData, kClosed, kTimeout, kError } status = Status::kTimeout;
  std::string bytes;  // what arrived (for kClosed and kTimeout: the part that did)
  [[nodiscard]] bool ok() const noexcept { return status == Status::kData; }
};

class TestClient {
 public:
  // Connects to `name` (default: the service's socket). nullopt on failure.
  [[nodiscard]] static std::optional<TestClient> connect(std::string_view name = {});

  TestClient(TestClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestClient& operator=(TestClient&& other) noexcept;
  TestClient(const TestClient&) = delete;
  ~TestClient();

  [[nodiscard]] int fd() const noexcept { return fd_; }

  // Writes all of `bytes`; false on failure.
  bool send(std::string_view bytes);
  // Reads exactly `size` bytes, or reports the close / timeout / error.
  [[nodiscard]] Received receive(std::size_t size, std::chrono::milliseconds timeout = kPatience);
  // True when the peer closes the connection within `timeout` (bytes that
  // arrive first are discarded).
  [[nodiscard]] bool wait_closed(std::chrono::milliseconds timeout = kPatience);

  // Sends "kzver" with the version and returns the 8-byte answer.
  [[nodiscard]] Received handshake(std::uint8_t major = 1, std::uint8_t minor = 0,
                                   std::uint8_t patch = 0,
                                   std::chrono::milliseconds timeout = kPatience);
  // Connects and completes a handshake with version 1.0.0; nullopt on failure.
  [[nodiscard]] static std::optional<TestClient> connect_v1();

  bool send_packet(std::string_view body);
  // One packet body, read through its 8-byte length.
  [[nodiscard]] Received read_packet(std::chrono::milliseconds timeout = kPatience);
  // As read_packet, decoded; nullopt when no packet arrived or it does not parse.
  [[nodiscard]] std::optional<qx::data::ServerMessage> read_message(
      std::chrono::milliseconds timeout = kPatience);

 private:
  explicit TestClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The 8-byte packet header for a body of `length` bytes.
[[nodiscard]] std::string packet_header(std::uint64_t length);
// A whole packet: header and body.
[[nodiscard]] std::string packet(std::string_view body);

// Encoded ClientMessage bodies.
[[nodiscard]] std::string ping_request(std::string_view header_id, std::int32_t ping_id = 0);
[[nodiscard]] std::string start_request(std::string_view header_id,
                                        std::string_view show_directory);
// A RequestEnvelope with a header and no request member.
[[nodiscard]] std::string empty_request(std::string_view header_id);

// Requests past Start: a RequestEnvelope under `header_id` filled by `fill`,
// and the two that reach a workspace.
[[nodiscard]] std::string request_with(std::string_view header_id,
                                       const std::function<void(qx::data::RequestEnvelope&)>& fill);
[[nodiscard]] std::string add_request(std::string_view header_id, std::string_view uuid,
                                      std::string_view url);
[[nodiscard]] std::string duplicate_request(std::string_view header_id, std::string_view source,
                                            std::string_view dest);

// The encoded error answer the service gives to `header_id` with `text`.
[[nodiscard]] std::string error_reply_bytes(std::string_view header_id, std::string_view text);

// Text of `bytes` as hexadecimal pairs, for readable failures.
[[nodiscard]] std::string hex(std::string_view bytes);

}  // namespace qx::e2e
