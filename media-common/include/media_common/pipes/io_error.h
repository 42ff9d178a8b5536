// The I/O error of the packet streams: the stream's own error codes plus the
// few failures the framing and the handshake raise themselves.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace qx::pipes {

enum class IoErrorKind { UnexpectedEof, InvalidData, InvalidInput, WriteZero, Other };

// An I/O error of one kind with its text. Errors raised by the framing carry a
// fixed text; errors of the stream (kind Other) carry the operating system's
// error code, and their text is the system's message for it.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;             // the text; for Other taken from `code`
  boost::system::error_code code;  // set for Other only

  // The kind's standard text: "unexpected end of file", "invalid data",
  // "invalid input parameter", "write zero", "other error".
  [[nodiscard]] static std::string_view standard_text(IoErrorKind kind) noexcept;
  // An error of `kind` with its standard text.
  [[nodiscard]] static IoError of_kind(IoErrorKind kind);
  // An error of `kind` with a text of its own (e.g. "early eof").
  [[nodiscard]] static IoError custom(IoErrorKind kind, std::string text);
  // A stream error, passed up unchanged.
  [[nodiscard]] static IoError from_code(boost::system::error_code code);

  // The message: e.g. "unexpected end of file", "early eof",
  // "Size is suspiciously big: 1048577. Limit is 1048576 bytes", "Broken pipe".
  [[nodiscard]] const std::string& text() const noexcept { return message; }
  // Kind name with the details: `UnexpectedEof(early eof)`,
  // `Other(system:32, Broken pipe)`.
  [[nodiscard]] std::string diagnostic() const;
};

[[nodiscard]] std::string_view kind_name(IoErrorKind kind) noexcept;

}  // namespace qx::pipes
