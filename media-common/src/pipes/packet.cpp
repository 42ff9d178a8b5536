/*
 * Writes and reads the 8-byte little-endian length header of a packet, and builds the InvalidData
 * error for a length over MAX_PACKET_SIZE.
 */
#include "media_common/pipes/packet.h"

#include <fmt/format.h>

namespace qx::pipes {

std::array<std::uint8_t, 8> encode_length(std::uint64_t length) noexcept {
  std::array<std::uint8_t, 8> header{};
  for (std::size_t i = 0; i < header.size(); ++i)
    header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return header;
}

std::uint64_t decode_length(std::span<const std::uint8_t, 8> header) noexcept {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < header.size(); ++i) length |= std::uint64_t{header[i]} << (8 * i);
  return length;
}

IoError size_error(std::uint64_t length) {
  return IoError::custom(
      IoErrorKind::InvalidData,
      fmt::format("Size is suspiciously big: {}. Limit is {} bytes", length, MAX_PACKET_SIZE));
}

}  // namespace qx::pipes
