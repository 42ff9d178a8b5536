/*
 * Builds ClientError values and renders them as text or diagnostics. Each factory sets the kind
 * and only the member that kind carries, so the other members stay default-constructed. The
 * found_nowhere and passing flags always start false here; the spawn path sets them on an Io error
 * afterwards. text() and diagnostic() read only the member that matches the current kind.
 */
#include "generator/client_error.h"

#include <fmt/format.h>

#include <utility>

namespace qx::ostrel::generator {

ClientError ClientError::from_io(pipes::IoError error) {
  ClientError result;
  result.kind = ClientErrorKind::Io;
  result.io = std::move(error);
  return result;
}

ClientError ClientError::from_decode(messages::DecodeError error) {
  ClientError result;
  result.kind = ClientErrorKind::Protobuf;
  result.decode = std::move(error);
  return result;
}

ClientError ClientError::from_generator(std::string message) {
  ClientError result;
  result.kind = ClientErrorKind::Generator;
  result.generator_message = std::move(message);
  return result;
}

// Used for NoResult and NoMetadata, which carry nothing. Any other kind given here gets its member
// default-constructed.
ClientError ClientError::of_kind(ClientErrorKind kind) {
  ClientError result;
  result.kind = kind;
  return result;
}

std::string ClientError::text() const {
  switch (kind) {
    case ClientErrorKind::Io:
      return fmt::format("Input output error {}", io.text());
    case ClientErrorKind::Protobuf:
      return fmt::format("Protobuf error {}", decode.text());
    case ClientErrorKind::Generator:
      return fmt::format("Generator error {}", generator_message);
    case ClientErrorKind::NoResult:
      return "No result";
    case ClientErrorKind::NoMetadata:
      return "No metadata";
  }
  // Reached only for a value outside the enumerators, which falls back to the text of the default
  // kind NoResult.
  return "No result";
}

std::string ClientError::diagnostic() const {
  switch (kind) {
    case ClientErrorKind::Io:
      return fmt::format("Io({})", io.diagnostic());
    case ClientErrorKind::Protobuf:
      return fmt::format("Protobuf({})", decode.diagnostic());
    case ClientErrorKind::Generator:
      // {:?} renders the worker's text as a quoted, escaped string, so an empty message still
      // shows as "".
      return fmt::format("Generator({:?})", generator_message);
    case ClientErrorKind::NoResult:
    case ClientErrorKind::NoMetadata:
      break;
  }
  // NoResult and NoMetadata carry nothing, so their diagnostic is just the kind's name, for
  // example "NoMetadata".
  return std::string(kind_name(kind));
}

std::string_view kind_name(ClientErrorKind kind) noexcept {
  switch (kind) {
    case ClientErrorKind::Io:
      return "Io";
    case ClientErrorKind::Protobuf:
      return "Protobuf";
    case ClientErrorKind::Generator:
      return "Generator";
    case ClientErrorKind::NoResult:
      return "NoResult";
    case ClientErrorKind::NoMetadata:
      return "NoMetadata";
  }
  return "NoResult";
}

}  // namespace qx::ostrel::generator
