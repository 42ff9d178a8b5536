// The worker control with the real worker on a clip made at test time.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <fstream>

#include "generator/actor.h"
#include "support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using ostrel::generator::Generate;
using ostrel::generator::GeneratorActor;

#ifdef QX_REAL_WORKER_BUILT

Generate::Reply send(boost::asio::io_context& io, const actor::Addr<GeneratorActor>& addr,
                     Generate request) {
  auto result = run(io, addr.send(std::move(request)));
  if (!result)
    return std::unexpected(ostrel::generator::GeneratorError::from_mailbox(result.error()));
  return std::move(*result);
}

std::string error_text(const Generate::Reply& reply) {
  return reply ? "(success)" : reply.error().text();
}

TEST(GeneratorRealWorkerTest, RendersThumbnailsAndSurvivesTheWorkerEnding) {
  WorkerDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  const std::string make_clip =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=640x360:rate=25 -t 2 "
      "-pix_fmt yuv420p -c:v libx264 '" +
      clip.string() + "'";
  ASSERT_EQ(std::system(make_clip.c_str()), 0);

  boost::asio::io_context io;
  // As start-up does it: the default name, found beside this test program.
  auto addr = ostrel::generator::start_generator(io.get_executor());
  ASSERT_TRUE(addr.has_value()) << addr.error().diagnostic();

  const fs::path thumb = dir.path() / "thumb.jpg";
  auto info = send(io, *addr, Generate{.input = clip, .output = thumb});
  ASSERT_TRUE(info.has_value()) << error_text(info);
  EXPECT_EQ(info->width(), 640u);
  EXPECT_EQ(info->height(), 360u);
  std::ifstream jpeg(thumb, std::ios::binary);
  char magic[2] = {};
  jpeg.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "\xFF\xD8");

  // A file the worker cannot open: answered, and the worker goes on.
  EXPECT_EQ(
      error_text(send(io, *addr, Generate{.input = dir.path() / "missing.mp4", .output = thumb})),
      "Thumbnail generation error: Generator error Invalid File");
  // An output folder that does not exist ends the worker without an answer;
  // the next request meets a new worker.
  EXPECT_EQ(error_text(send(io, *addr,
                            Generate{.input = clip, .output = dir.path() / "nowhere" / "t.jpg"})),
            "Thumbnail generation error: Input output error unexpected end of file");
  fs::remove(thumb);
  auto again = send(io, *addr, Generate{.input = clip, .output = thumb});
  ASSERT_TRUE(again.has_value()) << error_text(again);
  EXPECT_TRUE(fs::exists(thumb));
}

#else

TEST(GeneratorRealWorkerTest, RendersThumbnailsAndSurvivesTheWorkerEnding) {
  GTEST_SKIP() << "the worker program is not part of this build";
}

#endif

}  // namespace
}  // namespace qx::test
