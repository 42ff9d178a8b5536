// How other threads hand work to a context safely up to its end. A context
// destroys its pending work during its shutdown without taking its queue's
// lock, so a post from another thread must not race with that: each context
// has one gate, which closes before its scheduler shuts down; threads that
// post to it are stopped and joined right after.
#pragma once

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "actor/tokens.h"

namespace qx::actor {

// Whether a context still takes posted work. Shared by the context and the
// threads that post to it.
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

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// A thread that posts to a context and must end before the context destroys
// its pending work.
class GatedThread {
 public:
  virtual ~GatedThread() = default;
  // Ends the thread's work and joins it. Called on the context's thread.
  virtual void stop_and_join() = 0;
};

// The gate of one context. Services shut down newest first, and this one is
// created after the context's scheduler, so it closes its gate and joins its
// threads before the scheduler destroys pending work.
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

  // `thread` is stopped and joined when the context shuts down, unless it
  // has ended before.
  void join_at_shutdown(std::weak_ptr<GatedThread> thread) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const auto& known) { return known.expired(); });
    threads_.push_back(std::move(thread));
  }

 private:
  void shutdown() override {
    gate_->close();
    std::vector<std::weak_ptr<GatedThread>> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (const auto& known : threads) {
      if (auto thread = known.lock()) thread->stop_and_join();
    }
  }

  std::shared_ptr<PostGate> gate_ = std::make_shared<PostGate>();
  std::mutex mutex_;
  std::vector<std::weak_ptr<GatedThread>> threads_;
};

}  // namespace qx::actor
