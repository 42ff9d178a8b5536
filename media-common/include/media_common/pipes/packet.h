// Packet framing: an 8-byte little-endian length, then that many body bytes.
// Works over any Boost.Asio async stream (socket, stream_descriptor, pipe).
// Stateless; one caller per stream half at a time.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "media_common/pipes/io_error.h"
#include "media_common/pipes/stream_io.h"

namespace qx::pipes {

// The largest body a reader accepts (exactly this size is accepted).
inline constexpr std::uint64_t MAX_PACKET_SIZE = 1048576;

// The 8-byte header for a body of `length` bytes.
[[nodiscard]] std::array<std::uint8_t, 8> encode_length(std::uint64_t length) noexcept;
[[nodiscard]] std::uint64_t decode_length(std::span<const std::uint8_t, 8> header) noexcept;
// "Size is suspiciously big: {length}. Limit is 1048576 bytes" (InvalidData).
[[nodiscard]] IoError size_error(std::uint64_t length);

// Reads exactly one packet and yields its body. Fails with UnexpectedEof
// "unexpected end of file" when the stream ends inside (or before) the header,
// InvalidData (size_error) when the length is above MAX_PACKET_SIZE (no body
// byte is read, nothing is allocated), UnexpectedEof "early eof" when it ends
// inside the body; a stream error is passed up unchanged. After any error the
// stream position is undefined: treat it as the end of the stream.
template <class Stream>
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, IoError>> read_packet(
    Stream& stream) {
  std::array<std::uint8_t, 8> header{};
  auto header_read = co_await detail::read_full(stream, std::span<std::uint8_t>(header));
  if (!header_read) co_return std::unexpected(std::move(header_read.error()));
  if (!*header_read) co_return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof));

  const std::uint64_t length = decode_length(header);
  if (length > MAX_PACKET_SIZE) co_return std::unexpected(size_error(length));

  std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
  auto body_read = co_await detail::read_full(stream, std::span<std::uint8_t>(body));
  if (!body_read) co_return std::unexpected(std::move(body_read.error()));
  if (!*body_read)
    co_return std::unexpected(IoError::custom(IoErrorKind::UnexpectedEof, "early eof"));
  co_return body;
}

// Writes the header, then the body, as separate writes; does not flush and
// applies no size limit. A write accepting 0 bytes fails with WriteZero
// "write zero"; a stream error is passed up unchanged, on every call, however
// many failed before (a socket or descriptor is left in non-blocking mode for
// that, see detail::write_step). The caller keeps other writers off the
// stream, and the bytes of `body` alive, until this returns.
template <class Stream>
boost::asio::awaitable<std::expected<void, IoError>> write_packet(
    Stream& stream, std::span<const std::uint8_t> body) {
  const auto header = encode_length(body.size());
  const std::string_view write_zero = IoError::standard_text(IoErrorKind::WriteZero);
  auto sent = co_await detail::write_all(stream, std::span<const std::uint8_t>(header), write_zero);
  if (!sent) co_return sent;
  co_return co_await detail::write_all(stream, body, write_zero);
}

}  // namespace qx::pipes
