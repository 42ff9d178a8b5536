/*
 * Builds WorkspaceError values and renders them as text. Each factory sets kind and fills only the
 * field that kind uses, leaving the others at their defaults. text() and diagnostic() switch on
 * kind and read only that field, so a value is rendered correctly only when its kind matches the
 * filled field.
 */
#include "workspace/error.h"

#include <fmt/core.h>

namespace qx::ostrel::workspace {
namespace {

// The system's message for an error of the platform: "No such file or directory".
std::string system_text(const std::error_code& error) {
  return error.message();
}

std::string system_diagnostic(const std::error_code& error) {
  // The {:?} spec quotes and escapes the message; ENOENT on Linux gives Os { code: 2, message: "No
  // such file or directory" }.
  return fmt::format("Os {{ code: {}, message: {:?} }}", error.value(), error.message());
}

}  // namespace

WorkspaceError WorkspaceError::from(monitor::MonitorError error) {
  // The designated initializer sets only kind; every other field keeps its default until the next
  // line.
  WorkspaceError e{.kind = WorkspaceErrorKind::Monitor};
  e.monitor = std::move(error);
  return e;
}

WorkspaceError WorkspaceError::from(actor::MailboxError error) {
  WorkspaceError e{.kind = WorkspaceErrorKind::Mailbox};
  e.mailbox = error;
  return e;
}

WorkspaceError WorkspaceError::from(db::DbError error) {
  WorkspaceError e{.kind = WorkspaceErrorKind::Database};
  e.db = std::move(error);
  return e;
}

// The path is stored as the client sent it, before canonicalising, so the text shows what the
// client asked for.
WorkspaceError WorkspaceError::bad_path(std::string path, std::error_code error) {
  WorkspaceError e{.kind = WorkspaceErrorKind::Path};
  e.path = std::move(path);
  e.system = error;
  return e;
}

WorkspaceError WorkspaceError::media_folder(std::error_code error) {
  WorkspaceError e{.kind = WorkspaceErrorKind::MediaFolder};
  e.system = error;
  return e;
}

WorkspaceError WorkspaceError::reference_exists(const db::models::Reference& stored) {
  WorkspaceError e{.kind = WorkspaceErrorKind::ReferenceExists};
  e.reference = stored;
  return e;
}

std::string WorkspaceError::text() const {
  switch (kind) {
    case WorkspaceErrorKind::Monitor:
      return fmt::format("File System Watcher error: {}", monitor.text());
    case WorkspaceErrorKind::Mailbox:
      return fmt::format("Actor communication error: {}", mailbox.text());
    case WorkspaceErrorKind::Path:
      // For a missing folder sent as "/shows/a" this gives "Path (/shows/a) error: No such file or
      // directory".
      return fmt::format("Path ({}) error: {}", path, system_text(system));
    case WorkspaceErrorKind::Generator:
      return fmt::format("Generator error: {}", generator.text());
    case WorkspaceErrorKind::Database:
      return fmt::format("Database error: {}", db.text());
    case WorkspaceErrorKind::MediaFolder:
      return fmt::format("Media folder does not exist and can't be created: {}",
                         system_text(system));
    case WorkspaceErrorKind::ReferenceExists:
      return fmt::format("Reference with the specified ID already exists: {}",
                         db::models::debug_text(reference));
  }
  // Reached only when kind holds a value outside the enumerators, such as one cast from an
  // integer.
  return "Unknown workspace error";
}

std::string WorkspaceError::diagnostic() const {
  switch (kind) {
    case WorkspaceErrorKind::Monitor:
      return fmt::format("Monitor({})", monitor.diagnostic());
    case WorkspaceErrorKind::Mailbox:
      return fmt::format("Mailbox({})", mailbox.diagnostic());
    case WorkspaceErrorKind::Path:
      // The path is quoted and escaped here, unlike in text(): Path("/shows/a", Os { code: 2, ...
      // }).
      return fmt::format("Path({:?}, {})", path, system_diagnostic(system));
    case WorkspaceErrorKind::Generator:
      return fmt::format("Generator({})", generator.diagnostic());
    case WorkspaceErrorKind::Database:
      return fmt::format("Database({})", db.diagnostic());
    case WorkspaceErrorKind::MediaFolder:
      return fmt::format("MediaFolder({})", system_diagnostic(system));
    case WorkspaceErrorKind::ReferenceExists:
      return fmt::format("ReferenceExists({})", db::models::debug_text(reference));
  }
  return "Unknown";
}

}  // namespace qx::ostrel::workspace
