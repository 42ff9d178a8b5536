// The whole service, end to end, beside its parts.
// (a) One client adds 500 distinct short videos (every path a new asset) and
//     waits until every reference is ready: renders per second from the first
//     add to the last ready notification, beside the worker alone over its
//     pipes on the same files and one ffmpeg process per file (on 20 files).
//     Each worker renders one file untimed first (libraries and codecs load).
// (b) Start on a library of 10,000 references, built through the service:
//     the library of (a) grown by adds of its files, which are known and not
//     rendered again. Time to the StartReply and its size, read without the
//     1 MiB packet limit of ordinary readers.
// (c) The first Start after a restart, side by side, on two copies of the
//     library of (b) grown by 200 new files each: one whose renders ended
//     before the service stopped, one whose service was killed (SIGKILL) as
//     soon as the adds were answered, so that their renders are left to
//     resume. Two restarts, one with each library first; and the time until
//     the resumed renders are all ready.
// (d) The service's resident memory after 1,000 and after 10,000 clients
//     that connect, Start on a library without adds and leave, on a service
//     of its own.
// (e) Start on a copy of the library of (b) on a small tmpfs, by a service
//     started while that disk is full (its store is read-only), beside a
//     service started once there is room: five Starts each, on new
//     connections. Mounting needs root; the tmpfs lives in a mount namespace
//     of the benchmark's own. Without root, (e) is left out.
// Run it in a network namespace of its own (`unshare --net`) when another
// service of the same user may be running: the socket name is per user.
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "service_client.h"
#include "worker_pipe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Add = std::pair<std::string, std::string>;  // uuid, url

constexpr int kVideos = 500;
constexpr int kFfmpegFiles = 20;
constexpr int kSourceClips = 5;
constexpr int kReferences = 10000;
constexpr int kStarts = 3;
constexpr int kResumed = 200;
constexpr int kQuietClients = 10000;
constexpr int kDiskStarts = 5;
// The small disk of (e): the store and room for the writes of the Starts with
// room (each refreshes the access dates of every record).
constexpr std::uintmax_t kDiskRoom = 64 << 20;
constexpr std::size_t kPacketLimit = 1048576;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A few distinct clips, each its own colours, shaped as the design measures
// the rendering library (640x360 H.264).
bool make_sources(const fs::path& dir) {
  for (int i = 0; i < kSourceClips; ++i) {
    if (!run(fmt::format("ffmpeg -loglevel error -nostdin -y -f lavfi "
                         "-i testsrc=size=640x360:rate=25 -t 1 -vf hue=h={} -pix_fmt yuv420p "
                         "-c:v libx264 '{}'",
                         i * 40, (dir / fmt::format("src{}.mp4", i)).string()))) {
      return false;
    }
  }
  return true;
}

std::string uuid_of(int series, int i) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", series, i);
}

// `count` copies of the source clips under `folder`, each a path of its own.
std::vector<std::string> copies(const fs::path& sources, const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path file = folder / fmt::format("v{:04}.mp4", i);
    fs::copy_file(sources / fmt::format("src{}.mp4", i % kSourceClips), file,
                  fs::copy_options::overwrite_existing);
    files.push_back(file.string());
  }
  return files;
}

struct AddRun {
  double seconds = 0;   // first add sent to the last ready notification
  double answered = 0;  // first add sent to the last answer
  int ready = 0;
  int failed = 0;  // error answers and error states
};

// Sends every add from a thread of its own while this one reads answers and
// notifications, until each reference has been pushed ready (or failed).
AddRun add_all(qx::bench::ServiceClient& client, const std::vector<Add>& adds) {
  AddRun result;
  const auto start = Clock::now();
  std::atomic<bool> sent_all{true};
  std::thread sender([&] {
    for (const auto& [uuid, url] : adds) {
      if (!client.send(qx::bench::add_message(uuid, url))) {
        sent_all = false;
        return;
      }
    }
  });
  int answers = 0;
  while (result.ready + result.failed < static_cast<int>(adds.size()) ||
         answers < static_cast<int>(adds.size())) {
    auto message = client.read();
    if (!message) break;
    if (message->has_response()) {
      ++answers;
      result.answered = seconds_since(start);
      if (message->response().has_error()) ++result.failed;
      continue;
    }
    const auto& status = message->notification().reference();
    if (status.has_ready()) {
      ++result.ready;
      result.seconds = seconds_since(start);
    } else if (status.has_error()) {
      ++result.failed;
    }
  }
  sender.join();
  if (!sent_all) result.failed = static_cast<int>(adds.size());
  return result;
}

std::optional<qx::bench::ServiceClient> started(const fs::path& show) {
  auto client = qx::bench::ServiceClient::connect();
  if (!client || !client->send(qx::bench::start_message("start", show.string()))) return {};
  auto answer = client->read();
  if (!answer || !answer->response().reply().has_start()) return {};
  return client;
}

// The worker alone over its pipes on `files`, its start not timed.
std::optional<double> worker_rate(const std::vector<std::string>& files, const fs::path& out) {
  auto worker =
      qx::brannic_support::WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", out / "worker.log");
  if (!worker) return std::nullopt;
  auto request = [&](const std::string& input, int i) {
    brannic::Request r;
    r.set_input(input);
    r.set_output((out / fmt::format("w{:04}.jpg", i)).string());
    // What the service asks for: 480x270 at the start of the file.
    r.mutable_transformation()->set_width(480);
    r.mutable_transformation()->set_height(270);
    return r;
  };
  if (!worker->send(request(files[0], -1)) || !worker->receive()) return std::nullopt;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!worker->send(request(files[i], static_cast<int>(i)))) return std::nullopt;
    auto reply = worker->receive();
    if (!reply || !reply->has_response()) return std::nullopt;
  }
  return files.size() / seconds_since(start);
}

std::optional<double> ffmpeg_rate(const std::vector<std::string>& files, const fs::path& out) {
  const auto start = Clock::now();
  for (int i = 0; i < kFfmpegFiles; ++i) {
    if (!run(fmt::format("ffmpeg -loglevel error -nostdin -y -i '{}' -frames:v 1 -s 480x270 '{}'",
                         files[i], (out / fmt::format("f{:04}.jpg", i)).string()))) {
      return std::nullopt;
    }
  }
  return kFfmpegFiles / seconds_since(start);
}

// Sends every add, then reads until each has been answered; notifications
// that arrive meanwhile are dropped. False on any error.
bool add_answered(qx::bench::ServiceClient& client, const std::vector<Add>& adds) {
  for (const auto& [uuid, url] : adds) {
    if (!client.send(qx::bench::add_message(uuid, url))) return false;
  }
  for (std::size_t answers = 0; answers < adds.size();) {
    auto message = client.read();
    if (!message) return false;
    if (!message->has_response()) continue;
    if (message->response().has_error()) return false;
    ++answers;
  }
  return true;
}

struct FirstStart {
  double seconds = 0;  // to the StartReply
  int listed = 0;
  std::vector<std::string> pending{};  // uuids listed pending
};

// A Start on a fresh connection, timed to its answer. The client stays
// connected in `client` for the pushes that follow.
std::optional<FirstStart> timed_start(std::optional<qx::bench::ServiceClient>& client,
                                      const fs::path& show) {
  client.reset();
  auto connected = qx::bench::ServiceClient::connect();
  if (!connected) return std::nullopt;
  client.emplace(std::move(*connected));
  const auto start = Clock::now();
  if (!client->send(qx::bench::start_message("s", show.string()))) return std::nullopt;
  auto answer = client->read();
  FirstStart result{.seconds = seconds_since(start)};
  if (!answer || !answer->response().reply().has_start()) return std::nullopt;
  const auto& reply = answer->response().reply().start();
  result.listed = reply.references_size();
  for (const auto& reference : reply.references()) {
    if (reference.has_pending()) result.pending.push_back(reference.uuid());
  }
  return result;
}

// Reads pushes until each of `uuids` has been pushed ready; seconds taken, or
// nullopt on an error state or a silence of two minutes.
std::optional<double> until_ready(qx::bench::ServiceClient& client,
                                  const std::vector<std::string>& uuids) {
  const auto start = Clock::now();
  std::set<std::string> waiting(uuids.begin(), uuids.end());
  while (!waiting.empty()) {
    auto message = client.read();
    if (!message) return std::nullopt;
    const auto& status = message->notification().reference();
    if (status.has_error()) return std::nullopt;
    if (status.has_ready()) waiting.erase(status.uuid());
  }
  return seconds_since(start);
}

// Connects, Starts on `show` and leaves, `count` times one after another.
bool come_and_go(const fs::path& show, int count) {
  for (int i = 0; i < count; ++i) {
    auto client = qx::bench::ServiceClient::connect();
    if (!client || !client->send(qx::bench::start_message("s", show.string()))) return false;
    auto answer = client->read();
    if (!answer || !answer->response().reply().has_start()) return false;
  }
  return true;
}

// The bytes of the files in `folder` and below; only of those ending in
// `suffix` when one is given.
std::uintmax_t folder_bytes(const fs::path& folder, std::string_view suffix = {}) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().string().ends_with(suffix)) {
      bytes += entry.file_size();
    }
  }
  return bytes;
}

// A tmpfs of `bytes` mounted on a new folder, in a mount namespace of this
// process's own (so it goes with the process); the folder, or the reason.
std::optional<fs::path> small_disk(std::uintmax_t bytes, std::string& reason) {
  if (::geteuid() != 0) {
    reason = "mounting a tmpfs needs root";
    return std::nullopt;
  }
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    reason = fmt::format("no mount namespace of our own: {}", std::strerror(errno));
    return std::nullopt;
  }
  std::string pattern = (fs::temp_directory_path() / "bench-disk-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    reason = fmt::format("mkdtemp: {}", std::strerror(errno));
    return std::nullopt;
  }
  const std::string options = fmt::format("size={},mode=0755", bytes);
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    reason = fmt::format("cannot mount a tmpfs: {}", std::strerror(errno));
    fs::remove(pattern);
    return std::nullopt;
  }
  return fs::path(pattern);
}

// Writes `path` until the file system has no room left.
bool fill_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string chunk(1 << 16, 'x');
  for (;;) {
    const ssize_t written = ::write(fd, chunk.data(), chunk.size());
    if (written > 0 || (written < 0 && errno == EINTR)) continue;
    const bool full = written == 0 || errno == ENOSPC;
    ::close(fd);
    return full;
  }
}

// Seconds of `count` Starts of `show`, each on a new connection; nullopt
// (and why, on standard error) when one fails or does not list `expected`
// references.
std::optional<std::vector<double>> starts_of(const fs::path& show, int count, int expected) {
  std::vector<double> seconds;
  for (int i = 0; i < count; ++i) {
    auto client = qx::bench::ServiceClient::connect();
    if (!client) return std::nullopt;
    const auto start = Clock::now();
    if (!client->send(qx::bench::start_message("s", show.string()))) return std::nullopt;
    const auto answer = client->read();
    seconds.push_back(seconds_since(start));
    if (!answer || !answer->response().reply().has_start()) {
      fmt::print(stderr, "Start {}: {}\n", i + 1,
                 answer ? answer->response().ShortDebugString() : "no answer");
      return std::nullopt;
    }
    if (const int listed = answer->response().reply().start().references_size();
        listed != expected) {
      fmt::print(stderr, "Start {}: {} references listed, not {}\n", i + 1, listed, expected);
      return std::nullopt;
    }
  }
  return seconds;
}

// "median M ms, min A ms, max B ms (first F ms)" of `seconds`.
std::string spread(std::vector<double> seconds) {
  const double first = seconds.front();
  std::sort(seconds.begin(), seconds.end());
  return fmt::format("median {:6.1f} ms, min {:6.1f} ms, max {:6.1f} ms (first {:6.1f} ms)",
                     seconds[seconds.size() / 2] * 1000, seconds.front() * 1000,
                     seconds.back() * 1000, first * 1000);
}

int fail(const std::string& what) {
  fmt::print(stderr, "bench_service: {}\n", what);
  return 1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench_service_{}", ::getpid());
  fs::create_directories(dir / "out");
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  fmt::print("making {} source clips and {} copies...\n", kSourceClips, kVideos);
  if (!make_sources(dir)) return fail("could not make the clips with ffmpeg");
  const fs::path renders = dir / "renders";
  // One more file than timed: the warm-up render of each side.
  auto files = copies(dir, renders / "Media" / "Assets", kVideos + 1);
  const std::string warm_up = files.back();
  files.pop_back();

  auto service =
      qx::bench::ServiceProcess::start(fs::path(QX_BIN_DIR) / "ostrel", dir / "ostrel.log");
  if (!service)
    return fail("the service did not start (is another one running? use unshare --net)");

  // (a) The whole service on 500 new media files.
  auto client = started(renders);
  if (!client) return fail("Start failed");
  // The worker's first render (libraries and codecs loading) is not timed,
  // as for the worker alone.
  if (add_all(*client, {Add{uuid_of(2, 0), warm_up}}).ready != 1) return fail("warm-up failed");
  std::vector<Add> adds;
  for (int i = 0; i < kVideos; ++i) adds.emplace_back(uuid_of(1, i), files[i]);
  const pid_t worker_pid = qx::bench::first_child(service->pid());
  const double service_cpu = qx::bench::cpu_seconds(service->pid());
  const double worker_cpu = qx::bench::cpu_seconds(worker_pid);
  const AddRun service_run = add_all(*client, adds);
  // Processor time per render, which the machine's other load does not
  // change much: the service's own beside its worker's.
  const double service_ms = (qx::bench::cpu_seconds(service->pid()) - service_cpu) * 1000 / kVideos;
  const double worker_ms = (qx::bench::cpu_seconds(worker_pid) - worker_cpu) * 1000 / kVideos;
  if (service_run.failed > 0 || service_run.ready != kVideos) {
    return fail(fmt::format("{} ready, {} failed", service_run.ready, service_run.failed));
  }
  const double service_rate = kVideos / service_run.seconds;
  const auto worker = worker_rate(files, dir / "out");
  if (!worker) return fail("the worker alone failed");
  const auto ffmpeg = ffmpeg_rate(files, dir / "out");
  if (!ffmpeg) return fail("ffmpeg failed");

  // (b) The same library grown to 10,000 references by adds of its files,
  // now known: each is pushed ready at once from the store, nothing is
  // rendered. Spread over all files, since an add reads every snapshot of
  // its file's asset to find the newest.
  adds.clear();
  // The warm-up reference counts too.
  for (int i = kVideos + 1; i < kReferences; ++i) {
    adds.emplace_back(uuid_of(1, i), files[i % kVideos]);
  }
  const AddRun build = add_all(*client, adds);
  if (build.failed > 0 || build.ready != static_cast<int>(adds.size())) {
    return fail("building the library failed");
  }
  const fs::path library = renders;

  std::vector<double> start_seconds;
  std::size_t reply_bytes = 0;
  int listed = 0;
  std::size_t thumbnail_bytes = 0;
  for (int i = 0; i < kStarts; ++i) {
    auto reader = qx::bench::ServiceClient::connect();
    if (!reader) return fail("cannot connect");
    const auto start = Clock::now();
    if (!reader->send(qx::bench::start_message("s", library.string()))) return fail("send");
    auto answer = reader->read(&reply_bytes);
    start_seconds.push_back(seconds_since(start));
    if (!answer || !answer->response().reply().has_start()) return fail("no StartReply");
    listed = answer->response().reply().start().references_size();
    thumbnail_bytes =
        answer->response().reply().start().references(0).ready().thumbnail().url().size();
  }

  // (c) The first Start after a restart, with and without renders to resume:
  // two copies of the library of (b), each grown by new files. For one the
  // service stops with Ctrl-C once their renders are done; for the other it is
  // killed as soon as the adds are answered, while the renders wait.
  const fs::path service_program = fs::path(QX_BIN_DIR) / "ostrel";
  const auto restart = [&]() -> bool {
    service.reset();  // Ctrl-C: the stores close
    auto started_again = qx::bench::ServiceProcess::start(service_program, dir / "ostrel.log");
    if (!started_again) return false;
    service.emplace(std::move(*started_again));
    return true;
  };
  const auto grown_copy = [&](const fs::path& show, int series, bool kill) -> bool {
    service.reset();
    fs::create_directories(show / "Media");
    fs::copy(library / "Media" / "Database", show / "Media" / "Database",
             fs::copy_options::recursive);
    const auto new_files = copies(dir, show / "Media" / "Assets", kResumed);
    if (!restart()) return false;
    auto adder = started(show);
    if (!adder) return false;
    std::vector<Add> new_adds;
    for (int i = 0; i < kResumed; ++i) new_adds.emplace_back(uuid_of(series, i), new_files[i]);
    if (!kill) {
      const AddRun run = add_all(*adder, new_adds);
      return run.failed == 0 && run.ready == kResumed;
    }
    if (!add_answered(*adder, new_adds)) return false;
    service->kill_now();
    return true;
  };
  client.reset();
  const fs::path rendered = dir / "rendered";
  const fs::path cut_off = dir / "cut-off";
  if (!grown_copy(rendered, 3, false) || !grown_copy(cut_off, 4, true)) {
    return fail("growing the copies of the library failed");
  }
  // A second copy of the killed one, for the restart that opens it first.
  const fs::path cut_off_2 = dir / "cut-off-2";
  fs::create_directories(cut_off_2 / "Media" / "Assets");
  fs::copy(cut_off / "Media" / "Database", cut_off_2 / "Media" / "Database",
           fs::copy_options::recursive);

  struct Round {
    std::optional<FirstStart> plain;
    std::optional<FirstStart> resuming;
    std::optional<double> resumed_seconds;
  };
  std::vector<Round> rounds(2);
  for (int r = 0; r < 2; ++r) {
    if (!restart()) return fail("the service did not start again");
    std::optional<qx::bench::ServiceClient> plain_client;
    std::optional<qx::bench::ServiceClient> resuming_client;
    if (r == 0) {
      rounds[r].plain = timed_start(plain_client, rendered);
      rounds[r].resuming = timed_start(resuming_client, cut_off);
    } else {
      rounds[r].resuming = timed_start(resuming_client, cut_off_2);
      rounds[r].plain = timed_start(plain_client, rendered);
    }
    if (!rounds[r].plain || !rounds[r].resuming) return fail("a first Start failed");
    rounds[r].resumed_seconds = until_ready(*resuming_client, rounds[r].resuming->pending);
  }

  // (d) Clients that come and go on a library without adds, on a service of
  // its own.
  const fs::path quiet = dir / "quiet";
  fs::create_directories(quiet / "Media" / "Assets");
  if (!restart()) return fail("the service did not start again");
  std::vector<std::pair<int, long>> resident;  // clients so far, KiB
  resident.emplace_back(0, qx::bench::resident_kib(service->pid()));
  for (const int total : {1000, kQuietClients}) {
    if (!come_and_go(quiet, total - resident.back().first)) return fail("a quiet client failed");
    // The service drops a connection shortly after its client has left.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    resident.emplace_back(total, qx::bench::resident_kib(service->pid()));
  }

  // (e) Starts on a copy of the library on a small disk: by a service started
  // while it is full, then by one started once there is room.
  struct DiskStarts {
    std::uintmax_t store_bytes = 0;
    std::uintmax_t log_bytes = 0;  // of the write-ahead log, which every opening replays
    std::vector<double> full{};
    std::vector<double> room{};
  };
  std::optional<DiskStarts> disk_starts;
  std::string no_disk;
  const fs::path store = library / "Media" / "Database";
  if (const auto disk = small_disk(folder_bytes(store) + kDiskRoom, no_disk)) {
    struct Unmount {
      fs::path disk;
      ~Unmount() {
        ::umount2(disk.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove(disk, ignored);
      }
    } unmount{*disk};
    service.reset();
    const fs::path show = *disk / "show";
    fs::create_directories(show / "Media" / "Assets");
    fs::copy(store, show / "Media" / "Database", fs::copy_options::recursive);
    DiskStarts measured{.store_bytes = folder_bytes(show / "Media" / "Database"),
                        .log_bytes = folder_bytes(show / "Media" / "Database", ".log")};
    const fs::path filler = *disk / "filler";
    if (!fill_disk(filler)) return fail("could not fill the small disk");
    if (!restart()) return fail("the service did not start on the full disk");
    auto full = starts_of(show, kDiskStarts, listed);
    if (!full) return fail("a Start on the full disk failed");
    measured.full = std::move(*full);
    fs::remove(filler);
    if (!restart()) return fail("the service did not start with room");
    auto room = starts_of(show, kDiskStarts, listed);
    if (!room) return fail("a Start with room failed");
    measured.room = std::move(*room);
    service.reset();
    disk_starts = std::move(measured);
  }

  fmt::print("\n(a) {} new media files, one client\n", kVideos);
  fmt::print("  whole service (first add to last ready): {:8.1f} renders/s  ({:.2f} s)\n",
             service_rate, service_run.seconds);
  fmt::print("  (its adds alone were all answered after {:.2f} s: {:.1f} adds/s)\n",
             service_run.answered, kVideos / service_run.answered);
  fmt::print("  worker alone over its pipes:             {:8.1f} renders/s\n", *worker);
  fmt::print("  one ffmpeg process per file ({} files):  {:8.1f} renders/s\n", kFfmpegFiles,
             *ffmpeg);
  fmt::print("  service time / worker time: {:.2f}x (aim: within 1.25x)\n", *worker / service_rate);
  fmt::print("  processor time per render: service {:.2f} ms, its worker {:.2f} ms\n", service_ms,
             worker_ms);
  fmt::print("  worker alone / ffmpeg per file: {:.1f}x\n", *worker / *ffmpeg);

  const double per_reference = static_cast<double>(reply_bytes) / listed;
  fmt::print(
      "\n(b) Start on a library of {} references (grown by {} known-file adds in {:.1f} s, {:.0f} "
      "adds/s)\n",
      listed, adds.size(), build.seconds, adds.size() / build.seconds);
  for (int i = 0; i < kStarts; ++i) {
    fmt::print("  Start {}: StartReply after {:7.1f} ms\n", i + 1, start_seconds[i] * 1000);
  }
  fmt::print(
      "  StartReply body: {} bytes, {:.1f} bytes per reference (media path {} bytes, "
      "thumbnail path {} bytes)\n",
      reply_bytes, per_reference, files[0].size(), thumbnail_bytes);
  fmt::print("  passes {} bytes from about {} references\n", kPacketLimit,
             static_cast<long>(kPacketLimit / per_reference) + 1);

  fmt::print("\n(c) First Start after a restart, with and without renders to resume\n");
  for (int r = 0; r < 2; ++r) {
    const Round& round = rounds[r];
    const auto line = [](const char* what, const FirstStart& start) {
      fmt::print("  {:<34} {:5} references, {:3} pending: StartReply after {:7.1f} ms\n", what,
                 start.listed, start.pending.size(), start.seconds * 1000);
    };
    fmt::print("  restart {} ({} first):\n", r + 1, r == 0 ? "renders done" : "renders cut off");
    line("renders done (nothing to resume)", *round.plain);
    line("renders cut off (to resume)", *round.resuming);
    if (round.resumed_seconds) {
      fmt::print("  the {} resumed renders were all pushed ready {:.2f} s after that StartReply\n",
                 round.resuming->pending.size(), *round.resumed_seconds);
    } else {
      fmt::print("  the resumed renders did not all end ready\n");
    }
  }

  fmt::print("\n(d) Resident memory of the service, clients that Start and leave (no adds)\n");
  for (const auto& [clients, kib] : resident) {
    fmt::print("  after {:6} clients: {:8} KiB  ({:+} KiB)\n", clients, kib,
               kib - resident.front().second);
  }

  fmt::print("\n(e) Start on a library of {} references on a small disk, {} Starts each\n", listed,
             kDiskStarts);
  if (disk_starts) {
    fmt::print(
        "  store {:.1f} MiB, of which write-ahead log {:.1f} MiB; the first Start of each "
        "service opens the store\n",
        disk_starts->store_bytes / 1048576.0, disk_starts->log_bytes / 1048576.0);
    fmt::print("  service started while the disk is full: {}\n", spread(disk_starts->full));
    fmt::print("  service started with room:              {}\n", spread(disk_starts->room));
  } else {
    fmt::print("  left out: {}\n", no_disk);
  }
  return 0;
}
