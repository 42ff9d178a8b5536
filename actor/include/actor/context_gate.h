// How other threads hand work to a context safely up to its end. A context
// destroys its pending work during its shutdown without taking its queue's
// lock, so a post from another thread must not race with that: each context
// has one gate, which closes before its scheduler shuts down, and waits for
// the requests that other threads still serve for it.
#pragma once

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "actor/tokens.h"

namespace qx::actor {

// Whether a context still takes posted work, and how many of its requests
// other threads are serving. Shared by the context and those threads.
class PostGate {
 public:
  // Posts `work` to `executor` while the gate is open; false (and `work`
  // dropped, on the caller's thread) once it has closed.
  template <class F>
  bool post(const Executor& executor, F&& work) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    boost::asio::post(executor, std::forward<F>(work));
    return true;
  }

  // A request of this context goes to another thread, which calls `end`
  // once it holds nothing of the context any more (its reply posted or
  // dropped).
  void begin() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) drained_.notify_all();
  }

  // Closes the gate and waits until no request of this context is served
  // elsewhere. Those still queued are served (their replies dropped).
  void close_and_drain() {
    std::unique_lock lock(mutex_);
    open_ = false;
    drained_.wait(lock, [this] { return in_flight_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  bool open_ = true;
  std::size_t in_flight_ = 0;
};

// The gate of one context. Services shut down newest first, and this one is
// created after the context's scheduler and reactor, so it closes and drains
// before they destroy pending work.
class ContextGate : public boost::asio::execution_context::service {
 public:
  using key_type = ContextGate;
  static inline boost::asio::execution_context::id id;

  explicit ContextGate(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  // The gate of `executor`'s context, created on first use.
  static ContextGate& of(const Executor& executor) {
    return boost::asio::use_service<ContextGate>(
        boost::asio::query(executor, boost::asio::execution::context));
  }

  [[nodiscard]] const std::shared_ptr<PostGate>& gate() const { return gate_; }

 private:
  void shutdown() override { gate_->close_and_drain(); }

  std::shared_ptr<PostGate> gate_ = std::make_shared<PostGate>();
};

}  // namespace qx::actor
