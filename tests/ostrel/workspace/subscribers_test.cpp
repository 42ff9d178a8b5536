// The subscriber set: one entry per live connection, gone ones dropped at
// the next broadcast or once they have piled up, and a broadcast that never
// waits for a receiver.
#include "workspace/subscribers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"

namespace qx::ostrel::workspace {
namespace {

class SubscribersTest : public WorkspaceFixture {
 protected:
  actor::Addr<Recorder> recorder(Statuses seen) {
    return actor::start(io_.get_executor(), Recorder{std::move(seen)},
                        actor::MailboxOptions{.capacity = 1});
  }
  static qx::data::MediaReferenceStatus status(const std::string& uuid) {
    qx::data::MediaReferenceStatus s;
    s.set_uuid(uuid);
    s.mutable_pending();
    return s;
  }
};

TEST_F(SubscribersTest, OneEntryPerConnectionAndGoneOnesLeaveAtTheNextBroadcast) {
  auto a_seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto b_seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  Subscribers subscribers;
  subscribers.broadcast(status("nobody"));  // an empty set does nothing

  auto a = recorder(a_seen);
  std::optional<actor::Addr<Recorder>> b = recorder(b_seen);
  subscribers.subscribe(a.recipient<qx::data::MediaReferenceStatus>());
  subscribers.subscribe(a.recipient<qx::data::MediaReferenceStatus>());
  subscribers.subscribe(b->recipient<qx::data::MediaReferenceStatus>());
  EXPECT_EQ(subscribers.size(), 2u);

  // More than a mailbox holds: handed over regardless of its capacity.
  for (int i = 0; i < 5; ++i) subscribers.broadcast(status(std::to_string(i)));
  run_until([&] { return a_seen->size() == 5 && b_seen->size() == 5; });
  EXPECT_EQ(a_seen->size(), 5u);
  EXPECT_EQ(b_seen->size(), 5u);

  b.reset();  // the connection ends
  settle();
  subscribers.unsubscribe(recorder(b_seen).recipient<qx::data::MediaReferenceStatus>());
  EXPECT_EQ(subscribers.size(), 2u);  // a gone entry is found by no lookup
  subscribers.broadcast(status("after"));
  EXPECT_EQ(subscribers.size(), 1u);
  run_until([&] { return a_seen->size() == 6; });
  EXPECT_EQ(a_seen->back().uuid(), "after");
  EXPECT_EQ(b_seen->size(), 5u);

  subscribers.unsubscribe(a.recipient<qx::data::MediaReferenceStatus>());
  EXPECT_EQ(subscribers.size(), 0u);
}

TEST_F(SubscribersTest, ConnectionsThatComeAndGoWithoutABroadcastLeaveABoundedSet) {
  auto kept_seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto kept = recorder(kept_seen);
  Subscribers subscribers;
  subscribers.subscribe(kept.recipient<qx::data::MediaReferenceStatus>());
  std::size_t largest = 0;
  for (int i = 0; i < 2000; ++i) {
    subscribers.subscribe(recorder(std::make_shared<std::vector<qx::data::MediaReferenceStatus>>())
                              .recipient<qx::data::MediaReferenceStatus>());
    io_.restart();
    io_.poll();  // the connection ends
    largest = std::max(largest, subscribers.size());
    // The live one is never swept away, nor entered twice.
    subscribers.subscribe(kept.recipient<qx::data::MediaReferenceStatus>());
  }
  EXPECT_LE(largest, 64u);

  subscribers.broadcast(status("still here"));
  EXPECT_EQ(subscribers.size(), 1u);
  run_until([&] { return !kept_seen->empty(); });
  ASSERT_EQ(kept_seen->size(), 1u);
  EXPECT_EQ(kept_seen->front().uuid(), "still here");
}

}  // namespace
}  // namespace qx::ostrel::workspace
