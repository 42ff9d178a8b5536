// Exact reads and full writes over any Boost.Asio async stream, built from
// single read_some / write_some steps so that a 0-byte step is seen as such.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "media_common/pipes/io_error.h"

namespace qx::pipes::detail {

// Fills `buffer` completely. Yields true when it is full, false when the
// stream ended first (a read of 0 bytes, which Asio reports as `eof`), or the
// stream's error. An empty buffer makes no read.
template <class Stream>
boost::asio::awaitable<std::expected<bool, IoError>> read_full(Stream& stream,
                                                               std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto [ec, n] = co_await stream.async_read_some(
        boost::asio::buffer(buffer.data() + filled, buffer.size() - filled),
        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return false;
    if (ec) co_return std::unexpected(IoError::from_code(ec));
    if (n == 0) co_return false;
    filled += n;
  }
  co_return true;
}

// Writes all of `bytes`, resuming after partial writes. A write that accepts
// 0 bytes fails with WriteZero carrying `write_zero_text`, which must outlive
// the call (the callers pass fixed texts).
template <class Stream>
boost::asio::awaitable<std::expected<void, IoError>> write_all(Stream& stream,
                                                               std::span<const std::uint8_t> bytes,
                                                               std::string_view write_zero_text) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto [ec, n] = co_await stream.async_write_some(
        boost::asio::buffer(bytes.data() + written, bytes.size() - written),
        boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::unexpected(IoError::from_code(ec));
    if (n == 0)
      co_return std::unexpected(
          IoError::custom(IoErrorKind::WriteZero, std::string(write_zero_text)));
    written += n;
  }
  co_return std::expected<void, IoError>{};
}

}  // namespace qx::pipes::detail
