// The first-request rule: a connection begins with a successful Start. For
// that Start the connection gets the workspace of its show directory, is
// subscribed to its reference states and answered with all of them; any
// other first request, and a Start that fails, is answered with an error.
// Runs on the main thread, inside the connection's handling of one packet.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "actor/addr.h"
#include "actor/tokens.h"
#include "connection/v1/connection_error.h"
#include "qx_data.pb.h"
#include "workspace/messages.h"
#include "workspace/workspace.h"
#include "writer.h"

namespace qx::ostrel::connection::v1 {

// The text a first request other than Start is refused with.
inline constexpr std::string_view kFirstRequestMustBeStart =
    "First request must be SelectShowDirectory";

// Answers one request of a connection that has no workspace yet. Returns
// the workspace once its StartReply was written, nothing once an error
// answer was written, or the ConnectionError of a failed write. A
// subscription made before a later failure stays.
[[nodiscard]] actor::awaitable<
    std::expected<std::optional<actor::Addr<workspace::Workspace>>, ConnectionError>>
initialize_connection(writer::WriterEndpoint writer, workspace::NotificationEndpoint notifications,
                      qx::data::RequestEnvelope envelope);

}  // namespace qx::ostrel::connection::v1
