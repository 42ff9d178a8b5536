// Exact reads and full writes over any Boost.Asio async stream, built from
// single read_some / write_some steps so that a 0-byte step is seen as such.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// A stream on a descriptor the reactor watches (a socket, a pipe's
// stream_descriptor): it can be written without the reactor, and the reactor
// can be asked to wait until it is writable.
template <class Stream>
concept ReadinessStream = requires(Stream& stream, boost::asio::const_buffer bytes,
                                   boost::system::error_code& ec) {
  { stream.non_blocking() } -> std::convertible_to<bool>;
  stream.non_blocking(true, ec);
  { stream.write_some(bytes, ec) } -> std::convertible_to<std::size_t>;
  stream.async_wait(Stream::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable));
};

// One write step: the count it accepted, or the stream's error.
//
// On a ReadinessStream the write is tried here, non-blocking, and the reactor
// is only asked to wait for writability when the write would block. Asio's
// epoll reactor (Boost 1.81, edge-triggered) stops writing at once after a
// failed write and, after two, leaves the descriptor registered for an edge
// that never comes, so a third async_write_some to a peer that has gone waits
// for good; its async_wait, in contrast, re-arms the descriptor every time.
// The stream is left in non-blocking mode (its asynchronous operations do not
// mind).
template <class Stream>
boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> write_step(
    Stream& stream, boost::asio::const_buffer bytes) {
  if constexpr (ReadinessStream<Stream>) {
    boost::system::error_code ec;
    if (!stream.non_blocking()) stream.non_blocking(true, ec);
    if (ec) co_return std::pair{ec, std::size_t{0}};
    for (;;) {
      const std::size_t n = stream.write_some(bytes, ec);
      if (ec == boost::asio::error::interrupted) continue;
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again)
        co_return std::pair{ec, n};
      auto [wait_ec] = co_await stream.async_wait(
          Stream::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (wait_ec) co_return std::pair{wait_ec, std::size_t{0}};
    }
  } else {
    auto [ec, n] =
        co_await stream.async_write_some(bytes, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::pair{ec, n};
  }
}

// Writes all of `bytes`, resuming after partial writes. A write that accepts
// 0 bytes fails with WriteZero carrying `write_zero_text`, which must outlive
// the call (the callers pass fixed texts). Every call completes with the
// stream's error once the peer has gone, however many failed before it.
template <class Stream>
boost::asio::awaitable<std::expected<void, IoError>> write_all(Stream& stream,
                                                               std::span<const std::uint8_t> bytes,
                                                               std::string_view write_zero_text) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto [ec, n] = co_await write_step(
        stream, boost::asio::buffer(bytes.data() + written, bytes.size() - written));
    if (ec) co_return std::unexpected(IoError::from_code(ec));
    if (n == 0)
      co_return std::unexpected(
          IoError::custom(IoErrorKind::WriteZero, std::string(write_zero_text)));
    written += n;
  }
  co_return std::expected<void, IoError>{};
}

}  // namespace qx::pipes::detail
