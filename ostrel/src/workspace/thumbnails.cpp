// The thumbnail cycle: a render request to the worker in the background, the
// result stored for every reference of the asset, failed renders retried
// (at most four renders in all) and the new states pushed to subscribers.
#include "workspace/thumbnails.h"

#include <algorithm>

#include "db/conversions.h"
#include "db/status.h"
#include "logging/log.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

// A failed render is tried again while its raised count is at most this.
constexpr std::uint8_t kMaxRetriedTries = 3;

actor::awaitable<ThumbnailGenerated> render(actor::Addr<generator::GeneratorActor> generator,
                                            GenerateThumbnail request,
                                            std::filesystem::path output) {
  generator::Generate generate{request.asset.url, std::move(output)};
  auto sent = co_await generator.send(std::move(generate));
  generator::Generate::Reply result =
      sent ? std::move(*sent)
           : std::unexpected(generator::GeneratorError::from_mailbox(sent.error()));
  co_return ThumbnailGenerated{std::move(request), std::move(result)};
}

}  // namespace

std::filesystem::path thumbnail_path(const std::filesystem::path& folder,
                                     const db::models::Uuid& asset,
                                     const std::optional<db::models::Uuid>& transformation) {
  const auto transformation_key = transformation.value_or(db::models::Uuid::nil());
  return folder / (asset.to_string() + "-" + transformation_key.to_string() + ".jpg");
}

void Workspace::handle(GenerateThumbnail message, actor::Context<Workspace>& ctx) {
  auto generator = actor::lookup<generator::GeneratorActor>(ctx.executor());
  auto output = thumbnail_path(thumbnails_folder(), message.asset.key, message.transformation);
  ctx.spawn(render(std::move(generator), std::move(message), std::move(output)));
}

actor::awaitable<void> Workspace::handle(ThumbnailGenerated message,
                                         actor::Context<Workspace>& ctx) {
  auto& [request, result] = message;
  db::SaveGenerationResult save{request.asset, std::nullopt, request.transformation};
  if (result) {
    db::asset_from_media_info(save.asset, *result);
    save.url = thumbnail_path(thumbnails_folder(), save.asset.key, request.transformation).string();
  } else {
    QX_LOG_ERROR(kTarget, "Generator failed with an error: {}", result.error().text());
  }
  const db::models::Asset asset = save.asset;

  auto saved = workspace_result(co_await db_.send(std::move(save)));
  if (!saved) {
    QX_LOG_ERROR(kTarget, "Database error: {}", saved.error().text());
    co_return;
  }

  std::vector<qx::data::MediaReferenceStatus> statuses;
  statuses.reserve(saved->size());
  std::uint8_t most_tries = 0;
  bool any_failed = false;
  // A snapshot has its reference's key, which is all a status names of it.
  for (const auto& snapshot : *saved) {
    statuses.push_back(db::media_reference_status(snapshot.key, snapshot, asset));
    most_tries = std::max(most_tries, snapshot.num_tries);
    any_failed = any_failed || snapshot.state == db::models::SnapshotState::Failed;
  }
  if (any_failed && most_tries <= kMaxRetriedTries) {
    (void)ctx.address().do_send(GenerateThumbnail{asset, request.transformation});
  }
  for (const auto& status : statuses) subscribers_.broadcast(status);
}

}  // namespace qx::ostrel::workspace
