/*
 * Formats a JsonError two ways: for display, with its position only when it has one, and as a
 * debug line that quotes the message.
 */
#include "db/models/json_error.h"

#include <fmt/core.h>

namespace qx::ostrel::db::models {

std::string JsonError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string JsonError::diagnostic() const {
  return fmt::format("Json(message: {:?}, line: {}, column: {})", message, line, column);
}

}  // namespace qx::ostrel::db::models
