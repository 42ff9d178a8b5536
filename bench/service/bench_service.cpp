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
// Run it in a network namespace of its own (`unshare --net`) when another
// service of the same user may be running: the socket name is per user.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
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
  return 0;
}
