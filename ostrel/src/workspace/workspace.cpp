/*
 * Creates a workspace from its show directory: the Media folder, the store in Media/Database and a
 * monitor of Media/Assets that reports back to the workspace. Later messages add or remove
 * subscribers, build every reference's state from a single load of the store, and log monitor
 * events.
 */
#include "workspace/workspace.h"

#include <system_error>
#include <unordered_map>

#include "db/status.h"
#include "logging/log.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

// The state of every stored reference, in the order of the references.
std::vector<qx::data::MediaReferenceStatus> statuses_of(db::StoredRecords records) {
  // Assets and snapshots are indexed by key; a snapshot carries its reference's key, so each
  // reference finds its own, or none, in one lookup.
  std::unordered_map<db::models::Uuid, db::models::Asset> assets;
  assets.reserve(records.assets.size());
  for (auto& asset : records.assets) assets.emplace(asset.key, std::move(asset));
  std::unordered_map<db::models::Uuid, db::models::Snapshot> snapshots;
  snapshots.reserve(records.snapshots.size());
  for (auto& snapshot : records.snapshots) snapshots.emplace(snapshot.key, std::move(snapshot));

  std::vector<qx::data::MediaReferenceStatus> statuses;
  statuses.reserve(records.references.size());
  for (const auto& reference : records.references) {
    std::optional<db::models::Snapshot> snapshot;
    if (auto it = snapshots.find(reference.key); it != snapshots.end()) {
      snapshot = std::move(it->second);  // one reference per key: taken once
    }
    // The whole asset map goes in with the reference's asset uuid, because references to one media
    // file share an asset, so an asset is never moved out.
    statuses.push_back(
        db::media_reference_status(reference.key, snapshot, assets, reference.asset_uuid));
  }
  return statuses;
}

}  // namespace

std::expected<Workspace, WorkspaceError> Workspace::create(std::filesystem::path show_directory,
                                                           const actor::Context<Workspace>& context,
                                                           const WorkspaceOptions& options) {
  const auto media = show_directory / "Media";
  std::error_code error;
  // Also makes the show directory when it is missing; an existing Media folder is no error.
  std::filesystem::create_directories(media, error);
  if (error) return std::unexpected(WorkspaceError::media_folder(error));

  auto db = options.open_store(media / "Database");
  // The store's own error is wrapped as a database error of the workspace.
  if (!db)
    return std::unexpected(WorkspaceError::from(db::DbError::database(std::move(db.error()))));

  // Only a weak recipient reaches the monitor, so it does not keep the workspace's mailbox alive.
  auto monitor =
      monitor::start_monitor(context.executor(), media / "Assets",
                             context.address().recipient<monitor::MonitorEvent>().downgrade());
  if (!monitor) return std::unexpected(WorkspaceError::from(std::move(monitor.error())));

  return Workspace(std::move(show_directory), std::move(*db), std::move(*monitor), options);
}

void Workspace::handle(Subscription message, actor::Context<Workspace>&) {
  if (message.action == Subscription::Action::Subscribe) {
    subscribers_.subscribe(message.endpoint);
  } else {
    subscribers_.unsubscribe(message.endpoint);
  }
}

actor::awaitable<ListMediaReferences::Reply> Workspace::handle(ListMediaReferences,
                                                               actor::Context<Workspace>&) {
  auto loaded = workspace_result(co_await db_.send(db::LoadAll{}));
  // A failed load fails the whole listing; no partial list is returned.
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return statuses_of(std::move(*loaded));
}

void Workspace::handle(monitor::MonitorEvent message, actor::Context<Workspace>&) {
  QX_LOG_INFO(kTarget, "Received event: {}", monitor::debug_text(message));
}

}  // namespace qx::ostrel::workspace
