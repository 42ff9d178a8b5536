// The worker as the service runs it: a child process fed framed requests on
// its standard input, answering framed envelopes on its standard output, on
// media made with the ffmpeg CLI at test time.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "brannic.pb.h"
#include "worker_pipe.h"

namespace {

namespace fs = std::filesystem;
using qx::brannic_support::WorkerPipe;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Image {
  int width = 0, height = 0, subsampling = -1;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
};

// The resident memory of a running process, in KiB.
std::int64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

std::optional<Image> decode_jpeg(const fs::path& path) {
  const std::string jpeg = read_text(path);
  if (jpeg.empty()) return std::nullopt;
  Image image;
  tjhandle handle = tjInitDecompress();
  int colorspace = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &image.width, &image.height,
                                &image.subsampling, &colorspace) == 0;
  if (ok) {
    image.rgb.resize(std::size_t(image.width) * image.height * 3);
    ok = tjDecompress2(handle, data, jpeg.size(), image.rgb.data(), image.width, 0, image.height,
                       TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return image;
}

// A hundred euro signs (three bytes each).
const std::string kEuros = [] {
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
  return euros;
}();

class WorkerProcessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("brannic_process_test_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 2 "
        "-pix_fmt yuv420p -c:v libx264 " +
        d +
        "/clip.mp4"
        " && ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " +
        d +
        "/still.png"
        " && ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 " +
        d + "/tone.wav";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Tags far longer than any answer may be: a 1.5 MB title, and an artist
    // whose 65,536th byte is inside a three-byte character.
    std::ofstream(path("tags.txt")) << ";FFMETADATA1\ntitle=" << std::string(1'500'000, 'a')
                                    << "\nartist=" << std::string(65534, 'b') << kEuros << "\n";
    const std::string tag =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 "
        "-f ffmetadata -i " +
        path("tags.txt") + " -map 0:v -map_metadata 1 -frames:v 25 -pix_fmt yuv420p -c:v libx264 " +
        path("tagged.mkv");
    ASSERT_EQ(std::system(tag.c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static fs::path log_file() {
    return *dir_ /
           (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".stderr");
  }
  // What the service sends: the default transformation unless a size is given.
  static brannic::Request request(const std::string& input, const std::string& output,
                                  std::uint32_t width = 480, std::uint32_t height = 270) {
    brannic::Request r;
    r.set_input(input);
    r.set_output(output);
    r.mutable_transformation()->set_width(width);
    r.mutable_transformation()->set_height(height);
    r.mutable_transformation()->set_position(1.0f);
    return r;
  }

  static fs::path* dir_;
};

fs::path* WorkerProcessTest::dir_ = nullptr;

TEST_F(WorkerProcessTest, RendersVideoAndStillImageAndRefusesAudio) {
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();

  ASSERT_TRUE(worker->send(request(path("clip.mp4"), path("clip.jpg"))));
  auto video = worker->receive();
  ASSERT_TRUE(video && video->has_response() && video->response().has_metadata());
  const auto& info = video->response().metadata();
  EXPECT_EQ(info.url(), path("clip.mp4"));
  EXPECT_EQ(info.width(), 640u);
  EXPECT_EQ(info.height(), 360u);
  EXPECT_FLOAT_EQ(info.fps(), 25.0f);
  EXPECT_NEAR(info.duration(), 2.0f, 0.1f);
  EXPECT_EQ(info.codec(), "h264");
  EXPECT_EQ(info.content_type(), 3);
  EXPECT_EQ(info.num_audio_channels(), 0u);

  const auto thumbnail = decode_jpeg(path("clip.jpg"));
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width, 480);
  EXPECT_EQ(thumbnail->height, 270);
  EXPECT_EQ(thumbnail->subsampling, TJSAMP_420);
  // The top of the test pattern: eight bars 60 pixels wide at this size.
  struct Bar {
    int x;
    std::array<int, 3> rgb;
  };
  for (const Bar& bar :
       {Bar{30, {0, 0, 0}}, Bar{150, {255, 0, 255}}, Bar{210, {0, 0, 255}}, Bar{270, {255, 255, 0}},
        Bar{330, {0, 255, 0}}, Bar{450, {255, 255, 255}}}) {
    const unsigned char* pixel = thumbnail->at(bar.x, 20);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], bar.rgb[c], 40) << "bar at x " << bar.x;
  }

  ASSERT_TRUE(worker->send(request(path("still.png"), path("still.jpg"))));
  auto still = worker->receive();
  ASSERT_TRUE(still && still->has_response());
  EXPECT_EQ(still->response().metadata().width(), 320u);
  EXPECT_EQ(still->response().metadata().height(), 240u);
  EXPECT_EQ(still->response().metadata().content_type(), 2);
  EXPECT_EQ(still->response().metadata().codec(), "png");
  const auto still_thumbnail = decode_jpeg(path("still.jpg"));
  ASSERT_TRUE(still_thumbnail);
  EXPECT_EQ(still_thumbnail->width, 480);
  EXPECT_EQ(still_thumbnail->height, 270);

  ASSERT_TRUE(worker->send(request(path("tone.wav"), path("tone.jpg"))));
  auto tone = worker->receive();
  ASSERT_TRUE(tone && tone->has_error());
  EXPECT_EQ(tone->error().message(), "No bitmap info arrived from kpAPI");
  EXPECT_FALSE(fs::exists(path("tone.jpg")));

  worker->close_input();
  EXPECT_EQ(worker->wait(), 1);
  const std::string err = read_text(log_file());
  EXPECT_NE(err.find("[brannic] Handling request: Request { input: \"" + path("clip.mp4")),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("snapshot is 518400\n"), std::string::npos) << err;
}

TEST_F(WorkerProcessTest, RefusedRequestsAreAnsweredAndServingGoesOn) {
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();
  // The largest accepted body: an input text of 1,048,572 bytes behind its
  // key and 3-byte length, nothing else.
  brannic::Request largest;
  largest.set_input(std::string(1048572, 'x'));
  ASSERT_EQ(largest.ByteSizeLong(), 1048576u);
  struct Refusal {
    const char* name;
    brannic::Request request;
    const char* message;
  };
  const Refusal refusals[] = {
      {"missing file", request(path("missing.mp4"), path("refused.jpg")), "Invalid File"},
      {"odd width", request(path("clip.mp4"), path("refused.jpg"), 481),
       "No bitmap info arrived from kpAPI"},
      {"empty body", brannic::Request(), "Invalid File"},
      {"largest body", largest, "Invalid File"},
      // The JPEG encoder takes no side above 65,500: refused before rendering.
      {"width above the JPEG limit", request(path("clip.mp4"), path("refused.jpg"), 65502, 2),
       "No bitmap info arrived from kpAPI"},
      {"height above the JPEG limit", request(path("clip.mp4"), path("refused.jpg"), 2, 65535),
       "No bitmap info arrived from kpAPI"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(worker->send(r.request));
    auto reply = worker->receive();
    ASSERT_TRUE(reply && reply->has_error());
    EXPECT_EQ(reply->error().message(), r.message);
  }
  EXPECT_FALSE(fs::exists(path("refused.jpg")));

  ASSERT_TRUE(worker->send(request(path("clip.mp4"), path("after.jpg"))));
  auto served = worker->receive();
  ASSERT_TRUE(served && served->has_response());
  EXPECT_TRUE(decode_jpeg(path("after.jpg")));
  const std::string err = read_text(log_file());
  EXPECT_NE(err.find("error taking snapshot: \"Requested dimensions should not exceed 65500"),
            std::string::npos);
}

// A file's tags reach the answer cut to 64 KiB each, never inside a
// character, so the answer stays far below what the service reads.
TEST_F(WorkerProcessTest, LongTagsAreCutAndTheFileIsRendered) {
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();
  ASSERT_TRUE(worker->send(request(path("tagged.mkv"), path("tagged.jpg"))));
  auto reply = worker->receive();
  ASSERT_TRUE(reply && reply->has_response());
  EXPECT_LT(reply->ByteSizeLong(), 256u * 1024);
  const auto& info = reply->response().metadata();
  // Sizes and contents apart, so that a failure does not print megabytes.
  EXPECT_EQ(info.title().size(), 65536u);
  EXPECT_EQ(info.title().find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(info.artist().size(), 65534u);
  EXPECT_EQ(info.artist().find_first_not_of('b'), std::string::npos);
  EXPECT_EQ(info.codec(), "h264");
  EXPECT_EQ(info.url(), path("tagged.mkv"));
  EXPECT_TRUE(decode_jpeg(path("tagged.jpg")));
}

// One large request through the scratch frame (a flip at 6000x6000) gives
// that memory back: once the next ordinary request is served, the worker is
// near the level it had before.
TEST_F(WorkerProcessTest, LargeFlippedFrameDoesNotStayResident) {
  // A sanitizer build keeps freed blocks in quarantine (up to 256 MiB) to
  // catch late uses: the sanitizer's memory, not the worker's. Other builds
  // ignore the variable.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string saved = inherited != nullptr ? inherited : "";
  const std::string options = (saved.empty() ? "" : saved + ":") + "quarantine_size_mb=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  if (inherited != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(worker) << worker.error().message();
  auto served = [&](const brannic::Request& r) {
    if (!worker->send(r)) return false;
    auto reply = worker->receive();
    return reply && reply->has_response();
  };
  ASSERT_TRUE(served(request(path("clip.mp4"), path("ordinary.jpg"))));
  const std::int64_t before = resident_kib(worker->pid());
  auto large = request(path("clip.mp4"), path("large.jpg"), 6000, 6000);
  large.mutable_transformation()->set_flip_horizontally(true);
  ASSERT_TRUE(served(large));
  fs::remove(path("large.jpg"));
  ASSERT_TRUE(served(request(path("clip.mp4"), path("ordinary.jpg"))));
  const std::int64_t after = resident_kib(worker->pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after, before + 40 * 1024) << "KiB before " << before << ", after " << after;
}

TEST_F(WorkerProcessTest, MissingOutputFolderEndsWithoutReply) {
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();
  ASSERT_TRUE(worker->send(request(path("clip.mp4"), path("no-such-folder/t.jpg"))));
  EXPECT_FALSE(worker->receive());
  EXPECT_EQ(worker->wait(), 1);
  EXPECT_NE(read_text(log_file()).find("Error: Jpeg(Io("), std::string::npos)
      << read_text(log_file());
}

// A service that has gone before the answer: writing the reply fails at once
// and ends the worker, instead of leaving it waiting.
TEST_F(WorkerProcessTest, AReplyToAServiceThatHasGoneEndsTheWorker) {
  auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();
  worker->close_output();
  ASSERT_TRUE(worker->send(request(path("missing.mp4"), path("gone.jpg"))));
  EXPECT_EQ(worker->wait(), 1);
  const std::string err = read_text(log_file());
  EXPECT_NE(err.find("Error: IO(Other(system:32, Broken pipe))"), std::string::npos) << err;
}

// Every fatal input ends the worker with 1 and nothing on standard output.
TEST_F(WorkerProcessTest, FatalInputEndsTheWorker) {
  struct Case {
    const char* name;
    std::uint64_t declared;  // 0 with no body and input closed: closed at once
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"input closed at once", 0, "", "Error: IO(UnexpectedEof("},
      {"length above the limit", 1048577, "",
       "Error: IO(InvalidData(Size is suspiciously big: "
       "1048577. Limit is 1048576 bytes"},
      {"input closed inside the body", 10, "abc", "Error: IO(UnexpectedEof(early eof"},
      {"body not a request", 2, std::string("\x0a\xff", 2), "Error: Decode("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = WorkerPipe::start(fs::path(QX_BIN_DIR) / "brannic", log_file());
    ASSERT_TRUE(worker) << worker.error().message();
    if (c.declared > 0) {
      ASSERT_TRUE(worker->send_raw(c.declared, c.body));
    }
    worker->close_input();
    EXPECT_FALSE(worker->receive());
    EXPECT_EQ(worker->wait(), 1);
    const std::string err = read_text(log_file());
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    if (c.declared == 0) {
      const std::string startup = "[brannic] Started....\n[brannic] Resource Path: " +
                                  fs::canonical(fs::path(QX_BIN_DIR) / "GLSL").string() +
                                  "\n[brannic] Waiting for a request....\nError: IO(";
      EXPECT_EQ(err.rfind(startup, 0), 0u) << err;
    }
  }
}

// Without its resource folder the worker ends at start, before reading.
TEST_F(WorkerProcessTest, MissingResourceFolderEndsAtStart) {
  const fs::path bin = *dir_ / "bare-bin";
  fs::create_directories(bin);
  for (const char* file : {"brannic", "libkpAPI.so"}) {
    fs::copy_file(fs::path(QX_BIN_DIR) / file, bin / file, fs::copy_options::overwrite_existing);
  }
  auto worker = WorkerPipe::start(bin / "brannic", log_file());
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_FALSE(worker->receive());
  EXPECT_EQ(worker->wait(), 1);
  EXPECT_EQ(read_text(log_file()), "[brannic] Started....\nError: IO(No such file or directory)\n");
}

}  // namespace
