#include "monitor/watcher.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <utility>

#include "logging/log.h"

namespace qx::ostrel::monitor {
namespace {

constexpr std::string_view kTarget = "ostrel::monitor::watcher";

// Whether the main context still takes posted work. A context destroys its
// pending work during its shutdown without a lock, so a post from another
// thread must not race with that: the gate closes first.
struct Gate {
  std::mutex mutex;
  bool open = true;
};

// One gate per context. Services shut down newest first, and this one is
// created after the context's scheduler: its gate closes before the
// scheduler's shutdown destroys pending work (and with it the watchers).
class ContextGate : public boost::asio::execution_context::service {
 public:
  using key_type = ContextGate;
  static inline boost::asio::execution_context::id id;

  explicit ContextGate(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  [[nodiscard]] const std::shared_ptr<Gate>& gate() const { return gate_; }

 private:
  void shutdown() override {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace

platform::DirWatcher::Callback watcher_callback(const actor::Executor& executor,
                                                actor::WeakRecipient<WatcherEvent> monitor) {
  auto gate = boost::asio::use_service<ContextGate>(
                  boost::asio::query(executor, boost::asio::execution::context))
                  .gate();
  return [executor, monitor = std::move(monitor),
          gate = std::move(gate)](platform::DirWatchResult result) {
    std::lock_guard lock(gate->mutex);
    if (!gate->open) return;
    boost::asio::post(executor, [monitor, event = WatcherEvent{std::move(result)}]() mutable {
      deliver(monitor, std::move(event));
    });
  };
}

void deliver(const actor::WeakRecipient<WatcherEvent>& monitor, WatcherEvent event) {
  auto target = monitor.upgrade();
  if (!target) {
    QX_LOG_ERROR(kTarget, "Recipient has been dropped");
    return;
  }
  if (auto sent = target->do_send(std::move(event)); !sent) {
    QX_LOG_ERROR(kTarget, "Error sending event to recipient: {}", sent.error().text());
  }
}

}  // namespace qx::ostrel::monitor
