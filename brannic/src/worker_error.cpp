/*
 * Names and describes the worker's fatal errors: text gives a fixed sentence per kind, and
 * diagnostic joins the kind's short name with the stored cause.
 */
#include "worker_error.h"

namespace qx::worker {
namespace {

// Values outside the five named kinds fall through to "Unknown".
std::string_view kind_name(WorkerErrorKind kind) {
  switch (kind) {
    case WorkerErrorKind::kIo:
      return "IO";
    case WorkerErrorKind::kDecode:
      return "Decode";
    case WorkerErrorKind::kJpeg:
      return "Jpeg";
    case WorkerErrorKind::kJoin:
      return "Join";
    case WorkerErrorKind::kRenderer:
      return "Renderer";
  }
  return "Unknown";
}

}  // namespace

std::string_view WorkerError::text() const {
  switch (kind) {
    case WorkerErrorKind::kIo:
      return "input/output error";
    case WorkerErrorKind::kDecode:
      return "request does not decode";
    case WorkerErrorKind::kJpeg:
      return "JPEG output failed";
    case WorkerErrorKind::kJoin:
      return "JPEG task ended without a result";
    case WorkerErrorKind::kRenderer:
      return "renderer could not be created";
  }
  return "unknown error";
}

// For example, kind kRenderer with cause "X" gives "Renderer(X)"; an empty cause gives
// "Renderer()".
std::string WorkerError::diagnostic() const {
  std::string out(kind_name(kind));
  out += '(';
  out += cause;
  out += ')';
  return out;
}

}  // namespace qx::worker
