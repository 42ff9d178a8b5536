// The Monitor on a real folder, with a stand-in workspace that records each
// MonitorEvent: the events and their order, the start errors, the log lines
// when a side has gone, the clean-up of the watch, and a flood of changes.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "monitor/actor.h"
#include "support.h"

namespace qx::ostrel::test_support {
namespace {

using monitor::Monitor;
using monitor::MonitorEvent;
using monitor::start_monitor;
using Lines = std::shared_ptr<std::vector<std::string>>;

// Stands in for the workspace: records the debug form of each MonitorEvent.
struct Workspace {
  Lines lines;
  void handle(MonitorEvent message, actor::Context<Workspace>&) {
    lines->push_back(monitor::debug_text(message));
  }
};

std::string event_line(std::string_view kind, const fs::path& path) {
  return fmt::format("MonitorEvent {{ event: {} {:?} }}", kind, path.native());
}

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() { fs::create_directories(assets_); }

  // The stand-in workspace and a Monitor on the assets folder that reports to it.
  actor::Addr<Monitor> start() {
    auto monitor = start_monitor(main_.executor(), assets_, workspace_recipient());
    EXPECT_TRUE(monitor.has_value()) << monitor.error().diagnostic();
    return *monitor;
  }
  actor::WeakRecipient<MonitorEvent> workspace_recipient() {
    return workspace_->recipient<MonitorEvent>().downgrade();
  }
  bool received(const std::string& line) const {
    return std::find(lines_->begin(), lines_->end(), line) != lines_->end();
  }

  TempDir temp_;
  fs::path assets_ = temp_.path() / "Media" / "Assets";
  MainThread main_;
  Lines lines_ = std::make_shared<std::vector<std::string>>();
  std::optional<actor::Addr<Workspace>> workspace_ =
      actor::start(main_.executor(), Workspace{lines_});
};

TEST_F(MonitorTest, HandsEachChangeToTheWorkspaceInOrder) {
  auto monitor = start();
  const fs::path file = assets_ / "clip.mov";
  touch(file);
  touch(file, "frames");
  fs::remove(file);
  const std::vector<std::string> expected = {event_line("Create(File)", file),
                                             event_line("Modify(Data)", file),
                                             event_line("Remove(File)", file)};
  ASSERT_TRUE(main_.run_until([&] { return lines_->size() >= 3; }));
  EXPECT_EQ(*lines_, expected);
}

TEST_F(MonitorTest, StartFailsWithTheWatchersError) {
  touch(temp_.path() / "Media" / "file");
  struct Case {
    fs::path folder;
    std::string cause;
    int errno_value;
  };
  const Case cases[] = {
      {temp_.path() / "Media" / "missing", "No such file or directory", ENOENT},
      {temp_.path() / "Media" / "file", "Not a directory", ENOTDIR},
  };
  for (const auto& c : cases) {
    auto monitor = start_monitor(main_.executor(), c.folder, workspace_recipient());
    ASSERT_FALSE(monitor.has_value()) << c.folder;
    EXPECT_EQ(monitor.error().text(),
              fmt::format("Notify error: Cannot watch {:?}: {}", c.folder.native(), c.cause));
    EXPECT_EQ(monitor.error().diagnostic(), fmt::format("Notify(Watch(path: {:?}, errno: {}))",
                                                        c.folder.native(), c.errno_value));
  }
}

TEST_F(MonitorTest, TheStartIsLoggedAtDebugOnly) {
  const std::string line =
      fmt::format("ostrel::monitor::actor: DEBUG Starting monitor actor for FileWatcher at: {}",
                  assets_.string());
  StderrToFile log(temp_.path() / "log");
  { auto at_info = start(); }
  EXPECT_EQ(log.text(), "");
  logging::max_level = static_cast<int>(logging::Level::kDebug);
  { auto at_debug = start(); }
  logging::max_level = static_cast<int>(logging::Level::kInfo);
  EXPECT_TRUE(log.has(line)) << log.text();
}

// The Monitor holds its workspace weakly: the workspace ends while the
// Monitor runs, and a later change is logged and dropped.
TEST_F(MonitorTest, AChangeAfterTheWorkspaceHasGoneIsLogged) {
  auto monitor = start();
  const auto weak = workspace_recipient();
  workspace_.reset();
  ASSERT_TRUE(main_.run_until([&] { return !weak.upgrade(); }));

  StderrToFile log(temp_.path() / "log");
  touch(assets_ / "late.mov");
  EXPECT_TRUE(main_.run_until([&] {
    return log.has("ostrel::monitor::actor: ERROR Recipient on monitor has been dropped");
  })) << log.text();
  EXPECT_TRUE(lines_->empty());
}

// The watcher's thread holds the Monitor weakly: dropping the Monitor's last
// address stops it, ends the watch and joins the thread.
TEST_F(MonitorTest, DroppingTheMonitorEndsTheWatch) {
  const auto threads = thread_ids();
  std::optional<actor::Addr<Monitor>> monitor = start();
  ASSERT_EQ(threads_since(threads, 1), 1u);
  const auto weak = monitor->downgrade();
  monitor.reset();
  ASSERT_TRUE(main_.run_until([&] { return !weak.upgrade(); }));
  EXPECT_EQ(threads_since(threads), 0u);
  touch(assets_ / "unwatched.mov");
  main_.run_for(100ms);
  EXPECT_TRUE(lines_->empty());
}

TEST_F(MonitorTest, StartAndDropCyclesLeaveNoDescriptorOrThreadBehind) {
  // Changes that arrive after their Monitor has gone are logged: not here.
  StderrToFile log(temp_.path() / "log");
  const auto descriptors = descriptor_count();
  const auto threads = thread_ids();
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) {
      auto failed = start_monitor(main_.executor(), assets_ / "missing", workspace_recipient());
      ASSERT_FALSE(failed.has_value());
      continue;
    }
    std::optional<actor::Addr<Monitor>> monitor = start();
    touch(assets_ / fmt::format("{}.mov", i));
    const auto weak = monitor->downgrade();
    monitor.reset();
    ASSERT_TRUE(main_.run_until([&] { return !weak.upgrade(); })) << "cycle " << i;
  }
  EXPECT_EQ(descriptor_count(), descriptors);
  EXPECT_EQ(threads_since(threads), 0u);
}

// As many files as fast as possible: the main thread keeps serving its other
// work meanwhile, and what the kernel cannot hold arrives as an overflow error.
TEST_F(MonitorTest, AFloodOfChangesNeitherStallsTheMainThreadNorLosesTheProcess) {
  constexpr int kFiles = 20'000;
  auto monitor = start();

  // Other work of the main thread: a tick every 10 ms. The ticks served while
  // the files are written and reported are counted; the longest gap between
  // two is only shown, since a loaded machine may stretch any gap.
  boost::asio::steady_timer tick(main_.executor());
  auto last_tick = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_gap{};
  int ticks = 0;
  std::function<void()> arm = [&] {
    tick.expires_after(10ms);
    tick.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      const auto now = std::chrono::steady_clock::now();
      longest_gap = std::max(longest_gap, now - last_tick);
      last_tick = now;
      ++ticks;
      arm();
    });
  };
  arm();

  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (int i = 0; i < kFiles; ++i) {
      const int fd =
          ::open((assets_ / fmt::format("f{}", i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    written = true;
  });
  const auto created = [&] {
    return std::count_if(lines_->begin(), lines_->end(), [](const std::string& line) {
      return line.starts_with("MonitorEvent { event: Create(File)");
    });
  };
  const auto overflowed = [&] {
    return std::any_of(lines_->begin(), lines_->end(), [](const std::string& line) {
      return line.starts_with("MonitorEvent { event: Error(Overflow)");
    });
  };
  // Until every file is reported, or, after an overflow, the reports have
  // stopped: how many of them are lost is not known then.
  std::size_t seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(main_.run_until([&] {
    const auto now = std::chrono::steady_clock::now();
    if (lines_->size() != seen) {
      seen = lines_->size();
      quiet_since = now;
    }
    return written && (created() >= kFiles || (overflowed() && now - quiet_since > 1s));
  })) << created()
      << " of " << kFiles << " reported";
  writer.join();
  tick.cancel();
  main_.run_for(10ms);

  const auto delivered = lines_->size();
  std::cout << "flood of " << kFiles << " files: " << delivered << " events delivered ("
            << created() << " creations), overflow: " << (overflowed() ? "yes" : "no")
            << ", longest main-thread gap: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count()
            << " ms\n";
  EXPECT_TRUE(created() >= kFiles || overflowed());
  // Writing 20,000 files takes far longer than one tick: a main thread held
  // up by the flood throughout would have served none.
  EXPECT_GT(ticks, 0);
}

}  // namespace
}  // namespace qx::ostrel::test_support
