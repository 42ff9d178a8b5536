// The thumbnail cycle as a client sees it, through the real service and its
// real worker on a video made at test time: an add answered and then pushed
// ready with a JPEG at the pushed path, a known file pushed at once, a file
// that fails every render, a file with a huge tag, the library kept across a
// restart, and a client that leaves with an add in flight.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "descriptors.h"
#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

using ThumbnailTest = WorkspaceServiceTest;

constexpr std::string_view kFirst = "6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7c10";
constexpr std::string_view kSecond = "a3b4c5d6-e7f8-4901-8a2b-3c4d5e6f7081";

// The asset key in a thumbnail path, or "" when the name is not
// "<asset>-<nil uuid>.jpg".
std::string asset_of(const fs::path& thumbnail) {
  const std::string name = thumbnail.filename().string();
  if (name.size() != 36 + kThumbnailSuffix.size() || !name.ends_with(kThumbnailSuffix)) return {};
  return name.substr(0, 36);
}

TEST_F(ThumbnailTest, AnAddIsAnsweredThenPushedReadyWithItsMediaInformationAndAJpeg) {
  auto client = started(show_->path());
  const std::string url = copy_clip(show_->assets() / "clip.mp4");

  auto answer = client.request(add_request("add-1", kFirst, url), "add-1");
  ASSERT_TRUE(answer && answer->has_reply() && answer->reply().has_add_media_reference())
      << describe(answer);
  auto status = client.settled(kFirst);
  ASSERT_TRUE(status) << "no state pushed";
  ASSERT_TRUE(status->has_ready()) << state_of(*status);

  const auto& info = status->ready().metadata();
  EXPECT_EQ(info.url(), url);
  EXPECT_EQ(info.width(), 64u);
  EXPECT_EQ(info.height(), 36u);
  EXPECT_FLOAT_EQ(info.fps(), 25.0f);
  EXPECT_NEAR(info.duration(), 1.0f, 0.1f);
  EXPECT_EQ(info.codec(), "h264");
  EXPECT_EQ(info.content_type(), 3);

  const fs::path thumbnail = status->ready().thumbnail().url();
  EXPECT_EQ(thumbnail.parent_path(), fs::canonical(show_->path()) / "Thumbnails");
  const std::string asset = asset_of(thumbnail);
  ASSERT_FALSE(asset.empty()) << thumbnail;
  EXPECT_NE(asset, kFirst) << "the asset has a key of its own";
  auto jpeg = read_jpeg_facts(thumbnail);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(jpeg->starts_with_soi);
  EXPECT_TRUE(jpeg->ends_with_eoi);
  EXPECT_EQ(jpeg->width, 480);
  EXPECT_EQ(jpeg->height, 270);

  // A new media file is pushed once, when its render has ended: no pending
  // state before, nothing after.
  EXPECT_TRUE(client.take_notifications(300ms).empty());
}

TEST_F(ThumbnailTest, ASecondAddOfAKnownFileIsPushedReadyAtOnceWithoutARender) {
  auto client = started(show_->path());
  const std::string url = copy_clip(show_->assets() / "clip.mp4");
  auto first = add_and_settle(client, kFirst, url);
  ASSERT_TRUE(first && first->has_ready());
  // Without its file a new render could only fail: a ready state now comes
  // from the store.
  fs::remove(url);

  auto second = add_and_settle(client, kSecond, url);
  ASSERT_TRUE(second);
  EXPECT_EQ(state_of(*second), state_of(*first));
  EXPECT_EQ(second->ready().metadata().SerializeAsString(),
            first->ready().metadata().SerializeAsString());
  EXPECT_TRUE(client.take_notifications(300ms).empty());
}

TEST_F(ThumbnailTest, AFileThatNeverRendersIsTriedFourTimesAndEachFailurePushed) {
  auto client = started(show_->path());
  const fs::path garbage = show_->assets() / "clip.mp4";
  ASSERT_TRUE(make_garbage(garbage));

  auto answer = client.request(add_request("add", kFirst, garbage.string()), "add");
  ASSERT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
  for (int push = 1; push <= 4; ++push) {
    auto status = client.settled(kFirst);
    ASSERT_TRUE(status) << "push " << push << " missing";
    EXPECT_EQ(state_of(*status), "error 500") << "push " << push;
  }
  std::size_t from = 0;
  for (int render = 1; render <= 4; ++render) {
    auto line = service_->wait_for_line(
        "ostrel::workspace::workspace: ERROR Generator failed with an error: ", kRenderWait, from);
    ASSERT_TRUE(line) << "render " << render << " not logged";
    from = *line + 1;
  }
  // No fifth try.
  EXPECT_TRUE(client.take_notifications(1s).empty());

  service_->interrupt();
  ASSERT_EQ(service_->wait_exit(), 0);
  auto scan = scan_store(show_->store());
  ASSERT_TRUE(scan) << scan.error();
  const std::string snapshot = snapshot_record(*scan, kFirst);
  SCOPED_TRACE(*scan);
  EXPECT_NE(snapshot.find("\"state\":\"Failed\""), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"num_tries\":4,"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"url\":null"), std::string::npos) << snapshot;
}

TEST_F(ThumbnailTest, ARestartedServiceListsTheLibraryAsItWas) {
  Status ready;
  {
    auto client = started(show_->path());
    auto status = add_and_settle(client, kFirst, copy_clip(show_->assets() / "clip.mp4"));
    ASSERT_TRUE(status && status->has_ready());
    ready = *status;
  }
  restart_service();

  auto client = WorkspaceClient::connect();
  ASSERT_TRUE(client);
  auto answer = client->start(show_->path().string());
  ASSERT_TRUE(answer && answer->reply().has_start()) << describe(answer);
  ASSERT_EQ(listed_uuids(*answer), std::vector<std::string>{std::string(kFirst)});
  EXPECT_EQ(listed(*answer, kFirst)->ShortDebugString(), ready.ShortDebugString());
}

TEST_F(ThumbnailTest, AClientLeavingWithAnAddInFlightDoesNotStopItsRender) {
  // One render first, so that the worker runs and the thumbnails folder
  // exists: what the service holds open is then settled.
  auto observer = started(show_->path());
  ASSERT_TRUE(add_and_settle(observer, kFirst, copy_clip(show_->assets() / "one.mp4")));
  const auto before = open_descriptors(service_->pid());
  ASSERT_TRUE(before);
  const std::size_t from = service_->lines().size();
  {
    auto leaving = started(show_->path());
    ASSERT_TRUE(leaving.socket().send_packet(
        add_request("gone", kSecond, copy_clip(show_->assets() / "two.mp4"))));
  }
  EXPECT_TRUE(service_->wait_for_line(
      "ostrel::connection::v1::connection: INFO Stopped serving connection", kPatience, from));

  // The render went on: the client still subscribed sees it, and so does the
  // next Start.
  auto status = observer.settled(kSecond);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_ready()) << state_of(*status);
  EXPECT_EQ(wait_for_descriptors(service_->pid(), *before, kPatience), before);

  auto fresh = WorkspaceClient::connect();
  ASSERT_TRUE(fresh);
  auto answer = fresh->start(show_->path().string());
  ASSERT_TRUE(answer && answer->reply().has_start()) << describe(answer);
  auto listed_second = listed(*answer, kSecond);
  ASSERT_TRUE(listed_second);
  EXPECT_EQ(state_of(*listed_second), state_of(*status));
}

// Files come from anywhere: one whose title tag alone is larger than any
// answer a reader takes is rendered like any other, and it leaves the worker
// serving every later file, in every show directory.
TEST_F(ThumbnailTest, AFileWithAHugeTitleIsReadyWithItsTitleCutAndStopsNoOtherRender) {
  constexpr std::size_t kTitleBound = 65536;  // bytes of a text in a worker's answer
  const fs::path odd = show_->assets() / "odd.mp4";
  auto made = make_titled_video(odd, std::string(1'500'000, 'a'));
  ASSERT_TRUE(made) << made.error();
  ShowDirectory other;

  auto client = started(show_->path());
  auto other_client = started(other.path());
  auto status = add_and_settle(client, kFirst, odd.string());
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->has_ready()) << state_of(*status);
  EXPECT_EQ(status->ready().metadata().title(), std::string(kTitleBound, 'a'));

  const std::string ordinary[] = {"0b7e4d1a-2f3c-4a5b-8c6d-7e8f9a0b1c2d",
                                  "1c8f5e2b-3a4d-4b6c-9d7e-8f9a0b1c2d3e",
                                  "2d9a6f3c-4b5e-4c7d-8e8f-9a0b1c2d3e4f"};
  for (const std::string& uuid : ordinary) {
    auto ready = add_and_settle(client, uuid, copy_clip(show_->assets() / (uuid + ".mp4")));
    ASSERT_TRUE(ready) << uuid;
    EXPECT_TRUE(ready->has_ready()) << uuid << ": " << state_of(*ready);
  }
  auto elsewhere = add_and_settle(other_client, kSecond, copy_clip(other.assets() / "clip.mp4"));
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->has_ready()) << state_of(*elsewhere);
}

}  // namespace
}  // namespace qx::e2e
