// Strict decoding of the packet bodies that the programs receive. A body is
// first walked against the message schema (keys, wire types of declared
// fields, lengths, UTF-8 of texts, nesting budget 100); only a body that
// passes reaches the generated parser, and unknown fields are dropped so they
// are never written back. libprotobuf's own logging is silenced on first use.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "brannic.pb.h"
#include "qx_data.pb.h"

namespace qx::messages {

enum class DecodeErrorKind {
  InvalidVarint,            // "invalid varint"
  InvalidKey,               // "invalid key value: {}"
  InvalidWireTypeValue,     // "invalid wire type value: {}"
  InvalidTag,               // "invalid tag value: 0"
  WrongWireType,            // "invalid wire type: {} (expected {})"
  BufferUnderflow,          // "buffer underflow"
  DelimitedLengthExceeded,  // "delimited length exceeded"
  RecursionLimit,           // "recursion limit reached"
  UnexpectedEndGroup,       // "unexpected end group tag"
  InvalidUtf8,              // "invalid string value: data is not UTF-8 encoded"
  Rejected,                 // the generated parser refused a body the walk passed
};

// Why a body did not decode, with the fields that enclose the failing spot.
struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Rejected;
  std::string description;        // the kind's text, details filled in
  std::vector<std::string> path;  // "Message.field" entries, innermost first

  // "failed to decode Protobuf message: " then "Message.field: " per path
  // entry, innermost first, then the description.
  [[nodiscard]] std::string text() const;
  // "WrongWireType(path: [Color.red, EffectColor.color], invalid wire type: ...)".
  [[nodiscard]] std::string diagnostic() const;
};

// Each consumes the whole body; an empty body yields the message at its defaults.
// Safe to call from several threads at once.
[[nodiscard]] std::expected<qx::data::ClientMessage, DecodeError> decode_client_message(
    std::span<const std::uint8_t> body);
[[nodiscard]] std::expected<brannic::Request, DecodeError> decode_request(
    std::span<const std::uint8_t> body);
[[nodiscard]] std::expected<brannic::ResponseEnvelope, DecodeError> decode_response_envelope(
    std::span<const std::uint8_t> body);

// Installs the handler that keeps libprotobuf from printing to stderr. The
// decode functions call it themselves; calling it again is harmless.
void silence_protobuf_logging() noexcept;

}  // namespace qx::messages
