// Opening media files: the properties read, the files refused, and the reach kept local.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "kpAPI.h"
#include "test_media.h"

namespace {

using kptest::make_renderer;
using kptest::media;

// One expected row: the file, and every property MediaFileOpen must report for it.
struct Expected {
  const char* file;
  std::uint32_t width, height;
  float fps, duration;
  std::uint32_t channels;
  const char* codec;
  std::int32_t rotation, content;
  bool alpha;
};

void PrintTo(const Expected& expected, std::ostream* out) {
  *out << expected.file;
}

class OpenProperties : public testing::TestWithParam<Expected> {};

TEST_P(OpenProperties, ReadsTheFileProperties) {
  const Expected& want = GetParam();
  auto renderer = make_renderer();
  kpMediaData data;
  // The last argument 0 asks for a normal open; the audio-flag test passes 1.
  ASSERT_EQ(renderer->MediaFileOpen(media(want.file), data, {}, 0), kpSuccess);
  EXPECT_EQ(data.width, want.width);
  EXPECT_EQ(data.height, want.height);
  EXPECT_NEAR(data.fps, want.fps, 0.01);
  EXPECT_NEAR(data.duration, want.duration, 0.1);
  EXPECT_EQ(data.audioChannels, want.channels);
  EXPECT_EQ(data.codec, want.codec);
  EXPECT_EQ(data.rotation, want.rotation);
  EXPECT_EQ(data.contentType, want.content);
  EXPECT_EQ(data.hasAlpha, want.alpha);
  renderer->MediaFileClose(false);
}

// The rows expect the rotation tag to be reported inverted: tag 90 gives 270 and tag 270 gives 90.
// Still images report 25 fps and 0.04 s.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenProperties,
    testing::Values(
        Expected{"clip.mp4", 640, 360, 25, 2, 0, "h264", 0, kpContentVideo, false},
        Expected{"quad_tag90.mp4", 640, 360, 25, 1, 0, "h264", 270, kpContentVideo, false},
        Expected{"quad_tag270.mp4", 640, 360, 25, 1, 0, "h264", 90, kpContentVideo, false},
        Expected{"quad.png", 64, 36, 25, 0.04f, 0, "png", 0, kpContentImage, false},
        Expected{"alpha.png", 64, 64, 25, 0.04f, 0, "png", 0, kpContentImage, true},
        Expected{"tone.wav", 0, 0, 0, 1, 2, "pcm_s16le", 0, kpContentAudio, false}),
    [](const auto& info) {
      // Characters that are not letters or digits become '_', so "quad_tag90.mp4" names its test
      // "quad_tag90_mp4".
      std::string name = info.param.file;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Open, ReadsArtistAndTitleTags) {
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("clip.mp4"), data, {}, 0), kpSuccess);
  EXPECT_EQ(data.artist, "Test Artist");
  EXPECT_EQ(data.title, "Test Title");
  EXPECT_TRUE(data.seekable);
}

TEST(Open, AudioFlagStillReadsProperties) {
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("tone.wav"), data, {}, 1), kpSuccess);
  EXPECT_EQ(data.audioChannels, 2u);
  EXPECT_EQ(data.contentType, kpContentAudio);
}

TEST(Open, AcceptsFileUrls) {
  auto renderer = make_renderer();
  kpMediaData data;
  EXPECT_EQ(renderer->MediaFileOpen("file:" + media("quad.png"), data, {}, 0), kpSuccess);
  EXPECT_EQ(data.width, 64u);
}

// The FIFO is created in the shared temporary folder, and later calls reuse it through EEXIST.
std::string fifo() {
  const std::string path = (kptest::temp_dir() / "fifo.ts").string();
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) ADD_FAILURE() << "mkfifo failed";
  return path;
}

struct Refusal {
  std::string url;
  int code;
};

TEST(Open, RefusesWhatIsNoLocalMediaFile) {
  const std::string missing = (kptest::temp_dir() / "missing.mp4").string();
  // Every case must be refused with its exact code. Devices, a folder, an empty name and the FIFO
  // count as missing files, while non-file protocols are refused as not allowed.
  const std::vector<Refusal> cases = {
      {missing, kpErrorFileNotFound},
      {kptest::temp_dir().string(), kpErrorFileNotFound},  // a folder
      {media("notmedia.txt"), kpErrorUnsupportedFormat},
      {"http://127.0.0.1:9/clip.mp4", kpErrorProtocolNotAllowed},
      {"concat:" + media("clip.mp4") + "|" + media("clip.mp4"), kpErrorProtocolNotAllowed},
      {"pipe:0", kpErrorProtocolNotAllowed},
      {"subfile,,start,0,end,0,,:" + media("clip.mp4"), kpErrorProtocolNotAllowed},
      {"", kpErrorFileNotFound},
      {"/dev/null", kpErrorFileNotFound},
      {"/dev/stdin", kpErrorFileNotFound},  // the worker's request channel
      {"file:/dev/zero", kpErrorFileNotFound},
      {fifo(), kpErrorFileNotFound},  // would block the reader forever
  };
  // One renderer takes every attempt in turn, so each refusal also runs after the previous one.
  auto renderer = make_renderer();
  for (const Refusal& refusal : cases) {
    kpMediaData data;
    EXPECT_EQ(renderer->MediaFileOpen(refusal.url, data, {}, 0), refusal.code) << refusal.url;
  }
  // A refused open leaves nothing open.
  std::vector<std::uint8_t> pixels(16 * 16 * 4);
  // With no file open, a snapshot must answer kpErrorNotOpen rather than use a stale file.
  EXPECT_EQ(renderer->MediaFileSnapshot(0, pixels.data(), 16, 16, nullptr, kpFlipNone, 0,
                                        kpAlphaStraight),
            kpErrorNotOpen);
}

// A failed open after a successful one must not leave quad.png usable.
TEST(Open, RefusedOpenClosesTheFileOpenedBefore) {
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("quad.png"), data, {}, 0), kpSuccess);
  EXPECT_NE(renderer->MediaFileOpen(media("notmedia.txt"), data, {}, 0), kpSuccess);
  std::vector<std::uint8_t> pixels(16 * 16 * 4);
  EXPECT_EQ(renderer->MediaFileSnapshot(0, pixels.data(), 16, 16, nullptr, kpFlipNone, 0,
                                        kpAlphaStraight),
            kpErrorNotOpen);
}

// A listening socket on the loopback that records whether anybody connected.
class Listener {
 public:
  // Port 0 lets the kernel choose a free port, and getsockname reads it back. SOCK_NONBLOCK makes
  // accept return at once when nobody has connected.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool contacted() const {
    // With a nonblocking socket accept succeeds only if a connection is already queued, so this
    // never waits.
    const int peer = accept(fd_, nullptr, nullptr);
    if (peer >= 0) close(peer);
    return peer >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Open, NeverReachesTheNetwork) {
  Listener listener;
  const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port()) + "/a.ts";
  // A local playlist whose only segment is remote: the file itself is allowed, its segment not.
  const std::string playlist = (kptest::temp_dir() / "remote.m3u8").string();
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                          << remote << "\n#EXT-X-ENDLIST\n";
  auto renderer = make_renderer();
  kpMediaData data;
  EXPECT_EQ(renderer->MediaFileOpen(remote, data, {}, 0), kpErrorProtocolNotAllowed);
  // The playlist itself may open or be refused. If it opens, taking a frame must fail rather than
  // fetch the remote segment.
  const int code = renderer->MediaFileOpen(playlist, data, {}, 0);
  if (code == kpSuccess) {
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    EXPECT_NE(renderer->MediaFileSnapshot(0, pixels.data(), 16, 16, nullptr, kpFlipNone, 0,
                                          kpAlphaStraight),
              kpSuccess);
  }
  // Any connection queued on the listener, from either the direct URL or the playlist, fails here.
  EXPECT_FALSE(listener.contacted());
}

TEST(Open, NeverReadsFromPipesAFileNames) {
  // A local playlist whose only segment is a pipe: reading it would block forever.
  const std::string playlist = (kptest::temp_dir() / "piped.m3u8").string();
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                          << fifo() << "\n#EXT-X-ENDLIST\n";
  auto renderer = make_renderer();
  kpMediaData data;
  // As with the remote playlist, opening is allowed, but a snapshot must fail rather than block on
  // the FIFO segment.
  if (renderer->MediaFileOpen(playlist, data, {}, 0) == kpSuccess) {
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    EXPECT_NE(renderer->MediaFileSnapshot(0, pixels.data(), 16, 16, nullptr, kpFlipNone, 0,
                                          kpAlphaStraight),
              kpSuccess);
  }
}

TEST(Open, ReportsAFailureOnOneLine) {
  auto renderer = make_renderer();
  kpMediaData data;
  testing::internal::CaptureStderr();
  // The path carries a newline and a text that imitates the library's prefix.
  const int code = renderer->MediaFileOpen("/missing\n[kpAPI] forged", data, {}, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kpErrorFileNotFound);
  // The newline must come out as \x0a, so the failure stays one line and cannot add a forged log
  // entry.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/missing\\x0a[kpAPI] forged"), std::string::npos) << err;
}

TEST(Open, ReportsEffectsAsNotApplied) {
  kpEffect effect;
  effect.name = "Blur";
  effect.renderId = "blur.v1";
  effect.variables.resize(1);
  auto renderer = make_renderer();
  kpMediaData data;
  testing::internal::CaptureStderr();
  // An effect does not stop the open; it only adds a not-supported line naming the effect and its
  // render id.
  const int code = renderer->MediaFileOpen(media("quad.png"), data, {effect}, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kpSuccess);
  EXPECT_NE(err.find("[kpAPI] effect \"Blur\" (blur.v1) is not supported"), std::string::npos)
      << err;
}

}  // namespace
