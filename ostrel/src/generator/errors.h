// The errors of the worker control actor: of one thumbnail request, and of
// starting the actor's worker at start-up.
#pragma once

#include <string>
#include <string_view>

#include "actor/mailbox_error.h"

namespace qx::ostrel::generator {

enum class GeneratorErrorKind { ThumbnailGeneration, Mailbox };

struct GeneratorError {
  GeneratorErrorKind kind = GeneratorErrorKind::ThumbnailGeneration;
  std::string message;          // ThumbnailGeneration: the client error's text
  actor::MailboxError mailbox;  // Mailbox: why the request was not delivered or answered
  // ThumbnailGeneration: the worker ended without an answer (or was ended for
  // want of one), as it does when it cannot write the thumbnail.
  bool worker_gone = false;

  [[nodiscard]] static GeneratorError thumbnail_generation(std::string message);
  [[nodiscard]] static GeneratorError from_mailbox(actor::MailboxError error);

  // "Thumbnail generation error: {}" or "Actor error: {}".
  [[nodiscard]] std::string text() const;
  // `ThumbnailGeneration("...")` or `Mailbox(Closed)`.
  [[nodiscard]] std::string diagnostic() const;
};

enum class GeneratorStartErrorKind { Failed };

// The worker could not be started when the actor was created.
struct GeneratorStartError {
  GeneratorStartErrorKind kind = GeneratorStartErrorKind::Failed;
  std::string message;                // the client error's text
  bool executable_not_found = false;  // the name was found nowhere

  // The client error's text.
  [[nodiscard]] const std::string& text() const noexcept { return message; }
  // `Failed("...")`.
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::ostrel::generator
