// The thumbnail cycle: a render request to the worker in the background, the
// result stored for every reference of the asset (results.cpp), failed
// renders retried (at most four renders in all) and the new states pushed to
// subscribers. A render that failed only because the thumbnails folder was
// gone or full is not counted: it is made again, or waits for room
// (waiting_renders.cpp). Renders that the end of an earlier run cut off go
// through the cycle again once the workspace runs.
#include "workspace/thumbnails.h"

#include "db/conversions.h"
#include "logging/log.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

// Renders `request` into `output` and queues the end to the workspace: a
// render that ended with the worker gone because the thumbnails folder was
// missing is made again at once, and one that found no room waits in the
// workspace; neither counts as a try. Any other end is ThumbnailGenerated.
actor::awaitable<void> render_in_background(actor::Addr<generator::GeneratorActor> generator,
                                            std::shared_ptr<ThumbnailsFolder> folder,
                                            actor::SelfQueue<Workspace> workspace,
                                            GenerateThumbnail request,
                                            std::filesystem::path output) {
  for (;;) {
    const std::uint64_t made_before = folder->times_made();
    generator::Generate generate{request.asset.url, output};
    auto sent = co_await generator.send(std::move(generate));
    generator::Generate::Reply result =
        sent ? std::move(*sent)
             : std::unexpected(generator::GeneratorError::from_mailbox(sent.error()));
    // Only a worker that ended tells nothing of its own: it cannot write a
    // thumbnail into a folder that is gone or full, nor say why.
    if (!result && result.error().worker_gone) {
      switch (co_await folder->look_after_failure(made_before)) {
        case FolderFinding::kMadeAgain:
          continue;
        case FolderFinding::kNoRoom:
          workspace.push(RenderWaitsForRoom{std::move(request)});
          co_return;
        case FolderFinding::kUsable:
          break;
      }
    }
    workspace.push(ThumbnailGenerated{std::move(request), std::move(result)});
    co_return;
  }
}

// The renders an earlier run left undone, with the thumbnails folder made for
// them as an add makes it: a library may come back without it (restored from a
// copy). A folder that cannot be made fails their renders, which the cycle
// then reports as it reports any failed render.
actor::awaitable<InterruptedRenders> find_interrupted_renders(
    actor::SyncAddr<db::DbActor> db, std::shared_ptr<ThumbnailsFolder> thumbnails) {
  auto found = co_await db.send(db::FindInterruptedRenders{});
  InterruptedRenders result{workspace_result(std::move(found))};
  if (result.assets && !result.assets->empty()) (void)co_await thumbnails->make();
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
  // While renders wait for room, a new one could only fail: it waits with them.
  if (!waiting_for_room_.empty()) {
    waiting_for_room_.push_back(std::move(message));
    return;
  }
  render(std::move(message), ctx);
}

void Workspace::render(GenerateThumbnail request, actor::Context<Workspace>& ctx) {
  auto generator = actor::lookup<generator::GeneratorActor>(ctx.executor());
  auto output = thumbnail_path(thumbnails_->path(), request.asset.key, request.transformation);
  ctx.spawn(render_in_background(std::move(generator), thumbnails_, ctx.self_queue(),
                                 std::move(request), std::move(output)));
}

actor::awaitable<void> Workspace::handle(ThumbnailGenerated message,
                                         actor::Context<Workspace>& ctx) {
  auto& [request, result] = message;
  db::SaveGenerationResult save{request.asset, std::nullopt, request.transformation};
  if (result) {
    db::asset_from_media_info(save.asset, *result);
    save.url = thumbnail_path(thumbnails_->path(), save.asset.key, request.transformation).string();
  } else {
    QX_LOG_ERROR(kTarget, "Generator failed with an error: {}", result.error().text());
  }
  co_await store_result(save, ctx);
}

void Workspace::started(actor::Context<Workspace>& ctx) {
  ctx.spawn(find_interrupted_renders(db_, thumbnails_));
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
