// Renders per second for 50 distinct short videos: the worker fed over its
// pipes (its one-time start excluded), one ffmpeg process per file, and a
// plain in-process loop. Prints the figures and their ratios.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "direct_render.h"
#include "jpeg_output.h"
#include "kpapi/thumbnail_renderer.h"
#include "worker_pipe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every render, in each of the four ways, takes the frame at 1 s and scales it to 480x270, so the
// rates compare like for like.
constexpr int kFiles = 50;
constexpr double kPosition = 1.0;
constexpr int kWidth = 480;
constexpr int kHeight = 270;

// True only when the command exits with status 0; a nonzero status, or -1 when no shell could be
// started, counts as failure.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Each file has its own colours, so no two frames are alike.
std::vector<std::string> make_videos(const fs::path& dir) {
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string file = (dir / fmt::format("clip{:02}.mp4", i)).string();
    // Each clip is 2 s of the 640x360 test pattern at 25 fps, hue-shifted by i*7 degrees: 0 for
    // the first clip, 343 for the fiftieth.
    if (!run(fmt::format("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 "
                         "-t 2 -vf hue=h={} -pix_fmt yuv420p -c:v libx264 {}",
                         i * 7, file))) {
      // One failed clip discards the whole set, and main reports the empty list as ffmpeg failing.
      return {};
    }
    files.push_back(file);
  }
  return files;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One request and its answer; nothing when the worker's output ended.
std::optional<brannic::ResponseEnvelope> exchange(qx::brannic_support::WorkerPipe& worker,
                                                  const brannic::Request& request) {
  // A failed write returns at once, without waiting for an answer.
  if (!worker.send(request)) return std::nullopt;
  return worker.receive();
}

brannic::Request request(const std::string& input, const std::string& output) {
  brannic::Request r;
  r.set_input(input);
  r.set_output(output);
  r.mutable_transformation()->set_position(static_cast<float>(kPosition));
  r.mutable_transformation()->set_width(kWidth);
  r.mutable_transformation()->set_height(kHeight);
  return r;
}

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time from sharing or deleting each
  // other's files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench_brannic_{}", ::getpid());
  fs::create_directories(dir);
  fmt::print("making {} videos...\n", kFiles);
  const auto files = make_videos(dir);
  if (files.empty()) {
    fmt::print(stderr, "could not make the videos with ffmpeg\n");
    return 1;
  }

  auto worker =
      qx::brannic_support::WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", "/dev/null");
  // The first exchange waits out the worker's start; it is not timed.
  if (!worker || !exchange(*worker, request(files[0], (dir / "warmup.jpg").string()))) {
    fmt::print(stderr, "the worker did not answer\n");
    return 1;
  }
  // Only the 50 exchanges after the warm-up are timed, so the rate excludes the worker's start-up.
  auto start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    auto reply =
        exchange(*worker, request(files[i], (dir / fmt::format("w{:02}.jpg", i)).string()));
    // An answer that carries no response also ends the run, so a worker that reports errors is
    // never timed as fast.
    if (!reply || !reply->has_response()) {
      fmt::print(stderr, "worker failed on {}\n", files[i]);
      return 1;
    }
  }
  // Renders per second, for example 50 files in 2.5 s gives 20.0.
  const double worker_rate = kFiles / seconds_since(start);

  start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    // One ffmpeg process per file, with -ss before -i so the seek happens on the input; process
    // start is part of each render's time.
    if (!run(fmt::format("ffmpeg -loglevel error -y -ss {} -i {} -frames:v 1 -s {}x{} {}",
                         kPosition, files[i], kWidth, kHeight,
                         (dir / fmt::format("f{:02}.jpg", i)).string()))) {
      fmt::print(stderr, "ffmpeg failed on {}\n", files[i]);
      return 1;
    }
  }
  const double ffmpeg_rate = kFiles / seconds_since(start);

  start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    if (!qx::bench::render_direct(files[i], kPosition, kWidth, kHeight,
                                  (dir / fmt::format("d{:02}.jpg", i)).string())) {
      fmt::print(stderr, "in-process loop failed on {}\n", files[i]);
      return 1;
    }
  }
  const double direct_rate = kFiles / seconds_since(start);

  // The worker's own steps without pipes, messages or the pool hop: how much
  // of the worker's time is the rendering library's.
  auto renderer = qx::kpapi::new_thumbnail_renderer((dir).string());
  if (!renderer) return 1;
  start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    auto result = qx::kpapi::take_snapshot(
        **renderer, qx::kpapi::SnapshotRequest{.input = files[i],
                                               .position = static_cast<float>(kPosition),
                                               .width = kWidth,
                                               .height = kHeight});
    if (!result.bitmap ||
        !qx::worker::encode_jpeg((dir / fmt::format("b{:02}.jpg", i)).string(),
                                 result.bitmap->pixels.bytes(), kWidth, kHeight)) {
      fmt::print(stderr, "binding failed on {}\n", files[i]);
      return 1;
    }
  }
  const double binding_rate = kFiles / seconds_since(start);

  // The first ratio above 1 means the worker is faster; the later two divide the in-process rate
  // by the worker's, so 40 against 20 renders/s prints 2.00x.
  fmt::print("worker over pipes:       {:8.1f} renders/s\n", worker_rate);
  fmt::print("ffmpeg process per file: {:8.1f} renders/s  (worker is {:.1f}x faster)\n",
             ffmpeg_rate, worker_rate / ffmpeg_rate);
  fmt::print("in-process loop:         {:8.1f} renders/s  (worker takes {:.2f}x its time)\n",
             direct_rate, direct_rate / worker_rate);
  fmt::print("binding in process:      {:8.1f} renders/s  (worker takes {:.2f}x its time)\n",
             binding_rate, binding_rate / worker_rate);
  // Reached only after all four loops succeed; every earlier return leaves the directory and its
  // files behind.
  fs::remove_all(dir);
  return 0;
}
