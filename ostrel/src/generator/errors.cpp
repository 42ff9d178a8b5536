/*
 * Builds and renders the worker control actor's errors: a thumbnail error carrying a message, or a
 * mailbox error. text() and diagnostic() branch on the kind alone.
 */
#include "generator/errors.h"

#include <fmt/format.h>

#include <utility>

namespace qx::ostrel::generator {

// Leaves kind at its default, ThumbnailGeneration, and worker_gone false; a caller sets that flag
// afterwards.
GeneratorError GeneratorError::thumbnail_generation(std::string message) {
  GeneratorError error;
  error.message = std::move(message);
  return error;
}

GeneratorError GeneratorError::from_mailbox(actor::MailboxError mailbox) {
  GeneratorError error;
  error.kind = GeneratorErrorKind::Mailbox;
  error.mailbox = mailbox;
  return error;
}

std::string GeneratorError::text() const {
  if (kind == GeneratorErrorKind::Mailbox) return fmt::format("Actor error: {}", mailbox.text());
  return fmt::format("Thumbnail generation error: {}", message);
}

std::string GeneratorError::diagnostic() const {
  if (kind == GeneratorErrorKind::Mailbox) return fmt::format("Mailbox({})", mailbox.diagnostic());
  return fmt::format("ThumbnailGeneration({:?})", message);
}

std::string GeneratorStartError::diagnostic() const {
  return fmt::format("Failed({:?})", message);
}

}  // namespace qx::ostrel::generator
