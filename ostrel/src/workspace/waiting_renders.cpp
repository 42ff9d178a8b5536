// Renders that wait for room: a render that ended with its worker gone while
// the thumbnails folder had no room for one more thumbnail (a full disk, or a
// disk of its own for the thumbnails) is no failed try. It waits in the
// workspace, with every render asked for meanwhile, while the folder is
// looked at after pauses that grow from about a second to about a minute;
// once there is room, all of them are rendered as usual. The start and the end
// of a wait are logged once each.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <utility>

#include "logging/log.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

// A stop ends the context before the pause is over: its frame, timer
// included, goes with the context.
actor::awaitable<RoomChecked> look_for_room(std::chrono::milliseconds pause,
                                            std::shared_ptr<ThumbnailsFolder> folder) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(actor::as_result);
  co_return RoomChecked{co_await folder->has_room()};
}

}  // namespace

void Workspace::handle(RenderWaitsForRoom message, actor::Context<Workspace>& ctx) {
  waiting_for_room_.push_back(std::move(message.request));
  if (waiting_for_room_.size() > 1) return;  // the wait's pause is under way
  QX_LOG_ERROR(kTarget, "No room for thumbnails in {:?}: renders wait until there is",
               thumbnails_->path().native());
  ctx.spawn(look_for_room(room_retry_.failed(), thumbnails_));
}

void Workspace::handle(RoomChecked message, actor::Context<Workspace>& ctx) {
  if (!message.room) {
    ctx.spawn(look_for_room(room_retry_.failed(), thumbnails_));
    return;
  }
  QX_LOG_INFO(kTarget, "There is room for thumbnails again after {} looks: renders go on",
              room_retry_.succeeded());
  for (auto& request : std::exchange(waiting_for_room_, {})) render(std::move(request), ctx);
}

}  // namespace qx::ostrel::workspace
