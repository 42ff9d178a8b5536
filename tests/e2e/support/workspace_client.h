// A client of one workspace for end-to-end tests: answers are matched to
// their requests by header id, and the notifications that arrive meanwhile
// are kept in arrival order until a test takes them. Every wait is bounded.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qx_data.pb.h"
#include "test_client.h"

namespace qx::e2e {

using Status = qx::data::MediaReferenceStatus;

// Generous: a render under the sanitizers on a loaded two-core machine.
inline constexpr std::chrono::milliseconds kRenderWait = 90s;

class WorkspaceClient {
 public:
  explicit WorkspaceClient(TestClient client) : client_(std::move(client)) {}
  // Connects and completes the version handshake; nullopt on failure.
  [[nodiscard]] static std::optional<WorkspaceClient> connect();

  // Sends `body` and waits for the answer under `header_id`.
  [[nodiscard]] std::optional<qx::data::ReplyEnvelope> request(
      std::string_view body, std::string_view header_id,
      std::chrono::milliseconds timeout = kRenderWait);
  // A Start of `show_directory` under the header "start".
  [[nodiscard]] std::optional<qx::data::ReplyEnvelope> start(
      std::string_view show_directory, std::chrono::milliseconds timeout = kRenderWait);

  // Takes the first kept or arriving notification that `match` accepts,
  // leaving the others kept; nullopt after `timeout`.
  [[nodiscard]] std::optional<Status> notification(const std::function<bool(const Status&)>& match,
                                                   std::chrono::milliseconds timeout = kRenderWait);
  // As above, for the first notification naming `uuid` whose state is not
  // pending (ready or error).
  [[nodiscard]] std::optional<Status> settled(std::string_view uuid,
                                              std::chrono::milliseconds timeout = kRenderWait);
  // Reads whatever arrives within `quiet`, then yields every kept
  // notification and forgets them.
  [[nodiscard]] std::vector<Status> take_notifications(std::chrono::milliseconds quiet = 0ms);

  [[nodiscard]] TestClient& socket() { return client_; }

 private:
  // Reads one message into the kept answers or notifications; false when
  // none arrived before `deadline` or the connection ended.
  bool read_one(std::chrono::steady_clock::time_point deadline);

  TestClient client_;
  std::deque<qx::data::ReplyEnvelope> replies_;
  std::deque<Status> notifications_;
};

// "ready <thumbnail path>", "error <code>" or "pending".
[[nodiscard]] std::string state_of(const Status& status);
// The error text of an answer, or "" for an answer that is no error.
[[nodiscard]] std::string error_of(const qx::data::ReplyEnvelope& envelope);
// The text of an answer, for failure messages.
[[nodiscard]] std::string describe(const std::optional<qx::data::ReplyEnvelope>& envelope);

// The uuids of a StartReply, in the order given.
[[nodiscard]] std::vector<std::string> listed_uuids(const qx::data::ReplyEnvelope& envelope);
// The listed state of `uuid` in a StartReply, or nullopt when it is not listed.
[[nodiscard]] std::optional<Status> listed(const qx::data::ReplyEnvelope& envelope,
                                           std::string_view uuid);

}  // namespace qx::e2e
