// The messages a Workspace accepts, and the endpoint through which it pushes
// reference states to a connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "actor/recipient.h"
#include "db/models/asset.h"
#include "db/models/uuid.h"
#include "generator/actor.h"
#include "qx_data.pb.h"
#include "workspace/error.h"

namespace qx::ostrel::workspace {

// Where a connection takes the reference states of its workspaces.
using NotificationEndpoint = actor::Recipient<qx::data::MediaReferenceStatus>;

// Adds (Subscribe) or removes (Unsubscribe) a connection's endpoint from the
// set that broadcasts reach. The workspace keeps only the weak form.
struct Subscription {
  enum class Action { Subscribe, Unsubscribe };
  using Reply = void;
  Action action = Action::Subscribe;
  NotificationEndpoint endpoint;
};

// The state of every stored reference, in reference-key order.
struct ListMediaReferences {
  using Reply = std::expected<std::vector<qx::data::MediaReferenceStatus>, WorkspaceError>;
};

// What a client asks of its workspace: a new reference to a media file, or a
// copy of a reference under a new key.
struct AddReference {
  db::models::Uuid uuid;
  std::string url;
};
struct DuplicateReference {
  db::models::Uuid source;
  db::models::Uuid dest;
};

struct MediaReferenceRequest {
  using Reply = std::expected<void, WorkspaceError>;
  std::variant<AddReference, DuplicateReference> request;
};

// Renders the thumbnail of `asset`; the workspace sends it to itself.
struct GenerateThumbnail {
  db::models::Asset asset;
  // A transformation with its key. No sender sets it: a render with one would
  // need the transformation converted for the worker.
  std::optional<db::models::Uuid> transformation = std::nullopt;
};

// The end of a render request, queued to the workspace by the background
// render operation.
struct ThumbnailGenerated {
  GenerateThumbnail request;
  generator::Generate::Reply result;
};

// A render that ended with its worker gone while the thumbnails folder had no
// room: no try is counted; it waits in the workspace until there is room.
// Queued by the background render operation.
struct RenderWaitsForRoom {
  GenerateThumbnail request;
};

// The end of a pause of the renders that wait for room: whether the
// thumbnails folder has room now. Queued to the workspace's own queue.
struct RoomChecked {
  bool room = false;
};

// Stores the render results that wait for the store, oldest first, until
// the store refuses one again. Queued to the workspace's own queue at the end
// of a pause of run `run` (pause_ended), or at once when another result was
// stored. A run ends when nothing is left waiting; what comes for an ended
// run is ignored.
struct StoreWaitingResults {
  std::uint64_t run = 0;
  bool pause_ended = true;
};

// The assets whose renders an earlier run of the service left undone, found
// in the store in the background when the workspace starts.
struct InterruptedRenders {
  std::expected<std::vector<db::models::Asset>, WorkspaceError> assets;
};

}  // namespace qx::ostrel::workspace
