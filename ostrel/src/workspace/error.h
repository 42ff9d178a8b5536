// WorkspaceError: the error of every workspace operation, from opening a show
// directory to adding a reference. Clients read its text inside their error
// replies ("Workspace error: {}").
#pragma once

#include <string>
#include <system_error>
#include <type_traits>

#include "actor/mailbox_error.h"
#include "db/error.h"
#include "db/models/reference.h"
#include "generator/errors.h"
#include "monitor/actor.h"

namespace qx::ostrel::workspace {

enum class WorkspaceErrorKind {
  Monitor,
  Mailbox,
  Path,
  Generator,
  Database,
  MediaFolder,
  ReferenceExists
};

struct WorkspaceError {
  WorkspaceErrorKind kind = WorkspaceErrorKind::Mailbox;
  monitor::MonitorError monitor{};        // Monitor
  actor::MailboxError mailbox{};          // Mailbox
  std::string path{};                     // Path: the path as the client sent it
  std::error_code system{};               // Path, MediaFolder: the platform's error
  generator::GeneratorError generator{};  // Generator
  db::DbError db{};                       // Database
  db::models::Reference reference{};      // ReferenceExists: the stored reference

  [[nodiscard]] static WorkspaceError from(monitor::MonitorError error);
  [[nodiscard]] static WorkspaceError from(actor::MailboxError error);
  [[nodiscard]] static WorkspaceError from(db::DbError error);
  [[nodiscard]] static WorkspaceError bad_path(std::string path, std::error_code error);
  [[nodiscard]] static WorkspaceError media_folder(std::error_code error);
  [[nodiscard]] static WorkspaceError reference_exists(const db::models::Reference& stored);

  // "File System Watcher error: {}", "Actor communication error: {}",
  // "Path ({}) error: {}", "Generator error: {}", "Database error: {}",
  // "Media folder does not exist and can't be created: {}" or
  // "Reference with the specified ID already exists: {}".
  [[nodiscard]] std::string text() const;
  // The kind's name with its nested details: "Database(SourceReferenceMissing)".
  [[nodiscard]] std::string diagnostic() const;
};

// The answer of a request to another actor, as `send` yields it, or its
// failure as a WorkspaceError: a delivery failure as Mailbox, the answer's
// own error as it is (a WorkspaceError) or converted (a DbError as Database).
template <class Sent>
auto workspace_result(Sent sent)
    -> std::expected<typename Sent::value_type::value_type, WorkspaceError> {
  if (!sent) return std::unexpected(WorkspaceError::from(sent.error()));
  if (!*sent) {
    if constexpr (std::is_same_v<typename Sent::value_type::error_type, WorkspaceError>) {
      return std::unexpected(std::move(sent->error()));
    } else {
      return std::unexpected(WorkspaceError::from(std::move(sent->error())));
    }
  }
  if constexpr (std::is_void_v<typename Sent::value_type::value_type>) {
    return {};
  } else {
    return std::move(**sent);
  }
}

}  // namespace qx::ostrel::workspace
