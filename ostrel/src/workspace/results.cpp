// Storing the result of a render: the snapshots of every reference of the
// asset, the pushes of their new states and the retry of a failed render. A
// result that the store refuses for a reason that passes (a full disk) waits
// in the workspace and is tried again after growing pauses, or at once when
// another result is stored, until it is stored; then the cycle goes on as if
// the first try had worked.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "db/snapshots.h"
#include "db/status.h"
#include "logging/log.h"
#include "workspace/workspace.h"

// g++ 12 inlines Asio's recycling frame allocator into store_result's frame
// set-up here and reports its own aligned_alloc paired with the frame's
// operator delete as mismatched (the sanitizer builds silence it everywhere).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

// Whether storing the same result again may work: the store's own failure (a
// full disk, any I/O error) passes once it takes writes again. A result that
// cannot be encoded, or a database actor that has ended, never will.
bool store_failure_passes(const WorkspaceError& error) {
  return error.kind == WorkspaceErrorKind::Database && error.db.kind == db::DbErrorKind::Database;
}

// The background pause of run `run`. A stop ends the context before the
// pause is over: its frame, timer included, goes with the context.
actor::awaitable<StoreWaitingResults> pause(std::chrono::milliseconds length, std::uint64_t run) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(actor::as_result);
  co_return StoreWaitingResults{run};
}

}  // namespace

actor::awaitable<void> Workspace::store_result(const db::SaveGenerationResult& save,
                                               actor::Context<Workspace>& ctx) {
  db::SaveGenerationResult request = save;
  auto saved = workspace_result(co_await db_.send(std::move(request)));
  if (!saved) {
    QX_LOG_ERROR(kTarget, "Database error: {}", saved.error().text());
    if (store_failure_passes(saved.error())) wait_for_store(save, ctx);
    co_return;
  }
  stored(save, *saved, ctx);
  // The store takes writes again: what waits for it need not wait longer.
  if (!waiting_.empty()) ctx.notify(StoreWaitingResults{store_run_, false});
}

void Workspace::stored(const db::SaveGenerationResult& save,
                       const std::vector<db::models::Snapshot>& snapshots,
                       actor::Context<Workspace>& ctx) {
  std::vector<qx::data::MediaReferenceStatus> statuses;
  statuses.reserve(snapshots.size());
  // A snapshot has its reference's key, which is all a status names of it.
  for (const auto& snapshot : snapshots) {
    statuses.push_back(db::media_reference_status(snapshot.key, snapshot, save.asset));
  }
  if (db::retry_due(snapshots)) {
    (void)ctx.address().do_send(GenerateThumbnail{save.asset, save.transformation});
  }
  for (const auto& status : statuses) subscribers_.broadcast(status);
}

void Workspace::wait_for_store(db::SaveGenerationResult save, actor::Context<Workspace>& ctx) {
  waiting_.push_back(std::move(save));
  if (waiting_.size() > 1) return;  // the run's pause is under way
  ++store_run_;
  pause_before_storing(ctx);
}

void Workspace::pause_before_storing(actor::Context<Workspace>& ctx) {
  ctx.spawn(pause(store_retry_.failed(), store_run_));
}

actor::awaitable<void> Workspace::handle(StoreWaitingResults message,
                                         actor::Context<Workspace>& ctx) {
  // A run that has ended: its results are stored.
  if (message.run != store_run_ || waiting_.empty()) co_return;
  while (!waiting_.empty()) {
    db::SaveGenerationResult request = waiting_.front();
    auto saved = workspace_result(co_await db_.send(std::move(request)));
    if (!saved && store_failure_passes(saved.error())) {
      // One pause at a time: a try between pauses leaves the next to the one under way.
      if (message.pause_ended) pause_before_storing(ctx);
      co_return;
    }
    if (saved) {
      stored(waiting_.front(), *saved, ctx);
    } else {
      // A failure that will not pass ends the result's cycle, as it ends a first try.
      QX_LOG_ERROR(kTarget, "Database error: {}", saved.error().text());
    }
    waiting_.pop_front();
  }
  QX_LOG_INFO(kTarget, "Storing render results works again after {} failed tries",
              store_retry_.succeeded());
}

}  // namespace qx::ostrel::workspace
