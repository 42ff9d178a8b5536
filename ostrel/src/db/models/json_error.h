// The error of writing or reading the JSON form of a stored record.
#pragma once

#include <cstddef>
#include <string>

namespace qx::ostrel::db::models {

struct JsonError {
  std::string message{};   // what went wrong, without the position
  std::size_t line = 0;    // 1-based line of the fault; 0 for errors of the writer
  std::size_t column = 0;  // 1-based column (in bytes) of the fault

  // "<message> at line <line> column <column>", or only the message when there
  // is no position.
  [[nodiscard]] std::string text() const;
  // "Json(message: \"...\", line: 1, column: 7)".
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::ostrel::db::models
