// Adding and duplicating references: the records an add writes, and whether
// the new reference is rendered or pushed at once.
#include <system_error>
#include <type_traits>

#include "actor/blocking.h"
#include "db/models/timestamp.h"
#include "db/status.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {
namespace {

// The answer of a database request, or the WorkspaceError of its failure:
// Mailbox when it was not delivered or answered, Database for a DbError.
template <class Sent>
auto answer_of(Sent& sent) -> std::expected<typename Sent::value_type::value_type, WorkspaceError> {
  if (!sent) return std::unexpected(WorkspaceError::from(sent.error()));
  if (!*sent) return std::unexpected(WorkspaceError::from(std::move(sent->error())));
  return std::move(**sent);
}

// The snapshot of a reference to a media file seen for the first time.
std::expected<db::models::Snapshot, WorkspaceError> scheduled_snapshot(
    const db::models::Uuid& key) {
  const auto now = db::models::current_timestamp();
  if (!now) return std::unexpected(WorkspaceError::from(db::DbError::from(now.error())));
  return db::models::Snapshot{.key = key,
                              .state = db::models::SnapshotState::Scheduled,
                              .num_tries = 0,
                              .date_created = *now,
                              .date_modified = *now,
                              .date_last_accessed = *now};
}

}  // namespace

actor::awaitable<MediaReferenceRequest::Reply> Workspace::handle(MediaReferenceRequest message,
                                                                 actor::Context<Workspace>& ctx) {
  if (auto* add_request = std::get_if<AddReference>(&message.request)) {
    co_return co_await add(std::move(*add_request), ctx);
  }
  co_return co_await duplicate(std::get<DuplicateReference>(message.request));
}

actor::awaitable<MediaReferenceRequest::Reply> Workspace::add(AddReference request,
                                                              actor::Context<Workspace>& ctx) {
  auto create_folder = [folder = thumbnails_folder()] {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
  };
  auto created = co_await actor::run_blocking(std::move(create_folder));
  if (created) co_return std::unexpected(WorkspaceError::media_folder(created));

  auto stored = co_await db_.send(db::GetReference{request.uuid});
  auto existing = answer_of(stored);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing) co_return std::unexpected(WorkspaceError::reference_exists(**existing));

  db::FindAsset find{std::filesystem::path(request.url), std::nullopt};
  auto searched = co_await db_.send(std::move(find));
  auto found = answer_of(searched);
  if (!found) co_return std::unexpected(std::move(found.error()));

  // A known media file shares its asset and takes over the state of its
  // newest snapshot; a new one gets a new asset and waits for its render.
  const bool new_media_file = !*found || !(*found)->snapshot;
  db::CreateMediaReference create;
  if (new_media_file) {
    auto asset = db::models::Asset::create(std::filesystem::path(request.url));
    if (!asset) co_return std::unexpected(WorkspaceError::from(db::DbError::from(asset.error())));
    auto snapshot = scheduled_snapshot(request.uuid);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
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

  auto written = co_await db_.send(std::move(create));
  auto records = answer_of(written);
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
  auto copied = co_await db_.send(db::DuplicateReference{request.source, request.dest});
  if (auto records = answer_of(copied); !records)
    co_return std::unexpected(std::move(records.error()));
  co_return MediaReferenceRequest::Reply{};
}

}  // namespace qx::ostrel::workspace
