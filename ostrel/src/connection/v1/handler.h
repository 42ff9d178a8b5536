// The request handler: serves every request of a connection after its
// Start. Adds and duplicates go to the connection's workspace, Ping is
// answered here; the requests this service does not serve are refused with
// an error answer. Runs on the main thread, inside the connection's
// handling of one packet.
#pragma once

#include <expected>

#include "actor/addr.h"
#include "actor/tokens.h"
#include "connection/v1/connection_error.h"
#include "qx_data.pb.h"
#include "workspace/workspace.h"
#include "writer.h"

namespace qx::ostrel::connection::v1 {

// Serves `envelope` and writes its one answer (a reply, or the error reply of
// its HandlerError). Returns once the answer is written, or with the
// ConnectionError of a failed write.
[[nodiscard]] actor::awaitable<std::expected<void, ConnectionError>> handle_request(
    writer::WriterEndpoint writer, actor::Addr<workspace::Workspace> workspace,
    qx::data::RequestEnvelope envelope);

}  // namespace qx::ostrel::connection::v1
