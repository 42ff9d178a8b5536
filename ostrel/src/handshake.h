// The version handshake that opens every client connection: one task per
// accepted client on the main thread, beside the accepting of further
// clients and every other handshake.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>

#include "media_common/version.h"
#include "platform/local_socket.h"

namespace qx::ostrel::server {

enum class VersionErrorKind { Command, InvalidCommand, InvalidVersion };

// Why a handshake failed.
struct VersionError {
  VersionErrorKind kind = VersionErrorKind::Command;
  version::CommandError command_error{};                      // Command
  version::Command received_command = version::Command::Ver;  // InvalidCommand
  version::Version version{};  // InvalidCommand: the version received; InvalidVersion: the client's
  version::Version latest = version::LATEST_VERSION;  // InvalidVersion

  [[nodiscard]] static VersionError command(version::CommandError error) {
    return {.kind = VersionErrorKind::Command, .command_error = std::move(error)};
  }
  [[nodiscard]] static VersionError io(pipes::IoError error) {
    return command(version::CommandError{version::CommandErrorKind::Io, std::move(error), {}});
  }
  [[nodiscard]] static VersionError invalid_command(version::Command received,
                                                    version::Version received_version) {
    return {.kind = VersionErrorKind::InvalidCommand,
            .received_command = received,
            .version = received_version};
  }
  [[nodiscard]] static VersionError invalid_version(version::Version client) {
    return {.kind = VersionErrorKind::InvalidVersion, .version = client};
  }

  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string diagnostic() const;
};

// Reads the client's command and accepts protocol 1.0 only (the patch is not
// compared): answers VerAck 1.0.0 and starts the connection, or answers
// VerNack 1.0.0 to any other version. Any failure is logged and closes the
// client. No byte after the 8 command bytes is consumed here.
boost::asio::awaitable<void> exchange_versions(platform::LocalSocket socket);

}  // namespace qx::ostrel::server
