// The folder watcher against the real file system: what each change in the
// tree reports, that nothing from outside it does, the errors of the start,
// and that dropping the watcher ends its thread at once.
#include "platform/dir_watcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "patience.h"
#include "process_counts.h"
#include "temp_dir.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using platform::DirWatcher;
using platform::DirWatchResult;
using namespace std::chrono_literals;

using test::kPatience;

using test::TempDir;

void touch(const fs::path& path, const std::string& content = "") {
  std::ofstream(path, std::ios::app) << content;
}

// The rendering of one event: `Create(File) "/x/a"`.
std::string line(std::string_view kind, const fs::path& path) {
  return fmt::format("{} {:?}", kind, path.native());
}

std::string rename_line(const fs::path& from, const fs::path& to) {
  return fmt::format("Rename(Both) {:?} -> {:?}", from.native(), to.native());
}

// Records the rendering of every result the watcher's thread reports.
class Recorder {
 public:
  DirWatcher::Callback callback() {
    return [this](DirWatchResult result) {
      std::lock_guard lock(mutex_);
      lines_.push_back(platform::debug_text(result));
      changed_.notify_all();
    };
  }
  // Waits until `expected` has been reported in this order, other lines
  // between them allowed.
  bool wait_for(const std::vector<std::string>& expected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return in_order(expected); });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  bool in_order(const std::vector<std::string>& expected) const {
    auto at = lines_.begin();
    for (const auto& want : expected) {
      at = std::find(at, lines_.end(), want);
      if (at == lines_.end()) return false;
      ++at;
    }
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Holds the watcher's thread in the callback once it reports the line given
// to `hold_at`, until `open`: a change made meanwhile falls between two of
// the watcher's steps.
class Gate {
 public:
  explicit Gate(Recorder& recorder) : record_(recorder.callback()) {}
  DirWatcher::Callback callback() {
    return [this](DirWatchResult result) {
      const std::string text = platform::debug_text(result);
      record_(std::move(result));
      std::unique_lock lock(mutex_);
      if (text != held_at_) return;
      // Bounded, so that a failed test still drops its watcher.
      opened_.wait_for(lock, kPatience, [&] { return open_; });
    };
  }
  void hold_at(std::string line) {
    std::lock_guard lock(mutex_);
    held_at_ = std::move(line);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  DirWatcher::Callback record_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::string held_at_;
  bool open_ = false;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// The watched folder is <temp>/Media/Assets; <temp>/outside is not watched.
class DirWatcherTest : public ::testing::Test {
 protected:
  DirWatcherTest() {
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void start() { start(recorder_.callback()); }
  void start(DirWatcher::Callback callback) {
    auto watcher = DirWatcher::start(root_, std::move(callback));
    ASSERT_TRUE(watcher.has_value()) << watcher.error().diagnostic();
    watcher_.emplace(std::move(*watcher));
  }
  void expect_reported(const std::vector<std::string>& expected) {
    EXPECT_TRUE(recorder_.wait_for(expected)) << "expected in this order:" << joined(expected)
                                              << "\nreported:" << joined(recorder_.lines());
  }

  TempDir temp_;
  fs::path root_ = temp_.path() / "Media" / "Assets";
  fs::path outside_ = temp_.path() / "outside";
  Recorder recorder_;
  Gate gate_{recorder_};               // holds nothing until told where
  std::optional<DirWatcher> watcher_;  // declared last: stops before the recorder goes
};

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> before;  // before the start
  std::function<void(const fs::path& root, const fs::path& outside)> change;
  std::function<std::vector<std::string>(const fs::path& root, const fs::path& outside)> expected;
};

const ChangeCase kChanges[] = {
    {"file in the folder", [](auto&, auto&) {}, [](auto& r, auto&) { touch(r / "a.mov"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Create(File)", r / "a.mov")};
     }},
    {"file in a subfolder that existed at the start",
     [](auto& r, auto&) { fs::create_directories(r / "x" / "y"); },
     [](auto& r, auto&) { touch(r / "x" / "y" / "a.mov"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Create(File)", r / "x" / "y" / "a.mov")};
     }},
    {"file in a subfolder created just before", [](auto&, auto&) {},
     [](auto& r, auto&) {
       fs::create_directory(r / "new");
       touch(r / "new" / "a.mov");
     },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Create(Folder)", r / "new"), line("Create(File)", r / "new" / "a.mov")};
     }},
    {"content written", [](auto& r, auto&) { touch(r / "a.mov"); },
     [](auto& r, auto&) { touch(r / "a.mov", "more"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Modify(Data)", r / "a.mov")};
     }},
    {"permissions changed", [](auto& r, auto&) { touch(r / "a.mov"); },
     [](auto& r, auto&) { fs::permissions(r / "a.mov", fs::perms::owner_read); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Modify(Metadata)", r / "a.mov")};
     }},
    {"file and folder deleted",
     [](auto& r, auto&) {
       fs::create_directories(r / "d");
       touch(r / "d" / "a.mov");
     },
     [](auto& r, auto&) { fs::remove_all(r / "d"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Remove(File)", r / "d" / "a.mov"), line("Remove(Folder)", r / "d")};
     }},
    {"file renamed within the tree",
     [](auto& r, auto&) {
       fs::create_directories(r / "sub");
       touch(r / "a.mov");
     },
     [](auto& r, auto&) { fs::rename(r / "a.mov", r / "sub" / "b.mov"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {rename_line(r / "a.mov", r / "sub" / "b.mov")};
     }},
    {"file moved out", [](auto& r, auto&) { touch(r / "a.mov"); },
     [](auto& r, auto& o) { fs::rename(r / "a.mov", o / "a.mov"); },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Rename(From)", r / "a.mov")};
     }},
    {"file moved in", [](auto&, auto& o) { touch(o / "a.mov"); },
     [](auto& r, auto& o) { fs::rename(o / "a.mov", r / "a.mov"); },
     [](auto& r, auto&) -> std::vector<std::string> { return {line("Rename(To)", r / "a.mov")}; }},
    // The watches follow folders that move: new paths, and watched from then on.
    {"folder moved in, then a file created in it",
     [](auto&, auto& o) { fs::create_directories(o / "in" / "deep"); },
     [](auto& r, auto& o) {
       fs::rename(o / "in", r / "in");
       touch(r / "in" / "deep" / "a.mov");
     },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {line("Rename(To)", r / "in"), line("Create(Folder)", r / "in" / "deep"),
               line("Create(File)", r / "in" / "deep" / "a.mov")};
     }},
    {"folder renamed, then a file created in it",
     [](auto& r, auto&) { fs::create_directories(r / "d" / "deep"); },
     [](auto& r, auto&) {
       fs::rename(r / "d", r / "e");
       touch(r / "e" / "deep" / "a.mov");
     },
     [](auto& r, auto&) -> std::vector<std::string> {
       return {rename_line(r / "d", r / "e"), line("Create(File)", r / "e" / "deep" / "a.mov")};
     }},
};

TEST(DirWatcherChangesTest, ReportsEachChangeInTheTree) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path root = temp.path() / "Assets";
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    c.before(root, outside);
    Recorder recorder;
    auto watcher = DirWatcher::start(root, recorder.callback());
    ASSERT_TRUE(watcher.has_value()) << watcher.error().diagnostic();
    c.change(root, outside);
    const auto expected = c.expected(root, outside);
    EXPECT_TRUE(recorder.wait_for(expected)) << "expected in this order:" << joined(expected)
                                             << "\nreported:" << joined(recorder.lines());
  }
}

// The watch of a new folder comes after its creation: whatever went into it
// meanwhile is found by looking into it. Repeated, since the race goes either way.
TEST_F(DirWatcherTest, NestedFoldersCreatedInOneGoLoseNothing) {
  start();
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    const fs::path top = root_ / fmt::format("n{}", i);
    fs::create_directories(top / "b" / "c");
    touch(top / "b" / "c" / "f.mov");
    expected.push_back(line("Create(Folder)", top));
    expected.push_back(line("Create(File)", top / "b" / "c" / "f.mov"));
  }
  for (std::size_t i = 0; i < expected.size(); i += 2)
    expect_reported({expected[i], expected[i + 1]});
  // Each nested file was reported below its folders.
  const auto lines = recorder_.lines();
  for (int i = 0; i < 50; ++i) {
    const fs::path c = root_ / fmt::format("n{}", i) / "b" / "c";
    EXPECT_NE(std::find(lines.begin(), lines.end(), line("Create(Folder)", c)), lines.end()) << c;
  }
}

TEST_F(DirWatcherTest, NothingFromOutsideTheTree) {
  fs::create_directories(root_ / "leaving");
  start();
  touch(temp_.path() / "Media" / "beside.mov");
  touch(outside_ / "elsewhere.mov");
  fs::create_directories(temp_.path() / "Thumbnails");
  touch(temp_.path() / "Thumbnails" / "t.jpg");
  // A folder that has moved out is no longer watched.
  fs::rename(root_ / "leaving", outside_ / "left");
  touch(outside_ / "left" / "after.mov");
  touch(root_ / "sentinel");
  expect_reported(
      {line("Rename(From)", root_ / "leaving"), line("Create(File)", root_ / "sentinel")});
  for (const auto& l : recorder_.lines()) {
    EXPECT_TRUE(l.find(root_.string()) != std::string::npos) << l;
    EXPECT_EQ(l.find("after.mov"), std::string::npos) << l;
  }
}

// The callback holds the thread while more changes come than the kernel
// queues: the overflow arrives as an error, and the watch goes on, with the
// folders created meanwhile watched too.
TEST_F(DirWatcherTest, AnOverflowIsReportedAndTheWatchGoesOn) {
  std::size_t queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit == 0 || queue_limit > 100'000) GTEST_SKIP() << "queue limit " << queue_limit;

  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  auto record = recorder_.callback();
  auto watcher = DirWatcher::start(root_, [&, record](DirWatchResult result) {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
    lock.unlock();
    record(std::move(result));
  });
  ASSERT_TRUE(watcher.has_value());
  struct Gate {  // opens before the watcher is dropped, even when an assertion fails
    std::mutex& mutex;
    std::condition_variable& opened;
    bool& open;
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      opened.notify_all();
    }
    ~Gate() { release(); }
  } gate{mutex, opened, open};

  for (std::size_t i = 0; i < queue_limit + 1000; ++i) touch(root_ / fmt::format("f{}", i));
  fs::create_directory(root_ / "late");
  gate.release();
  const std::string overflow = "Error(Overflow) Too many changes at once: some were lost";
  expect_reported({overflow});
  touch(root_ / "late" / "a.mov");
  expect_reported({overflow, line("Create(File)", root_ / "late" / "a.mov")});
}

TEST_F(DirWatcherTest, StartFailsWhenTheFolderCannotBeWatched) {
  touch(temp_.path() / "file");
  fs::create_directories(temp_.path() / "locked");
  fs::permissions(temp_.path() / "locked", fs::perms::none);
  struct Case {
    fs::path folder;
    std::string text;
  };
  std::vector<Case> cases = {
      {temp_.path() / "missing", fmt::format("Cannot watch {:?}: No such file or directory",
                                             (temp_.path() / "missing").native())},
      {temp_.path() / "file",
       fmt::format("Cannot watch {:?}: Not a directory", (temp_.path() / "file").native())},
      // Not the folder before the NUL.
      {temp_.path().string() + std::string("\0/file", 6),
       fmt::format("Cannot watch {:?}: Invalid argument",
                   temp_.path().string() + std::string("\0/file", 6))},
  };
  // Root reads everything.
  if (::geteuid() != 0) {
    cases.push_back({temp_.path() / "locked", fmt::format("Cannot watch {:?}: Permission denied",
                                                          (temp_.path() / "locked").native())});
  }
  for (const auto& c : cases) {
    auto watcher = DirWatcher::start(c.folder, recorder_.callback());
    ASSERT_FALSE(watcher.has_value()) << c.folder;
    EXPECT_EQ(watcher.error().kind, platform::DirWatchErrorKind::kWatch);
    EXPECT_EQ(watcher.error().text(), c.text);
  }
  EXPECT_TRUE(recorder_.lines().empty());
}

TEST_F(DirWatcherTest, AnUnreadableSubfolderIsReportedAndTheRestIsWatched) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(root_ / "locked");
  fs::permissions(root_ / "locked", fs::perms::none);
  start();
  touch(root_ / "a.mov");
  expect_reported({"Error(Watch) " + fmt::format("Cannot watch {:?}: Permission denied",
                                                 (root_ / "locked").native()),
                   line("Create(File)", root_ / "a.mov")});
}

// Takes every descriptor this process may open until it is destroyed, so
// that the watcher's thread cannot open a folder meanwhile.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) held_.push_back(fd);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
  ~DescriptorsUsedUp() {
    for (const int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// A folder tree moved in while no descriptor is left: the top folder is
// watched (a watch needs no descriptor) but cannot be looked into, so the
// folders inside it go unwatched. That is said, naming the folder; the rest
// of the tree stays watched, and a folder moved in later is watched in full.
TEST_F(DirWatcherTest, AFolderThatCannotBeLookedIntoIsReportedByName) {
  fs::create_directories(outside_ / "tree" / "inner" / "deeper");
  fs::create_directories(outside_ / "later" / "inner");
  start();
  {
    DescriptorsUsedUp used_up;
    fs::rename(outside_ / "tree", root_ / "tree");
    expect_reported({line("Rename(To)", root_ / "tree"),
                     fmt::format("Error(List) Cannot look into {:?}: Too many open files; the "
                                 "folders inside it are not watched",
                                 (root_ / "tree").native())});
  }
  touch(root_ / "tree" / "a.mov");
  fs::rename(outside_ / "later", root_ / "later");
  touch(root_ / "later" / "inner" / "b.mov");
  expect_reported({line("Create(File)", root_ / "tree" / "a.mov"),
                   line("Rename(To)", root_ / "later"),
                   line("Create(File)", root_ / "later" / "inner" / "b.mov")});
}

// A tree moved in and renamed at once, as an unpacker does: the watch of its
// first name may fail for want of the folder, or that of a folder inside it,
// and the rename must still leave the whole tree watched. Repeated, since the
// race goes either way.
TEST_F(DirWatcherTest, ATreeMovedInAndRenamedAtOnceIsWatchedInFull) {
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i)
    fs::create_directories(outside_ / fmt::format("t{}", i) / "inner");
  start();
  std::vector<std::string> expected;
  for (int i = 0; i < kRounds; ++i) {
    const fs::path renamed = root_ / fmt::format("r{}", i);
    fs::rename(outside_ / fmt::format("t{}", i), root_ / fmt::format("t{}", i));
    fs::rename(root_ / fmt::format("t{}", i), renamed);
    for (const fs::path& file : {renamed / "a.mov", renamed / "inner" / "b.mov"}) {
      touch(file);
      expected.push_back(line("Create(File)", file));
    }
  }
  touch(root_ / "sentinel");
  expect_reported({line("Create(File)", root_ / "sentinel")});
  // Whatever was written is reported before the sentinel's own creation.
  const auto lines = recorder_.lines();
  std::vector<std::string> lost;
  std::ranges::copy_if(expected, std::back_inserter(lost), [&](const auto& want) {
    return std::ranges::find(lines, want) == lines.end();
  });
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << expected.size() << " lost:" << joined(lost);
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("Error")) << l;
}

// Where a tree tN/inner, moved into the watched folder, goes on to.
struct MovedOn {
  fs::path tree;     // <root>/tN, as moved in
  fs::path renamed;  // <root>/rN
  fs::path away;     // <outside>/goneN
};

struct MoveOnCase {
  const char* name;
  bool held_inside;  // the watcher is held before watching tN/inner, not tN
  std::function<void(const MovedOn&)> move_on;
  std::function<std::string(const MovedOn&)> told;  // the event that tells it
  std::vector<std::string> written;                 // files then written below rN
};

const MoveOnCase kMovesOn[] = {
    {"renamed before it is watched",
     false,
     [](const MovedOn& m) { fs::rename(m.tree, m.renamed); },
     [](const MovedOn& m) { return rename_line(m.tree, m.renamed); },
     {"a.mov", "inner/b.mov"}},
    {"renamed before the folder inside it is watched",
     true,
     [](const MovedOn& m) { fs::rename(m.tree, m.renamed); },
     [](const MovedOn& m) { return rename_line(m.tree, m.renamed); },
     {"a.mov", "inner/b.mov"}},
    {"moved out before it is watched",
     false,
     [](const MovedOn& m) { fs::rename(m.tree, m.away); },
     [](const MovedOn& m) { return line("Rename(From)", m.tree); },
     {}},
    {"moved out before the folder inside it is watched",
     true,
     [](const MovedOn& m) { fs::rename(m.tree, m.away); },
     [](const MovedOn& m) { return line("Rename(From)", m.tree); },
     {}},
    {"removed before it is watched",
     false,
     [](const MovedOn& m) { fs::remove_all(m.tree); },
     [](const MovedOn& m) { return line("Remove(Folder)", m.tree); },
     {}},
};

// The watcher is held between reporting a folder that appeared and watching
// it (or the folder inside it) while the folder goes on elsewhere: the watch
// fails for want of the folder, and the folder's own event says what became
// of it. A renamed tree is watched in full under its new name; none of this is
// an error.
TEST_F(DirWatcherTest, AFolderThatGoesOnBeforeItIsWatchedIsFollowedByItsOwnEvent) {
  start(gate_.callback());
  for (std::size_t i = 0; i < std::size(kMovesOn); ++i) {
    const auto& c = kMovesOn[i];
    SCOPED_TRACE(c.name);
    const MovedOn m{root_ / fmt::format("t{}", i), root_ / fmt::format("r{}", i),
                    outside_ / fmt::format("gone{}", i)};
    const fs::path outer = outside_ / m.tree.filename();
    fs::create_directories(outer / "inner");
    const std::string held_at =
        c.held_inside ? line("Create(Folder)", m.tree / "inner") : line("Rename(To)", m.tree);
    gate_.hold_at(held_at);
    fs::rename(outer, m.tree);
    ASSERT_TRUE(recorder_.wait_for({held_at})) << joined(recorder_.lines());
    c.move_on(m);
    gate_.open();
    std::vector<std::string> expected{c.told(m)};
    for (const auto& name : c.written) {
      touch(m.renamed / name);
      expected.push_back(line("Create(File)", m.renamed / name));
    }
    const fs::path sentinel = root_ / fmt::format("sentinel{}", i);
    touch(sentinel);
    expected.push_back(line("Create(File)", sentinel));
    expect_reported(expected);
  }
  for (const auto& l : recorder_.lines()) EXPECT_FALSE(l.starts_with("Error")) << l;
}

// Trees that come and go at once, as unpackers, sync tools and people make
// them: each is moved in and at once renamed and removed, moved out, or
// removed, by several threads for a few seconds. Each tree is gone and a
// change tells what became of it, however soon: none of it is an error.
TEST_F(DirWatcherTest, TreesThatComeAndGoAtOnceGiveNoError) {
  constexpr int kMovers = 8;
  constexpr auto kChurnFor = 3s;
  start();
  const auto until = std::chrono::steady_clock::now() + kChurnFor;
  std::vector<int> trees(kMovers, 0);
  std::vector<std::thread> movers;
  for (int m = 0; m < kMovers; ++m) {
    movers.emplace_back([&, m] {
      for (int& i = trees[static_cast<std::size_t>(m)]; std::chrono::steady_clock::now() < until;
           ++i) {
        const std::string name = fmt::format("{}-{}", m, i);
        const fs::path made = outside_ / ("t" + name);
        // Half of them are a bare folder, which goes at once: the watcher
        // looks into it just as it goes. The others have folders inside.
        fs::create_directories(made);
        if (i / 3 % 2 == 1) {
          fs::create_directories(made / "a" / "b");
          touch(made / "a" / "f.mov");
        }
        const fs::path in = root_ / ("t" + name);
        fs::rename(made, in);
        switch (i % 3) {
          case 0: {
            const fs::path renamed = root_ / ("r" + name);
            fs::rename(in, renamed);
            fs::remove_all(renamed);
            break;
          }
          case 1: {
            const fs::path away = outside_ / ("gone" + name);
            fs::rename(in, away);
            fs::remove_all(away);
            break;
          }
          default:
            fs::remove_all(in);
        }
      }
    });
  }
  for (auto& mover : movers) mover.join();
  touch(root_ / "sentinel");
  expect_reported({line("Create(File)", root_ / "sentinel")});
  // Every change has been handled: a folder still missed would be reported
  // after the watcher's quiet while, well within this.
  std::this_thread::sleep_for(1s);
  // A watcher slower than the movers (a sanitizer build) may let the kernel's
  // queue overflow: said as it should be, and no folder's fault.
  const std::string overflow = "Error(Overflow)";
  std::vector<std::string> errors;
  std::size_t overflows = 0;
  for (const auto& l : recorder_.lines()) {
    if (l.starts_with(overflow)) {
      ++overflows;
    } else if (l.starts_with("Error")) {
      errors.push_back(l);
    }
  }
  int total = 0;
  for (const int n : trees) total += n;
  EXPECT_TRUE(errors.empty()) << errors.size() << " errors for " << total
                              << " trees:" << joined(errors);
  std::cout << total << " trees came and went in " << kChurnFor.count() << " s: " << errors.size()
            << " errors, " << overflows << " overflows\n";
}

// A folder that vanishes without any event (here a file system mounted over
// the folder above it hides it, as a network share can change unseen) is
// reported by name once every queued change has been handled.
TEST_F(DirWatcherTest, AFolderGoneWithoutAnEventIsReportedByName) {
  fs::create_directories(outside_ / "t" / "inner");
  gate_.hold_at(line("Create(Folder)", root_ / "t" / "inner"));
  start(gate_.callback());
  fs::rename(outside_ / "t", root_ / "t");
  ASSERT_TRUE(recorder_.wait_for({line("Create(Folder)", root_ / "t" / "inner")}));
  const bool mounted = ::mount("none", (root_ / "t").c_str(), "tmpfs", 0, nullptr) == 0;
  const int mount_error = errno;
  struct Unmount {  // before the temporary folder goes
    fs::path at;
    bool mounted;
    ~Unmount() {
      if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{root_ / "t", mounted};
  gate_.open();
  if (!mounted) GTEST_SKIP() << "cannot mount here: " << std::strerror(mount_error);
  expect_reported({fmt::format("Error(Watch) Cannot watch {:?}: No such file or directory",
                               (root_ / "t" / "inner").native())});
}

// Dropped while its thread waits for the next change, the watcher wakes the
// thread rather than waiting for a change (which would hang the test), ends
// it and closes everything.
TEST_F(DirWatcherTest, DroppingEndsTheThreadAndClosesEverything) {
  const auto threads = test::thread_ids();
  const auto descriptors = test::descriptor_count();
  start();
  touch(root_ / "a.mov");
  expect_reported({line("Create(File)", root_ / "a.mov")});
  std::this_thread::sleep_for(50ms);  // the thread is back in its wait
  watcher_.reset();
  EXPECT_EQ(test::threads_since(threads), 0u);
  EXPECT_EQ(test::descriptor_count(), descriptors);
}

TEST(DirWatchResultTest, RendersOneReadableLine) {
  using platform::DirEvent;
  using platform::DirEventKind;
  using platform::DirWatchError;
  using platform::DirWatchErrorKind;
  struct Case {
    DirWatchResult result;
    std::string text;
  };
  const Case cases[] = {
      {DirEvent{DirEventKind::kCreateFile, {"/show/Media/Assets/a.mov"}},
       R"(Create(File) "/show/Media/Assets/a.mov")"},
      {DirEvent{DirEventKind::kRenameBoth, {"/A/x.mov", "/A/sub/y.mov"}},
       R"(Rename(Both) "/A/x.mov" -> "/A/sub/y.mov")"},
      // A name cannot break the line, whatever bytes it holds.
      {DirEvent{DirEventKind::kRemoveFolder, {"/A/two\nlines\xff"}},
       R"(Remove(Folder) "/A/two\nlines\xff")"},
      {std::unexpected(DirWatchError{.kind = DirWatchErrorKind::kOverflow}),
       "Error(Overflow) Too many changes at once: some were lost"},
      {std::unexpected(DirWatchError{.kind = DirWatchErrorKind::kWatchLimit,
                                     .path = "/A/deep",
                                     .cause = {ENOSPC, std::system_category()}}),
       R"(Error(WatchLimit) Too many folder watches (fs.inotify.max_user_watches): "/A/deep" is not watched)"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::debug_text(c.result), c.text);
  const DirWatchError missing{
      .kind = DirWatchErrorKind::kWatch, .path = "/A", .cause = {ENOENT, std::system_category()}};
  EXPECT_EQ(missing.diagnostic(), R"(Watch(path: "/A", errno: 2))");
}

}  // namespace
}  // namespace qx
