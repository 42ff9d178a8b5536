// One service actor per type and execution context (the "system"): looked up
// by type, created on first lookup. Threading: on that context's thread only.
// A registered actor lives until its context is destroyed, so the context's
// run() does not return by itself: stop the context once the program is done.
#pragma once

#include <any>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "actor/addr.h"
#include "actor/start.h"
#include "actor/tokens.h"

namespace qx::actor {

// An actor type chooses how the registry creates it by providing
//   static Addr<A> start_service(const Executor&);
// (for example to start it under a supervisor); otherwise the registry starts a
// default-constructed A with `start`.
template <class A>
concept CustomService = requires(const Executor& executor) {
  { A::start_service(executor) } -> std::same_as<Addr<A>>;
};

class Registry : public boost::asio::execution_context::service {
 public:
  using key_type = Registry;
  static inline boost::asio::execution_context::id id;

  explicit Registry(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  // The registered actor of type A, when there is one that still runs.
  template <class A>
  [[nodiscard]] std::optional<Addr<A>> find() const {
    auto it = actors_.find(typeid(A));
    if (it == actors_.end()) return std::nullopt;
    const auto& addr = std::any_cast<const Addr<A>&>(it->second);
    if (!addr.connected()) return std::nullopt;
    return addr;
  }

  // Registers `addr` as the service actor of type A, replacing any earlier one.
  // The registry holds a strong address: the actor lives as long as the context.
  template <class A>
  void set(Addr<A> addr) {
    actors_.insert_or_assign(std::type_index(typeid(A)), std::any(std::move(addr)));
  }

 private:
  // Drops every address before the context destroys its pending work, so the
  // actors stop and release what they own.
  void shutdown() override { actors_.clear(); }

  std::unordered_map<std::type_index, std::any> actors_;
};

[[nodiscard]] inline Registry& registry_of(const Executor& executor) {
  return boost::asio::use_service<Registry>(
      boost::asio::query(executor, boost::asio::execution::context));
}

// Registers `addr` as the system-wide actor of type A on `executor`'s context.
template <class A>
void register_service(const Executor& executor, Addr<A> addr) {
  registry_of(executor).set(std::move(addr));
}

// The system-wide actor of type A on `executor`'s context. When none is
// registered (or the registered one has stopped for good) it is created and
// registered now.
template <class A>
[[nodiscard]] Addr<A> lookup(const Executor& executor) {
  auto& registry = registry_of(executor);
  if (auto found = registry.find<A>()) return *found;
  Addr<A> addr = [&] {
    if constexpr (CustomService<A>) {
      return A::start_service(executor);
    } else {
      return start(executor, A{});
    }
  }();
  registry.set(addr);
  return addr;
}

}  // namespace qx::actor
