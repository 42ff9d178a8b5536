// Completion-token and executor aliases used throughout the toolkit and by its users.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx::actor {

template <class T = void>
using awaitable = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// Failure is an exception: for operations that only fail on a broken invariant.
inline constexpr auto use_awaitable = boost::asio::use_awaitable;

// Failure is a value: `auto [ec, x] = co_await op(as_result)`. For closed
// mailboxes, end of file, cancelled timers.
inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace qx::actor
