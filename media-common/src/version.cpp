/*
 * Maps the version handshake commands to their 5-byte magic and back, and renders commands,
 * versions and command errors as text. encode_command lays out the 8 bytes sent for a command: the
 * magic, then the major, minor and patch numbers.
 */
#include "media_common/version.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>

namespace qx::version {
namespace {

// One 15-byte table; the magic of kind k is the 5 bytes at offset 5 * k.
constexpr std::string_view kMagics = "kzverkzvackzvna";

std::string bytes_text(const Magic& bytes) {
  return fmt::format("[{}]", fmt::join(bytes, ", "));
}

}  // namespace

Magic magic_of(Command command) noexcept {
  Magic magic{};
  // The command's underlying value picks the slice, so a value of 1 reads bytes 5 to 9; only
  // values 0 to 2 stay inside the 15 bytes.
  const auto offset = 5 * static_cast<std::size_t>(command);
  for (std::size_t i = 0; i < magic.size(); ++i)
    magic[i] = static_cast<std::uint8_t>(kMagics[offset + i]);
  return magic;
}

std::optional<Command> command_of(const Magic& magic) noexcept {
  // Compares the bytes against each known magic in turn; bytes that match none give nullopt.
  for (const auto command : {Command::Ver, Command::VerAck, Command::VerNack}) {
    if (magic == magic_of(command)) return command;
  }
  return std::nullopt;
}

std::string to_string(Version version) {
  return fmt::format("Version {{ {}.{}.{} }}", version.major, version.minor, version.patch);
}

std::string to_string(Command command) {
  // Ver is the fallback name for any command that is neither VerAck nor VerNack.
  std::string_view name = "Ver";
  if (command == Command::VerAck) name = "VerAck";
  if (command == Command::VerNack) name = "VerNack";
  const auto magic = magic_of(command);
  // Shows the magic both as characters and as its byte values.
  return fmt::format("{} ({}: {})", name,
                     std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()),
                     bytes_text(magic));
}

std::string CommandError::text() const {
  if (kind == CommandErrorKind::Io) return fmt::format("IO error: {}", io.text());
  return fmt::format("Invalid command: {}", bytes_text(received));
}

std::string CommandError::diagnostic() const {
  if (kind == CommandErrorKind::Io) return fmt::format("Io({})", io.diagnostic());
  return fmt::format("InvalidCommand({})", bytes_text(received));
}

std::array<std::uint8_t, 8> encode_command(Command command, Version version) noexcept {
  const auto magic = magic_of(command);
  return {magic[0], magic[1],      magic[2],      magic[3],
          magic[4], version.major, version.minor, version.patch};
}

}  // namespace qx::version
