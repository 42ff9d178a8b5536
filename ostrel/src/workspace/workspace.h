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
// through the workspace's own queue.
#pragma once

#include <expected>
#include <filesystem>

#include "actor/actor.h"
#include "db/actor.h"
#include "monitor/actor.h"
#include "workspace/error.h"
#include "workspace/messages.h"
#include "workspace/subscribers.h"

namespace qx::ostrel::workspace {

class Workspace {
 public:
  // Opens the library of `show_directory` (canonical): creates its "Media"
  // folder, opens the store in "Media/Database" and watches "Media/Assets",
  // which must exist. `context` is the not yet running actor's own: the
  // folder watch reports to it. Whatever a failed step left on disk stays.
  [[nodiscard]] static std::expected<Workspace, WorkspaceError> create(
      std::filesystem::path show_directory, const actor::Context<Workspace>& context);

  void handle(Subscription message, actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<ListMediaReferences::Reply> handle(ListMediaReferences message,
                                                                    actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> handle(
      MediaReferenceRequest message, actor::Context<Workspace>& ctx);
  void handle(GenerateThumbnail message, actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<void> handle(ThumbnailGenerated message,
                                              actor::Context<Workspace>& ctx);
  void handle(monitor::MonitorEvent message, actor::Context<Workspace>& ctx);

  // Looks for renders that an earlier run left undone, in the background, so
  // that the first listing does not wait for them; they are then rendered
  // through the usual cycle.
  void started(actor::Context<Workspace>& ctx);
  void handle(InterruptedRenders message, actor::Context<Workspace>& ctx);

 private:
  Workspace(std::filesystem::path show_directory, actor::SyncAddr<db::DbActor> db,
            actor::Addr<monitor::Monitor> monitor)
      : show_directory_(std::move(show_directory)),
        db_(std::move(db)),
        monitor_(std::move(monitor)) {}

  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> add(AddReference request,
                                                                   actor::Context<Workspace>& ctx);
  [[nodiscard]] actor::awaitable<MediaReferenceRequest::Reply> duplicate(
      DuplicateReference request);

  [[nodiscard]] std::filesystem::path thumbnails_folder() const {
    return show_directory_ / "Thumbnails";
  }

  std::filesystem::path show_directory_;
  actor::SyncAddr<db::DbActor> db_;
  Subscribers subscribers_;
  actor::Addr<monitor::Monitor> monitor_;
};

}  // namespace qx::ostrel::workspace
