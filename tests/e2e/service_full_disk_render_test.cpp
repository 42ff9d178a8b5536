// Renders held up by a full disk, through the real service and its real
// worker: a client adds new media files while there is room, the disk fills
// while their renders are queued (the worker cannot write their thumbnails,
// the service cannot store their results), stays full for a while and is
// freed. Every reference then ends ready without a restart: pushed to the
// client that added it, and listed so to a client that starts afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "small_disk_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

// Enough that most renders are still queued at the worker when the disk fills.
constexpr int kFiles = 24;
// Past the first pauses before a result that could not be stored is tried again.
constexpr auto kStaysFullFor = std::chrono::seconds(3);

class FullDiskRenderTest : public SmallDiskServiceTest {
 protected:
  // The references that a client starting now lists as ready.
  std::vector<std::string> listed_ready(const std::vector<std::string>& uuids) {
    std::vector<std::string> ready;
    auto client = WorkspaceClient::connect();
    EXPECT_TRUE(client);
    if (!client) return ready;
    auto start = client->start(show_on_disk_.string());
    EXPECT_TRUE(start && start->reply().has_start()) << describe(start);
    if (!start) return ready;
    for (const auto& uuid : uuids) {
      auto status = listed(*start, uuid);
      EXPECT_TRUE(status) << uuid << " not listed";
      if (status && status->has_ready()) ready.push_back(uuid);
    }
    return ready;
  }
};

TEST_F(FullDiskRenderTest, RendersQueuedWhenTheDiskFillsAllEndReadyOnceThereIsRoomAgain) {
  auto client = started(show_on_disk_);
  std::vector<std::string> uuids;
  for (int n = 0; n < kFiles; ++n) {
    const std::string uuid = add_uuid(n);
    auto answer = client.request(add_request(uuid, uuid, new_clip(n)), uuid);
    ASSERT_TRUE(answer && answer->has_reply() && answer->reply().has_add_media_reference())
        << uuid << ": " << describe(answer);
    uuids.push_back(uuid);
  }
  const fs::path filler = disk_ / "filler";
  auto filled = fill_disk(filler);
  ASSERT_TRUE(filled) << filled.error();
  std::this_thread::sleep_for(kStaysFullFor);
  const auto ready_while_full = listed_ready(uuids).size();
  ASSERT_LT(ready_while_full, uuids.size()) << "every render ended before the disk filled";

  fs::remove(filler);
  const auto room_again = std::chrono::steady_clock::now();
  // Bounded as one render is: no wait here is a figure.
  const auto deadline = room_again + kRenderWait;
  for (const auto& uuid : uuids) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               0ms);
    auto ready = client.notification(
        [&](const Status& status) { return status.uuid() == uuid && status.has_ready(); }, left);
    EXPECT_TRUE(ready) << uuid << " never pushed ready";
  }
  const auto last_ready = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - room_again);
  EXPECT_EQ(listed_ready(uuids), uuids);

  RecordProperty("references_ready_while_full", static_cast<int>(ready_while_full));
  RecordProperty("ms_from_room_to_last_ready", static_cast<int>(last_ready.count()));
  std::cout << "full disk for " << kStaysFullFor.count() << " s: " << ready_while_full << " of "
            << uuids.size() << " references ready while full; the last ready " << last_ready.count()
            << " ms after space was freed\n";
}

}  // namespace
}  // namespace qx::e2e
