/*
 * Decodes each message type in two steps. First, the strict walk checks the body against rules
 * built once per type and reports what it found. Only then does the generated parser read it, from
 * a shortest-form copy when the walk saw over-long varints. Unknown fields are discarded after
 * parsing, and a parser refusal becomes Rejected. DecodeError's text and diagnostic share one path
 * prefix, innermost field first.
 */
#include "media_common/decode.h"

#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>

#include "messages/canonical.h"
#include "messages/wire_walk.h"

namespace qx::messages {
namespace {

std::string_view kind_name(DecodeErrorKind kind) {
  switch (kind) {
    case DecodeErrorKind::InvalidVarint:
      return "InvalidVarint";
    case DecodeErrorKind::InvalidKey:
      return "InvalidKey";
    case DecodeErrorKind::InvalidWireTypeValue:
      return "InvalidWireTypeValue";
    case DecodeErrorKind::InvalidTag:
      return "InvalidTag";
    case DecodeErrorKind::WrongWireType:
      return "WrongWireType";
    case DecodeErrorKind::BufferUnderflow:
      return "BufferUnderflow";
    case DecodeErrorKind::DelimitedLengthExceeded:
      return "DelimitedLengthExceeded";
    case DecodeErrorKind::RecursionLimit:
      return "RecursionLimit";
    case DecodeErrorKind::UnexpectedEndGroup:
      return "UnexpectedEndGroup";
    case DecodeErrorKind::InvalidUtf8:
      return "InvalidUtf8";
    case DecodeErrorKind::Rejected:
      return "Rejected";
  }
  // Reached only for a value outside the enumerators.
  return "Rejected";
}

// The walk first; only a body it accepts reaches the generated parser.
template <class Message>
std::expected<Message, DecodeError> decode_strict(std::span<const std::uint8_t> body) {
  silence_protobuf_logging();
  // Initialised once per message type, on its first decode, under C++'s guarded static
  // initialisation.
  static const detail::MessageRules& rules = detail::rules_for(Message::descriptor());
  auto facts = detail::walk_message(rules, body);
  if (!facts) return std::unexpected(std::move(facts.error()));

  Message message;
  bool parsed = false;
  // The canonical copy costs an extra buffer, so it is made only when the walk flagged long
  // varints.
  if (facts->has_long_varints) {
    const std::string canonical = detail::canonical_form(rules, body);
    parsed = message.ParseFromString(canonical);
  } else {
    parsed = message.ParseFromArray(body.data(), static_cast<int>(body.size()));
  }
  if (!parsed) {
    return std::unexpected(
        DecodeError{DecodeErrorKind::Rejected, "message rejected by the parser", {}});
  }
  // Unknown fields are skipped, never kept to be written back.
  if (facts->has_unknown_fields) message.DiscardUnknownFields();
  return message;
}

// "Message.field: " per path entry, innermost first.
std::string path_prefix(const std::vector<std::string>& path) {
  // Path {"Color.red", "EffectColor.color"} with description "buffer underflow" gives the text
  // "failed to decode Protobuf message: Color.red: EffectColor.color: buffer underflow" and the
  // diagnostic "BufferUnderflow(Color.red: EffectColor.color: buffer underflow)".
  std::string prefix;
  for (const auto& entry : path) {
    prefix += entry;
    prefix += ": ";
  }
  return prefix;
}

}  // namespace

std::string DecodeError::text() const {
  return "failed to decode Protobuf message: " + path_prefix(path) + description;
}

std::string DecodeError::diagnostic() const {
  return fmt::format("{}({}{})", kind_name(kind), path_prefix(path), description);
}

void silence_protobuf_logging() noexcept {
  // The program's stderr belongs to its own log lines.
  static const bool installed = [] {
    // A null handler makes libprotobuf drop its log messages; the static initialiser runs this
    // once, however many threads call.
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)installed;
}

std::expected<qx::data::ClientMessage, DecodeError> decode_client_message(
    std::span<const std::uint8_t> body) {
  return decode_strict<qx::data::ClientMessage>(body);
}

std::expected<brannic::Request, DecodeError> decode_request(std::span<const std::uint8_t> body) {
  return decode_strict<brannic::Request>(body);
}

std::expected<brannic::ResponseEnvelope, DecodeError> decode_response_envelope(
    std::span<const std::uint8_t> body) {
  return decode_strict<brannic::ResponseEnvelope>(body);
}

}  // namespace qx::messages
