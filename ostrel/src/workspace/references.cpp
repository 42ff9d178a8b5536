// Adding and duplicating references: the records an add writes, and whether
// the new reference is rendered or pushed at once.
#include "db/status.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {

actor::awaitable<MediaReferenceRequest::Reply> Workspace::handle(MediaReferenceRequest message,
                                                                 actor::Context<Workspace>& ctx) {
  if (auto* add_request = std::get_if<AddReference>(&message.request)) {
    co_return co_await add(std::move(*add_request), ctx);
  }
  co_return co_await duplicate(std::get<DuplicateReference>(message.request));
}

actor::awaitable<MediaReferenceRequest::Reply> Workspace::add(AddReference request,
                                                              actor::Context<Workspace>& ctx) {
  const std::error_code folder_failed = co_await thumbnails_->make();
  if (folder_failed) co_return std::unexpected(WorkspaceError::media_folder(folder_failed));

  auto existing = workspace_result(co_await db_.send(db::GetReference{request.uuid}));
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) co_return std::unexpected(WorkspaceError::reference_exists(**existing));

  db::FindAsset find{std::filesystem::path(request.url), std::nullopt};
  auto found = workspace_result(co_await db_.send(std::move(find)));
  if (!found) co_return std::unexpected(std::move(found.error()));

  // A known media file shares its asset and takes over the state of its
  // newest snapshot; a new one gets a new asset and waits for its render.
  const bool new_media_file = !*found || !(*found)->snapshot;
  db::CreateMediaReference create;
  if (new_media_file) {
    auto asset = db::models::Asset::create(std::filesystem::path(request.url));
    if (!asset) co_return std::unexpected(WorkspaceError::from(db::DbError::from(asset.error())));
    auto snapshot = db::models::Snapshot::scheduled(request.uuid);
    if (!snapshot) {
      co_return std::unexpected(WorkspaceError::from(db::DbError::from(snapshot.error())));
    }
    create.asset = std::move(*asset);
    create.snapshot = std::move(*snapshot);
  } else {
    create.asset = std::move((*found)->asset);
    create.snapshot = std::move(*(*found)->snapshot);
    create.snapshot.key = request.uuid;
  }
  create.reference = {.key = request.uuid,
                      .asset_uuid = create.asset.key,
                      .transformation_uuid = db::models::Uuid::nil()};

  auto records = workspace_result(co_await db_.send(std::move(create)));
  if (!records) co_return std::unexpected(std::move(records.error()));

  if (new_media_file) {
    // Into the mailbox, behind what is already waiting there.
    (void)ctx.address().do_send(GenerateThumbnail{std::move(records->asset)});
  } else {
    subscribers_.broadcast(
        db::media_reference_status(records->reference.key, records->snapshot, records->asset));
  }
  co_return MediaReferenceRequest::Reply{};
}

actor::awaitable<MediaReferenceRequest::Reply> Workspace::duplicate(DuplicateReference request) {
  auto copied =
      workspace_result(co_await db_.send(db::DuplicateReference{request.source, request.dest}));
  if (!copied) co_return std::unexpected(std::move(copied.error()));
  co_return MediaReferenceRequest::Reply{};
}

}  // namespace qx::ostrel::workspace
