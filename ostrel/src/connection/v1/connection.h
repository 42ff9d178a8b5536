// The Connection: serves one client after its version handshake, for
// protocol 1.0. It reads the client's packets, handles them strictly one
// after another (no packet is read and no notification taken while one is
// handled) and forwards the reference states that workspaces broadcast to it.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "actor/addr.h"
#include "actor/context.h"
#include "actor/recipient.h"
#include "actor/tokens.h"
#include "platform/local_socket.h"
#include "qx_data.pb.h"
#include "workspace/workspace.h"
#include "writer.h"

namespace qx::ostrel::connection::v1 {

// One packet body read from the client; the connection sends it to itself.
struct IncomingPacket {
  std::vector<std::uint8_t> body;
};

class Connection {
 public:
  Connection(platform::SocketHalf read_half, writer::WriterEndpoint writer)
      : read_half_(std::move(read_half)), writer_(std::move(writer)) {}

  // Attaches the packet stream.
  void started(actor::Context<Connection>& ctx);
  void stopped(actor::Context<Connection>& ctx);

  // Decodes and answers one packet; returns once the answer is written or the
  // write has failed.
  actor::awaitable<void> handle(IncomingPacket packet, actor::Context<Connection>& ctx);
  // Hands the status to the Writer in a task of its own; does not wait.
  void handle(qx::data::MediaReferenceStatus status, actor::Context<Connection>& ctx);

 private:
  // Held until the packet stream takes it over at start.
  platform::SocketHalf read_half_;
  // The client's Writer: answers and notifications go through it.
  writer::WriterEndpoint writer_;
  // Present once a Start has succeeded (Initialized); never taken back.
  std::optional<actor::Addr<workspace::Workspace>> workspace_;
};

// Starts the Writer on `write_half` and the Connection on `read_half`, which
// is positioned right after the handshake bytes. The Connection lives on by
// its own work and stops once its client has closed and nothing is pending.
void start_connection(platform::SocketHalf read_half, platform::SocketHalf write_half);

// As start_connection, also returning the Connection's address (tests).
[[nodiscard]] actor::Addr<Connection> start_connection_actor(platform::SocketHalf read_half,
                                                             platform::SocketHalf write_half);

}  // namespace qx::ostrel::connection::v1
