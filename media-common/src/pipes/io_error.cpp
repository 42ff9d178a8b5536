/*
 * Turns I/O failure kinds into errors with readable text. of_kind fills in the kind's standard
 * text, custom takes the caller's text, and from_code wraps a boost system error_code as kind
 * Other while keeping the code. diagnostic then renders the kind and the message, and adds the
 * code's category and value when a code is kept.
 */
#include "media_common/pipes/io_error.h"

#include <fmt/format.h>

namespace qx::pipes {

std::string_view kind_name(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Other:
      return "Other";
  }
  // Reached only for a value outside the listed enumerators, which is then named like Other.
  return "Other";
}

std::string_view IoError::standard_text(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Other:
      return "other error";
  }
  return "other error";
}

IoError IoError::of_kind(IoErrorKind kind) {
  return IoError{kind, std::string(standard_text(kind)), {}};
}

IoError IoError::custom(IoErrorKind kind, std::string text) {
  return IoError{kind, std::move(text), {}};
}

IoError IoError::from_code(boost::system::error_code code) {
  return IoError{IoErrorKind::Other, code.message(), code};
}

std::string IoError::diagnostic() const {
  // An of_kind or custom error carries an empty code, so it takes the plain form:
  // custom(InvalidData, "x") gives "InvalidData(x)".
  if (kind == IoErrorKind::Other && code) {
    return fmt::format("Other({}:{}, {})", code.category().name(), code.value(), message);
  }
  return fmt::format("{}({})", kind_name(kind), message);
}

}  // namespace qx::pipes
