// The Workspace: the actor that serves the media library of one show
// directory. It owns the directory's record store (through its database
// actor), the watch of its "Assets" folder and the set of connections that
// receive its reference states. Main thread only.
//
// Adds, duplicates, listings and the storing of render results each run to
// completion: while one waits for the database actor no other message of
// this workspace starts. Subscriptions, thumbnail requests and folder events
// are handled at once between them; render requests, and the search for
// renders an earlier run left undone, run in the background and report back
// through the workspace's own queue. A result the store refuses for a reason
// that passes (a full disk) waits in the workspace and is stored again after
// a pause, in the background as well; so does a render that found no room
// for its thumbnail, until a look at the thumbnails folder finds room.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "actor/actor.h"
#include "actor/retry_pause.h"
#include "db/actor.h"
#include "monitor/actor.h"
#include "workspace/error.h"
#include "workspace/messages.h"
#include "workspace/options.h"
#include "workspace/subscribers.h"
#include "workspace/thumbnails_folder.h"

namespace qx::ostrel::workspace {

class Workspace {
 public:
  // Opens the library of `show_directory` (canonical): creates its "Media"
  // folder, opens the store in "Media/Database" and watches "Media/Assets",
  // which must exist. `context` is the not yet running actor's own: the
  // folder watch reports to it. Whatever a failed step left on disk stays.
  [[nodiscard]] static std::expected<Workspace, WorkspaceError> create(
      std::filesystem::path show_directory, const actor::Context<Workspace>& context,
      const WorkspaceOptions& options = {});

  void handle(Subscription message, actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<ListMediaReferences::Reply> handle(ListMediaReferences message,
                                                                    actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> handle(
      MediaReferenceRequest message, actor::Context<Workspace>& ctx);
  void handle(GenerateThumbnail message, actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<void> handle(ThumbnailGenerated message,
                                              actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<void> handle(StoreWaitingResults message,
                                              actor::Context<Workspace>& ctx);
  // Keeps the render until there is room for thumbnails; the first of a wait
  // starts the pauses between looks for room.
  void handle(RenderWaitsForRoom message, actor::Context<Workspace>& ctx);
  void handle(RoomChecked message, actor::Context<Workspace>& ctx);
  void handle(monitor::MonitorEvent message, actor::Context<Workspace>& ctx);

  // Looks for renders that an earlier run left undone, in the background, so
  // that the first listing does not wait for them; they are then rendered
  // through the usual cycle.
  void started(actor::Context<Workspace>& ctx);
  void handle(InterruptedRenders message, actor::Context<Workspace>& ctx);

 private:
  Workspace(std::filesystem::path show_directory, actor::SyncAddr<db::DbActor> db,
            actor::Addr<monitor::Monitor> monitor, const WorkspaceOptions& options)
      : show_directory_(std::move(show_directory)),
        db_(std::move(db)),
        monitor_(std::move(monitor)),
        thumbnails_(
            std::make_shared<ThumbnailsFolder>(show_directory_ / "Thumbnails", options.free_space)),
        store_retry_(options.first_store_pause, options.longest_store_pause),
        room_retry_(options.first_room_pause, options.longest_room_pause) {}

  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> add(AddReference request,
                                                                   actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> duplicate(
      DuplicateReference request);

  // Stores a render's result; one that the store refuses for a reason that
  // passes waits and is stored again later (see wait_for_store). `save`
  // must outlive the call.
  [[nodiscard]] actor::awaitable<void> store_result(const db::SaveGenerationResult& save,
                                                    actor::Context<Workspace>& ctx);
  // Goes on with a result that is stored as `snapshots`: pushes their new
  // states and queues the retry of a failed render, as the cycle says.
  void stored(const db::SaveGenerationResult& save,
              const std::vector<db::models::Snapshot>& snapshots, actor::Context<Workspace>& ctx);
  // Keeps `save` for a later try; the first result of a run of failures
  // starts the pauses.
  void wait_for_store(db::SaveGenerationResult save, actor::Context<Workspace>& ctx);
  // Counts a failed try and starts the run's next pause in the background;
  // its end is queued to the workspace as StoreWaitingResults.
  void pause_before_storing(actor::Context<Workspace>& ctx);

  // Renders `request` in the background (see thumbnails.cpp).
  void render(GenerateThumbnail request, actor::Context<Workspace>& ctx);

  std::filesystem::path show_directory_;
  actor::SyncAddr<db::DbActor> db_;
  Subscribers subscribers_;
  actor::Addr<monitor::Monitor> monitor_;
  // Shared with the renders under way, which make it again when it has gone.
  std::shared_ptr<ThumbnailsFolder> thumbnails_;

  // Render results that the store refused, oldest first; the renders are not
  // repeated for them. A stop drops them: the next run renders those assets
  // again, since their snapshots still show the renders undone.
  std::deque<db::SaveGenerationResult> waiting_;
  actor::RetryPause store_retry_;  // its pauses count the tries that failed in a run
  std::uint64_t store_run_ = 0;    // counts runs of failures; names the pause under way

  // Renders that found no room for their thumbnails, and those asked for
  // since, oldest first; none of them counts as a try. A stop drops them:
  // their snapshots still show the renders undone, so the next run renders
  // them.
  std::deque<GenerateThumbnail> waiting_for_room_;
  actor::RetryPause room_retry_;  // its pauses count the looks that found no room
};

}  // namespace qx::ostrel::workspace
