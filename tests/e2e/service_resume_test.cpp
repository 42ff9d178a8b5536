// Renders cut off by the end of the service (killed, or stopped with Ctrl-C,
// while renders of new files still wait for the worker) are done after the
// restart, through the real service and worker: every reference ends ready,
// or error 500 for a file that cannot be rendered, and a reference added
// after the restart to one of those files ends ready too.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

// Enough new files that renders are still queued when the last add is answered.
constexpr int kFiles = 24;

std::string uuid_of(int i) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", i);
  return text;
}

class ResumeTest : public WorkspaceServiceTest, public ::testing::WithParamInterface<int> {
 protected:
  // Ends the service as the test's parameter says, at once.
  void end_service() {
    if (GetParam() == SIGKILL) {
      ASSERT_EQ(::kill(service_->pid(), SIGKILL), 0);
      ASSERT_EQ(service_->wait_exit(), 128 + SIGKILL);
    } else {
      service_->interrupt();
      ASSERT_EQ(service_->wait_exit(), 0);
    }
  }
};

TEST_P(ResumeTest, RendersCutOffByTheEndOfTheServiceAreDoneAfterTheRestart) {
  std::vector<std::string> uuids;
  std::vector<std::string> urls;
  for (int i = 0; i < kFiles; ++i) {
    uuids.push_back(uuid_of(i + 1));
    urls.push_back(copy_clip(show_->assets() / ("clip" + std::to_string(i) + ".mp4")));
  }
  const std::string broken = uuid_of(kFiles + 1);
  uuids.push_back(broken);
  urls.push_back((show_->assets() / "broken.mp4").string());
  ASSERT_TRUE(make_garbage(urls.back()));
  {
    auto client = started(show_->path());
    for (std::size_t i = 0; i < uuids.size(); ++i) {
      auto answer = client.request(add_request(uuids[i], uuids[i], urls[i]), uuids[i]);
      ASSERT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
    }
    end_service();
  }
  service_ = OstrelProcess::start_listening();
  ASSERT_NE(service_, nullptr);

  auto client = WorkspaceClient::connect();
  ASSERT_TRUE(client);
  auto answer = client->start(show_->path().string());
  ASSERT_TRUE(answer && answer->reply().has_start()) << describe(answer);
  ASSERT_EQ(listed_uuids(*answer), uuids);
  std::vector<std::size_t> cut_off;
  for (std::size_t i = 0; i < uuids.size(); ++i) {
    if (state_of(*listed(*answer, uuids[i])) == "pending") cut_off.push_back(i);
  }
  ASSERT_FALSE(cut_off.empty()) << "every render had ended before the service did";

  // A new reference to a file whose render was cut off: it takes the file's
  // state and ends with it.
  const std::string late = uuid_of(kFiles + 2);
  const std::string late_url = urls[cut_off.front() == uuids.size() - 1 ? 0 : cut_off.front()];
  auto added = client->request(add_request("late", late, late_url), "late");
  ASSERT_TRUE(added && added->reply().has_add_media_reference()) << describe(added);

  for (std::size_t i : cut_off) {
    auto status = client->settled(uuids[i]);
    ASSERT_TRUE(status) << uuids[i] << " never settled";
    if (uuids[i] == broken) {
      EXPECT_EQ(state_of(*status), "error 500");
    } else {
      EXPECT_TRUE(status->has_ready()) << uuids[i] << ": " << state_of(*status);
    }
  }
  auto late_status = client->settled(late);
  ASSERT_TRUE(late_status) << "the late reference never settled";
  EXPECT_TRUE(late_status->has_ready()) << state_of(*late_status);

  // Nothing stays pending: a later Start lists every reference settled.
  auto later = WorkspaceClient::connect();
  ASSERT_TRUE(later);
  auto listing = later->start(show_->path().string());
  ASSERT_TRUE(listing && listing->reply().has_start()) << describe(listing);
  uuids.push_back(late);
  for (const auto& uuid : uuids) {
    auto status = listed(*listing, uuid);
    ASSERT_TRUE(status) << uuid << " not listed";
    if (uuid == broken) {
      EXPECT_EQ(state_of(*status), "error 500");
    } else {
      EXPECT_TRUE(status->has_ready()) << uuid << ": " << state_of(*status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EndedBy, ResumeTest, ::testing::Values(SIGKILL, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGKILL ? "Kill" : "CtrlC");
                         });

}  // namespace
}  // namespace qx::e2e
