// The protocol version and the three commands of the version handshake that
// opens every client connection: 5 magic bytes, then major, minor, patch.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "media_common/pipes/io_error.h"
#include "media_common/pipes/stream_io.h"

namespace qx::version {

struct Version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;
  friend constexpr auto operator<=>(const Version&, const Version&) = default;
};

// The version the service speaks and sends in every answer.
inline constexpr Version LATEST_VERSION{1, 0, 0};

enum class Command : std::uint8_t { Ver = 0, VerAck = 1, VerNack = 2 };

using Magic = std::array<std::uint8_t, 5>;

// "kzver", "kzvac", "kzvna".
[[nodiscard]] Magic magic_of(Command command) noexcept;
// The kind named by `magic`, or nothing for any other 5 bytes.
[[nodiscard]] std::optional<Command> command_of(const Magic& magic) noexcept;

// "Version { 1.2.3 }".
[[nodiscard]] std::string to_string(Version version);
// "Ver (kzver: [107, 122, 118, 101, 114])", likewise "VerAck (kzvac: ...)", "VerNack (kzvna: ...)".
[[nodiscard]] std::string to_string(Command command);

enum class CommandErrorKind { Io, InvalidCommand };

// The failure of reading a command.
struct CommandError {
  CommandErrorKind kind = CommandErrorKind::Io;
  pipes::IoError io;  // set for Io
  Magic received{};   // set for InvalidCommand: the bytes found in place of a magic

  // "IO error: {io text}" or "Invalid command: [107, 122, 118, 120, 120]".
  [[nodiscard]] std::string text() const;
  // "Io(UnexpectedEof(early eof))" or "InvalidCommand([107, 122, 118, 120, 120])".
  [[nodiscard]] std::string diagnostic() const;
};

// A command as read from the stream.
struct ReceivedCommand {
  Command command = Command::Ver;
  Version version;
  friend constexpr bool operator==(const ReceivedCommand&, const ReceivedCommand&) = default;
};

// The 8 wire bytes of a command.
[[nodiscard]] std::array<std::uint8_t, 8> encode_command(Command command, Version version) noexcept;

// Writes the command's 8 bytes (as one write when the stream takes them at
// once). A write accepting 0 bytes fails with WriteZero "failed to write the
// buffered data"; stream errors are passed up unchanged.
template <class Stream>
boost::asio::awaitable<std::expected<void, pipes::IoError>> write_command(Stream& stream,
                                                                          Command command,
                                                                          Version version) {
  const auto bytes = encode_command(command, version);
  co_return co_await pipes::detail::write_all(stream, std::span<const std::uint8_t>(bytes),
                                              "failed to write the buffered data");
}

// Reads 8 bytes and only then judges the magic. Fails with Io "early eof"
// when the stream ends within the 5 magic bytes, Io "unexpected end of file"
// when it ends within the 3 version bytes, Io with the stream's error, or
// InvalidCommand holding 5 bytes that are no magic.
template <class Stream>
boost::asio::awaitable<std::expected<ReceivedCommand, CommandError>> read_command(Stream& stream) {
  using pipes::IoError;
  using pipes::IoErrorKind;
  const auto io_failure = [](IoError error) {
    return std::unexpected(CommandError{CommandErrorKind::Io, std::move(error), {}});
  };
  Magic magic{};
  auto magic_read = co_await pipes::detail::read_full(stream, std::span<std::uint8_t>(magic));
  if (!magic_read) co_return io_failure(std::move(magic_read.error()));
  if (!*magic_read) co_return io_failure(IoError::custom(IoErrorKind::UnexpectedEof, "early eof"));

  std::array<std::uint8_t, 3> numbers{};
  auto numbers_read = co_await pipes::detail::read_full(stream, std::span<std::uint8_t>(numbers));
  if (!numbers_read) co_return io_failure(std::move(numbers_read.error()));
  if (!*numbers_read) co_return io_failure(IoError::of_kind(IoErrorKind::UnexpectedEof));

  const auto command = command_of(magic);
  if (!command)
    co_return std::unexpected(CommandError{CommandErrorKind::InvalidCommand, {}, magic});
  co_return ReceivedCommand{*command, Version{numbers[0], numbers[1], numbers[2]}};
}

}  // namespace qx::version
