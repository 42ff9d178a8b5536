// The order in which a workspace serves its work: a render that has ended is
// stored and pushed between mailbox messages, however busy the mailbox is.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <vector>

#include "fixture.h"

namespace qx::ostrel::workspace {
namespace {

constexpr const char* kA = "0a5e0e0c-1c63-4b5e-8d0f-6f3f4c1b2a01";

using MessageOrderTest = WorkspaceFixture;

struct Stream {
  int listings = 0;           // listings answered so far
  int listings_at_push = -1;  // how many had been answered when the render was pushed
  bool stored_seen = false;   // a listing has shown the render's result
  bool ended = false;
};

// Lists the references again and again until a listing shows the render's
// result, or after `most` listings. Several of these keep the mailbox full.
actor::awaitable<void> list_until_ready(actor::Addr<Workspace> workspace,
                                        std::shared_ptr<Stream> stream, Statuses seen, int most) {
  while (!stream->stored_seen && stream->listings < most) {
    auto listed = co_await workspace.send(ListMediaReferences{});
    ++stream->listings;
    if (stream->listings_at_push < 0 && !seen->empty()) {
      stream->listings_at_push = stream->listings;
    }
    if (listed && *listed && !(*listed)->empty() && (*listed)->front().has_ready()) {
      stream->stored_seen = true;
    }
  }
  stream->ended = true;
}

TEST_F(MessageOrderTest, ARenderThatEndsIsStoredAndPushedWhileListingsKeepTheMailboxBusy) {
  auto workspace = open();
  auto seen = std::make_shared<std::vector<qx::data::MediaReferenceStatus>>();
  auto recorder = subscribe(workspace, seen);
  ASSERT_TRUE(add(workspace, kA, "slow:300").has_value());

  auto stream = std::make_shared<Stream>();
  constexpr int kSenders = 4;
  constexpr int kMostListings = 50000;  // far more than the render takes
  for (int i = 0; i < kSenders; ++i) {
    boost::asio::co_spawn(io_, list_until_ready(workspace, stream, seen, kMostListings),
                          actor::TerminateOnException{"listing stream"});
  }
  run_until([&] { return stream->ended; });

  ASSERT_EQ(seen->size(), 1u);
  EXPECT_TRUE(seen->front().has_ready());
  EXPECT_TRUE(stream->stored_seen) << "the stream ended before the result was stored";
  EXPECT_LT(stream->listings, kMostListings);
  EXPECT_GT(stream->listings_at_push, 0);
}

}  // namespace
}  // namespace qx::ostrel::workspace
