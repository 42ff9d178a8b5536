// The error of starting the worker process and of one request to it.
#pragma once

#include <string>
#include <string_view>

#include "media_common/decode.h"
#include "media_common/pipes/io_error.h"

namespace qx::ostrel::generator {

enum class ClientErrorKind { Io, Protobuf, Generator, NoResult, NoMetadata };

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::NoResult;
  pipes::IoError io;              // set for Io
  messages::DecodeError decode;   // set for Protobuf
  std::string generator_message;  // set for Generator: the worker's text, may be empty
  bool found_nowhere = false;     // Io from the lookup: no executable of that name
  bool passing = false;           // Io from the start: out of descriptors, memory or processes

  [[nodiscard]] static ClientError from_io(pipes::IoError error);
  [[nodiscard]] static ClientError from_decode(messages::DecodeError error);
  [[nodiscard]] static ClientError from_generator(std::string message);
  [[nodiscard]] static ClientError of_kind(ClientErrorKind kind);

  // "Input output error {}", "Protobuf error {}", "Generator error {}",
  // "No result" or "No metadata", filled with the nested error's text.
  [[nodiscard]] std::string text() const;
  // The kind's name with the nested error's diagnostic: "Io(Other(...))".
  [[nodiscard]] std::string diagnostic() const;
  // True when the executable was found nowhere. A found executable that
  // fails to start (say, its interpreter is missing) is not "not found".
  [[nodiscard]] bool is_not_found() const { return found_nowhere; }
  // True when the start failed for a condition that passes (see
  // platform::start_failure_passes): a later start may work.
  [[nodiscard]] bool is_passing() const { return passing; }
};

[[nodiscard]] std::string_view kind_name(ClientErrorKind kind) noexcept;

}  // namespace qx::ostrel::generator
