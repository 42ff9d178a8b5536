// WorkspaceError: the error of every workspace operation, from opening a show
// directory to adding a reference. Clients read its text inside their error
// replies ("Workspace error: {}").
#pragma once

#include <string>
#include <system_error>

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

}  // namespace qx::ostrel::workspace
