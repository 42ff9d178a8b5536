// Strong and weak addresses, and type-erased endpoints for one message type.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

using testing::run;
using testing::yield;

// Both actor types below take Status, so one Recipient<Status> type can reach either of them.
struct Status {
  std::string text;
};
// Declaring Reply makes a send of Query answer the handler's string rather than a plain delivery
// result.
struct Query {
  using Reply = std::string;
};
struct Quit {};

// Two unrelated actor types that both take Status.
struct Screen {
  std::shared_ptr<std::vector<std::string>> seen;
  void handle(Status s, Context<Screen>&) { seen->push_back("screen " + s.text); }
  std::string handle(Query, Context<Screen>&) { return "screen"; }
  // Stops the actor from inside, so a test can end it while a strong address is still held.
  void handle(Quit, Context<Screen>& ctx) { ctx.stop(); }
};
struct Printer {
  std::shared_ptr<std::vector<std::string>> seen;
  void handle(Status s, Context<Printer>&) { seen->push_back("printer " + s.text); }
};

TEST(Recipient, ReachesDifferentActorTypesThroughOneEndpointType) {
  auto seen = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto screen = start(ex, Screen{seen});
    auto printer = start(ex, Printer{seen});
    // Recipients from two unrelated actor types sit in one vector: the endpoint type depends only
    // on the message type.
    std::vector<Recipient<Status>> to{screen.recipient<Status>(), printer.recipient<Status>()};
    // do_send queues without waiting; the awaited send below waits for the handler to run.
    for (const auto& r : to) EXPECT_TRUE(r.do_send(Status{"a"}));
    for (const auto& r : to) {
      Status status{"b"};  // named: see the g++ 12 note in actor.h
      EXPECT_TRUE(co_await r.send(std::move(status)));
    }
    EXPECT_EQ(co_await screen.recipient<Query>().send(Query{}), "screen");
  });
  std::ranges::sort(*seen);  // the two actors interleave as they please
  EXPECT_EQ(*seen, (std::vector<std::string>{"printer a", "printer b", "screen a", "screen b"}));
}

TEST(WeakRecipient, ComparesEqualPerMailboxAndServesAsSetKey) {
  auto seen = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto screen = start(ex, Screen{seen});
    auto other = start(ex, Screen{seen});
    // a and b come from two different Addr objects for one actor, so the equality below follows
    // the mailbox, not the address object.
    auto a = screen.recipient<Status>().downgrade();
    auto b = Addr<Screen>(screen).recipient<Status>().downgrade();  // a copy of the address
    auto c = other.recipient<Status>().downgrade();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(screen.recipient<Status>(), screen.recipient<Status>());
    EXPECT_NE(screen.recipient<Status>(), other.recipient<Status>());
    // Three keys over two mailboxes: each set keeps two, so WeakRecipient supports both ordering
    // and std::hash.
    std::set<WeakRecipient<Status>> ordered{a, b, c};
    std::unordered_set<WeakRecipient<Status>> hashed{a, b, c};
    EXPECT_EQ(ordered.size(), 2u);
    EXPECT_EQ(hashed.size(), 2u);
    co_return;
  });
}

TEST(WeakRecipient, StopsUpgradingOnceTheActorEnded) {
  auto seen = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto screen = start(ex, Screen{seen});
    auto weak = screen.recipient<Status>().downgrade();
    auto weak_addr = screen.downgrade();
    auto upgraded = weak.upgrade();
    EXPECT_TRUE(upgraded.has_value());
    EXPECT_TRUE(weak_addr.upgrade().has_value());
    // Dropped before Quit so that no upgraded recipient remains.
    upgraded.reset();
    EXPECT_TRUE(co_await screen.send(Quit{}));
    // The strong address `screen` is still held here, yet neither weak handle upgrades: once the
    // actor ended, no handle reaches it.
    EXPECT_FALSE(weak.upgrade().has_value());
    EXPECT_FALSE(weak_addr.upgrade().has_value());
    EXPECT_FALSE(screen.recipient<Status>().connected());
  });
}

TEST(WeakAddr, DoesNotKeepTheActorAlive) {
  auto seen = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    // Held in an optional so the only strong address can be dropped partway through the coroutine.
    std::optional<Addr<Screen>> screen = start(ex, Screen{seen});
    auto weak = screen->downgrade();
    auto weak_recipient = screen->recipient<Status>().downgrade();
    EXPECT_EQ(weak, screen->downgrade());
    screen.reset();
    // A few turns let the actor notice that no address is left and end.
    co_await yield(3);
    EXPECT_FALSE(weak.upgrade().has_value());
    EXPECT_FALSE(weak_recipient.upgrade().has_value());
  });
}

TEST(Recipient, KeepsTheActorAliveLikeAnAddress) {
  auto seen = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    // The Addr returned by start is a temporary that dies at the end of this statement, so only
    // the recipient keeps the actor alive.
    auto recipient = start(ex, Printer{seen}).recipient<Status>();
    co_await yield(3);
    EXPECT_TRUE(recipient.connected());
    Status status{"late"};
    EXPECT_TRUE(co_await recipient.send(std::move(status)));
  });
  // Checked after run returns, so the late message was handled before the actor ended.
  EXPECT_EQ(*seen, std::vector<std::string>{"printer late"});
}

}  // namespace
}  // namespace qx::actor
