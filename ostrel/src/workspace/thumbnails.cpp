// The thumbnail cycle: a render request to the worker in the background, the
// result stored for every reference of the asset (results.cpp), failed
// renders retried (at most four renders in all) and the new states pushed to
// subscribers. Renders that the end of an earlier run cut off go through it
// again once the workspace runs.
#include "workspace/thumbnails.h"

#include "db/conversions.h"
#include "logging/log.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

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

// The renders an earlier run left undone, with the thumbnails folder made for
// them as an add makes it: a library may come back without it (restored from a
// copy). A folder that cannot be made fails their renders, which the cycle
// then reports as it reports any failed render.
actor::awaitable<InterruptedRenders> find_interrupted_renders(actor::SyncAddr<db::DbActor> db,
                                                              std::filesystem::path thumbnails) {
  auto found = co_await db.send(db::FindInterruptedRenders{});
  InterruptedRenders result{workspace_result(std::move(found))};
  if (result.assets && !result.assets->empty()) {
    (void)co_await make_thumbnails_folder(std::move(thumbnails));
  }
  co_return result;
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
  co_await store_result(save, ctx);
}

void Workspace::started(actor::Context<Workspace>& ctx) {
  ctx.spawn(find_interrupted_renders(db_, thumbnails_folder()));
}

void Workspace::handle(InterruptedRenders message, actor::Context<Workspace>& ctx) {
  if (!message.assets) {
    QX_LOG_ERROR(kTarget, "Database error: {}", message.assets.error().text());
    return;
  }
  // Into the mailbox, as an add's render goes: the cycle then runs as usual.
  for (auto& asset : *message.assets) {
    (void)ctx.address().do_send(GenerateThumbnail{std::move(asset)});
  }
}

}  // namespace qx::ostrel::workspace
