// A show directory on a disk that fills up, through the real service and its
// real worker: a small tmpfs is filled while a client adds media files one
// after another, then space is freed. The service stays up and answers every
// add, lists exactly the adds it accepted to a client that starts while the
// disk is full and to one that starts afterwards, stores and renders again
// once there is room, and stops on Ctrl-C as usual. A service that starts
// while the disk is full (after a restart) does the same with the library it
// finds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "small_disk_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

// Adds tried until the disk refuses one; the few that fit first go into the
// last page of the store's log.
constexpr int kMaxAddsUntilFull = 40;
// Longer than two rounds of the store's background recovery, five seconds apart.
constexpr auto kStaysFullFor = std::chrono::seconds(12);
constexpr int kRefusedAddsMore = 3;
// The store is tried for writing again about once a second: the first adds
// once there is room may still be refused. Tried a fifth of a second apart,
// until one is taken or kPatience has passed.
constexpr auto kBetweenAddsUntilRoom = std::chrono::milliseconds(200);

class FullDiskTest : public SmallDiskServiceTest {
 protected:
  // The error text of the answer to an add of new media file `n` under its
  // own UUID: "" when it was accepted, nullopt when it was not answered.
  std::optional<std::string> add_new(WorkspaceClient& client, int n) {
    const std::string uuid = add_uuid(n);
    auto answer = client.request(add_request(uuid, uuid, new_clip(n)), uuid);
    if (!answer) return std::nullopt;
    return error_of(*answer);
  }
};

TEST_F(FullDiskTest, TheServiceAnswersEveryAddWhileTheDiskIsFullAndRendersOnceThereIsRoom) {
  auto client = started(show_on_disk_);
  int next = 0;
  // A library with a stored render and a running worker before the disk fills.
  const std::string before = add_uuid(next);
  auto first = add_and_settle(client, before, new_clip(next++));
  ASSERT_TRUE(first && first->has_ready()) << (first ? state_of(*first) : "no state");

  const fs::path filler = disk_ / "filler";
  auto filled = fill_disk(filler);
  ASSERT_TRUE(filled) << filled.error();

  std::vector<std::string> accepted = {before};
  std::vector<std::string> refused;
  int accepted_while_full = 0;
  // Answers the add of a new media file: true when it is accepted.
  const auto add = [&]() -> std::optional<bool> {
    const std::string uuid = add_uuid(next);
    auto answer = client.request(add_request(uuid, uuid, new_clip(next++)), uuid);
    if (!answer) {
      ADD_FAILURE() << "add " << uuid << " not answered";
      return std::nullopt;
    }
    if (answer->has_reply()) {
      EXPECT_TRUE(answer->reply().has_add_media_reference()) << describe(answer);
      accepted.push_back(uuid);
      return true;
    }
    const std::string error = error_of(*answer);
    EXPECT_TRUE(error.starts_with("Workspace error: Database error: ")) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    refused.push_back(uuid);
    return false;
  };

  // Adds until the disk refuses one.
  for (int tries = 0; tries < kMaxAddsUntilFull && refused.empty(); ++tries) {
    const auto accepted_now = add();
    ASSERT_TRUE(accepted_now);
    if (*accepted_now) ++accepted_while_full;
  }
  ASSERT_EQ(refused.size(), 1u) << "the disk never refused an add";

  // The disk stays full for a while, the store as the failed write left it:
  // the store's own recovery keeps trying in the background and logs each
  // failure in its folder. The service answers meanwhile.
  const auto full_until = std::chrono::steady_clock::now() + kStaysFullFor;
  for (int ping = 0; std::chrono::steady_clock::now() < full_until; ++ping) {
    const std::string id = fmt::format("ping-{}", ping);
    auto pong = client.request(ping_request(id, ping), id, kPatience);
    ASSERT_TRUE(pong && pong->has_reply()) << "ping " << ping << ": " << describe(pong);
    std::this_thread::sleep_for(500ms);
  }
  // Every add is refused while there is no room.
  for (int more = 0; more < kRefusedAddsMore; ++more) {
    const auto accepted_now = add();
    ASSERT_TRUE(accepted_now);
    EXPECT_FALSE(*accepted_now) << "add " << accepted.back() << " accepted on a full disk";
  }
  ASSERT_FALSE(service_->wait_exit(0ms)) << "the service ended on a full disk";

  // Every accepted add and no refused one is listed in the answer to a Start
  // on a new connection.
  const auto expect_listing = [&](std::string_view when) {
    auto listing = WorkspaceClient::connect();
    ASSERT_TRUE(listing) << when;
    auto start = listing->start(show_on_disk_.string());
    ASSERT_TRUE(start && start->reply().has_start()) << when << ": " << describe(start);
    for (const auto& uuid : accepted) {
      EXPECT_TRUE(listed(*start, uuid)) << when << ": " << uuid << " not listed";
    }
    for (const auto& uuid : refused) {
      EXPECT_FALSE(listed(*start, uuid)) << when << ": " << uuid << " listed";
    }
  };
  expect_listing("while the disk is full");
  const int refused_while_full = static_cast<int>(refused.size());

  fs::remove(filler);
  const auto room_again = std::chrono::steady_clock::now();
  std::string after;
  for (const auto deadline = room_again + kPatience;
       after.empty() && std::chrono::steady_clock::now() < deadline;) {
    const auto accepted_now = add();
    ASSERT_TRUE(accepted_now);
    if (*accepted_now) {
      after = accepted.back();
    } else {
      std::this_thread::sleep_for(kBetweenAddsUntilRoom);
    }
  }
  ASSERT_FALSE(after.empty()) << "no add accepted once there was room";
  auto rendered = client.settled(after);
  const auto thumbnail_after = std::chrono::steady_clock::now() - room_again;
  ASSERT_TRUE(rendered && rendered->has_ready()) << (rendered ? state_of(*rendered) : "no state");
  auto jpeg = read_jpeg_facts(rendered->ready().thumbnail().url());
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(jpeg->starts_with_soi && jpeg->ends_with_eoi);

  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(thumbnail_after);
  RecordProperty("adds_accepted_while_full", accepted_while_full);
  RecordProperty("adds_refused_while_full", refused_while_full);
  RecordProperty("ms_from_room_to_thumbnail", static_cast<int>(millis.count()));
  std::cout << "full disk: " << accepted_while_full << " adds answered with success and "
            << refused_while_full << " with an error; first new thumbnail " << millis.count()
            << " ms after space was freed\n";

  expect_listing("once there is room");

  service_->interrupt();
  EXPECT_EQ(service_->wait_exit(), 0);
}

TEST_F(FullDiskTest, AServiceStartedOnAFullDiskListsTheLibraryAndTakesAddsOnceThereIsRoom) {
  // A library with rendered files, made by a service that had room.
  constexpr int kStored = 3;
  {
    auto client = started(show_on_disk_);
    for (int n = 0; n < kStored; ++n) {
      auto settled = add_and_settle(client, add_uuid(n), new_clip(n));
      ASSERT_TRUE(settled && settled->has_ready()) << (settled ? state_of(*settled) : "no state");
    }
  }
  service_->interrupt();
  ASSERT_EQ(service_->wait_exit(), 0);

  const fs::path filler = disk_ / "filler";
  auto filled = fill_disk(filler);
  ASSERT_TRUE(filled) << filled.error();
  service_ = OstrelProcess::start_listening(options());
  ASSERT_NE(service_, nullptr);

  auto client = WorkspaceClient::connect();
  ASSERT_TRUE(client);
  auto start = client->start(show_on_disk_.string());
  ASSERT_TRUE(start && start->reply().has_start()) << describe(start);
  EXPECT_EQ(listed_uuids(*start).size(), static_cast<std::size_t>(kStored));
  for (int n = 0; n < kStored; ++n) {
    const auto state = listed(*start, add_uuid(n));
    EXPECT_TRUE(state && state->has_ready())
        << add_uuid(n) << ": " << (state ? state_of(*state) : "not listed");
  }
  int next = kStored;
  const auto refused = add_new(*client, next++);
  ASSERT_TRUE(refused) << "add not answered";
  EXPECT_TRUE(refused->starts_with("Workspace error: Database error: ")) << *refused;
  EXPECT_NE(refused->find("No space left on device"), std::string::npos) << *refused;

  // Writes are tried again about once a second: the first adds once there is
  // room may still be refused.
  fs::remove(filler);
  std::string accepted;
  for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
       accepted.empty() && std::chrono::steady_clock::now() < deadline;) {
    const int n = next++;
    const auto error = add_new(*client, n);
    ASSERT_TRUE(error) << "add not answered";
    if (error->empty()) {
      accepted = add_uuid(n);
    } else {
      EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
      std::this_thread::sleep_for(kBetweenAddsUntilRoom);
    }
  }
  ASSERT_FALSE(accepted.empty()) << "no add accepted once there was room";
  auto rendered = client->settled(accepted);
  ASSERT_TRUE(rendered && rendered->has_ready()) << (rendered ? state_of(*rendered) : "no state");
}

}  // namespace
}  // namespace qx::e2e
