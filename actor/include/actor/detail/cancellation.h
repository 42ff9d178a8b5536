// Honouring cancellation of the awaiting coroutine (for example the losing
// branch of `||`) in waits that loop on a shared wake-up timer.
#pragma once

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "actor/tokens.h"

namespace qx::actor::detail {

// Throws operation_aborted, as a cancelled Asio operation does, when the
// awaiting coroutine has been asked to stop.
inline awaitable<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace qx::actor::detail
