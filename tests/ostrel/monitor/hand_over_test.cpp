// The watcher's callback called from a thread of its own, as the watcher
// does: results reach a live Monitor on the main thread in order, and one for
// a Monitor that has gone is logged and dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/watcher.h"
#include "support.h"

namespace qx::ostrel::test_support {
namespace {

using monitor::WatcherEvent;
using platform::DirEvent;
using platform::DirEventKind;
using Lines = std::shared_ptr<std::vector<std::string>>;

// Stands in for the Monitor: records the rendering of each result.
struct FakeMonitor {
  Lines lines;
  void handle(WatcherEvent message, actor::Context<FakeMonitor>&) {
    lines->push_back(platform::debug_text(message.event));
  }
};

// Calls `callback` from another thread, once for each of `names`.
void call_from_a_thread(const platform::DirWatcher::Callback& callback,
                        const std::vector<std::string>& names) {
  std::thread watcher([&] {
    for (const auto& name : names) callback(DirEvent{DirEventKind::kCreateFile, {name}});
  });
  watcher.join();
}

TEST(HandOverTest, ResultsReachTheMonitorOnTheMainThreadInOrder) {
  MainThread main;
  auto lines = std::make_shared<std::vector<std::string>>();
  auto fake = actor::start(main.executor(), FakeMonitor{lines});
  const auto callback =
      monitor::watcher_callback(main.executor(), fake.recipient<WatcherEvent>().downgrade());
  call_from_a_thread(callback, {"/a/1", "/a/2", "/a/3"});
  ASSERT_TRUE(main.run_until([&] { return lines->size() == 3; }));
  EXPECT_EQ(*lines, (std::vector<std::string>{R"(Create(File) "/a/1")", R"(Create(File) "/a/2")",
                                              R"(Create(File) "/a/3")"}));
}

TEST(HandOverTest, AResultForAMonitorThatHasGoneIsLogged) {
  TempDir temp;
  MainThread main;
  auto lines = std::make_shared<std::vector<std::string>>();
  std::optional<actor::Addr<FakeMonitor>> fake = actor::start(main.executor(), FakeMonitor{lines});
  const auto weak = fake->recipient<WatcherEvent>().downgrade();
  const auto callback = monitor::watcher_callback(main.executor(), weak);
  fake.reset();
  ASSERT_TRUE(main.run_until([&] { return !weak.upgrade(); }));

  StderrToFile log(temp.path() / "log");
  call_from_a_thread(callback, {"/a/late"});
  EXPECT_TRUE(main.run_until([&] {
    return log.has("ostrel::monitor::watcher: ERROR Recipient has been dropped");
  })) << log.text();
  EXPECT_TRUE(lines->empty());
}

// A context that is torn down while a watcher still reports: its pending work
// is destroyed without a race, and later results are dropped.
TEST(HandOverTest, ResultsAfterTheContextsShutdownAreDropped) {
  platform::DirWatcher::Callback callback;
  {
    MainThread main;
    auto lines = std::make_shared<std::vector<std::string>>();
    auto fake = actor::start(main.executor(), FakeMonitor{lines});
    callback =
        monitor::watcher_callback(main.executor(), fake.recipient<WatcherEvent>().downgrade());
    call_from_a_thread(callback, {"/a/pending"});
  }
  call_from_a_thread(callback, {"/a/after"});
}

}  // namespace
}  // namespace qx::ostrel::test_support
