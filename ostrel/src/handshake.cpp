/*
 * Runs the version handshake on a freshly accepted local socket. negotiate() splits the socket
 * into read and write halves, reads one command, and answers VerAck or VerNack. On acceptance it
 * hands both halves to a v1 Connection. exchange_versions() is the task entry point and only logs
 * a failure. VersionError's renderings switch on the kind and read the fields that kind sets.
 */
#include "handshake.h"

#include <fmt/format.h>

#include <expected>

#include "connection/v1/connection.h"
#include "logging/log.h"

namespace qx::ostrel::server {
namespace {

constexpr std::string_view kTarget = "ostrel::server";

using version::Command;
using version::LATEST_VERSION;

// Reads the command and answers it; on success the client's halves move on
// to its Connection.
boost::asio::awaitable<std::expected<void, VersionError>> negotiate(platform::LocalSocket socket) {
  // Both halves stay owned here until start_connection takes them; any early co_return drops them
  // with the coroutine frame.
  auto [read_half, write_half] = platform::split_halves(std::move(socket));

  // read_command never asks for more bytes than the command still lacks, so
  // a first packet sent right behind the command stays for the Connection.
  auto received = co_await version::read_command(*read_half);
  // A failed or malformed command read ends the handshake before any answer is written.
  if (!received) co_return std::unexpected(VersionError::command(std::move(received.error())));

  // Any command other than Ver is refused without an answer; its version is kept only for the
  // error message.
  if (received->command != Command::Ver) {
    co_return std::unexpected(VersionError::invalid_command(received->command, received->version));
  }

  const version::Version client = received->version;
  // Only major 1 and minor 0 pass, so 1.0.7 is accepted while 1.1.0 or 2.0.0 gets VerNack. Either
  // way the reply carries LATEST_VERSION, not the client's version.
  const bool accepted = client.major == 1 && client.minor == 0;
  auto answered = co_await version::write_command(
      *write_half, accepted ? Command::VerAck : Command::VerNack, LATEST_VERSION);
  // If the reply cannot be written, the handshake fails even for an accepted version and no
  // Connection starts.
  if (!answered) co_return std::unexpected(VersionError::io(std::move(answered.error())));

  // The refusal is written to the client first and only then reported as an error.
  if (!accepted) co_return std::unexpected(VersionError::invalid_version(client));
  QX_LOG_INFO(kTarget, "New connection accepted. Version: {}", version::to_string(LATEST_VERSION));
  connection::v1::start_connection(std::move(read_half), std::move(write_half));
  co_return std::expected<void, VersionError>{};
}

}  // namespace

std::string VersionError::text() const {
  switch (kind) {
    case VersionErrorKind::Command:
      return fmt::format("Version error: {}", command_error.text());
    case VersionErrorKind::InvalidCommand:
      return fmt::format("Invalid command {}, expected VER ('kzver') command {}",
                         version::to_string(received_command), version::to_string(version));
    case VersionErrorKind::InvalidVersion:
      return fmt::format("Invalid version {}, latest available {}", version::to_string(version),
                         version::to_string(latest));
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::string VersionError::diagnostic() const {
  switch (kind) {
    case VersionErrorKind::Command:
      return fmt::format("Command({})", command_error.diagnostic());
    case VersionErrorKind::InvalidCommand:
      return fmt::format("InvalidCommand({}, {})", version::to_string(received_command),
                         version::to_string(version));
    case VersionErrorKind::InvalidVersion:
      return fmt::format("InvalidVersion({}, {})", version::to_string(version),
                         version::to_string(latest));
  }
  return {};
}

boost::asio::awaitable<void> exchange_versions(platform::LocalSocket socket) {
  auto outcome = co_await negotiate(std::move(socket));
  if (!outcome) {
    QX_LOG_ERROR(kTarget, "Error exchanging versions on connection initialization: {}",
                 outcome.error().text());
  }
}

}  // namespace qx::ostrel::server
