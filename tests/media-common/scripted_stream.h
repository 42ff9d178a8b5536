// A byte stream for the framing tests that hands out its input a few bytes
// per read and accepts a few bytes per write, then ends or fails as told.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <limits>
#include <vector>

namespace qx::testing {

class ScriptedStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit ScriptedStream(boost::asio::io_context& io) : executor_(io.get_executor()) {}

  executor_type get_executor() const { return executor_; }

  // Reading: `input` is handed out at most `read_chunk` bytes per read; once
  // it is used up, reads fail with `end_error` (eof by default).
  std::vector<std::uint8_t> input;
  std::size_t read_chunk = 1;
  boost::system::error_code end_error = boost::asio::error::eof;
  int reads = 0;

  // Writing: at most `write_chunk` bytes are taken per write, and only the
  // first `write_capacity` bytes in all; after that writes accept 0 bytes,
  // or fail with `write_error` when it is set.
  std::vector<std::uint8_t> output;
  std::size_t write_chunk = std::numeric_limits<std::size_t>::max();
  std::size_t write_capacity = std::numeric_limits<std::size_t>::max();
  boost::system::error_code write_error;
  int writes = 0;

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          ++reads;
          boost::system::error_code ec;
          std::size_t n = 0;
          if (read_position_ == input.size()) {
            ec = end_error;
          } else {
            n = std::min(
                {read_chunk, input.size() - read_position_, boost::asio::buffer_size(buffers)});
            boost::asio::buffer_copy(buffers,
                                     boost::asio::buffer(input.data() + read_position_, n));
            read_position_ += n;
          }
          complete(std::move(handler), ec, n);
        },
        token);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers](auto handler) {
          ++writes;
          const std::size_t room = write_capacity - std::min(write_capacity, output.size());
          if (room == 0 && write_error) return complete(std::move(handler), write_error, 0);
          const std::size_t n = std::min({write_chunk, room, boost::asio::buffer_size(buffers)});
          const auto start = output.size();
          output.resize(start + n);
          boost::asio::buffer_copy(boost::asio::buffer(output.data() + start, n), buffers);
          complete(std::move(handler), {}, n);
        },
        token);
  }

 private:
  template <class Handler>
  void complete(Handler handler, boost::system::error_code ec, std::size_t n) {
    auto executor = boost::asio::get_associated_executor(handler, executor_);
    boost::asio::post(
        executor, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, n); });
  }

  executor_type executor_;
  std::size_t read_position_ = 0;
};

// Runs `operation` on `io` to completion and yields its result.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
  auto result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  io.run();
  io.restart();
  return result.get();
}

// The 8-byte little-endian length, then the body.
inline std::vector<std::uint8_t> framed(std::uint64_t length, std::vector<std::uint8_t> body = {}) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

}  // namespace qx::testing
