/*
 * Turns library result codes into text for logs and errors. code_name gives each kpResult a short
 * name, and Failure::text gives each a fixed sentence. diagnostic joins that name with the
 * failure's cause, and av_error_text converts an FFmpeg error code into its message. None of these
 * functions keeps state.
 */
#include "failure.h"

extern "C" {
#include <libavutil/error.h>
}

namespace kp {
namespace {

std::string_view code_name(kpResult code) {
  switch (code) {
    case kpSuccess:
      return "Success";
    case kpErrorInvalidArgument:
      return "InvalidArgument";
    case kpErrorNotOpen:
      return "NotOpen";
    case kpErrorFileNotFound:
      return "FileNotFound";
    case kpErrorProtocolNotAllowed:
      return "ProtocolNotAllowed";
    case kpErrorUnsupportedFormat:
      return "UnsupportedFormat";
    case kpErrorNoVideo:
      return "NoVideo";
    case kpErrorDecoderUnavailable:
      return "DecoderUnavailable";
    case kpErrorDecodeFailed:
      return "DecodeFailed";
    case kpErrorScaleFailed:
      return "ScaleFailed";
    case kpErrorOutOfMemory:
      return "OutOfMemory";
    case kpErrorInternal:
      return "Internal";
  }
  // A value outside kpResult falls through every case and is named like kpErrorInternal.
  return "Internal";
}

}  // namespace

std::string_view Failure::text() const {
  switch (code) {
    case kpSuccess:
      return "success";
    case kpErrorInvalidArgument:
      return "invalid argument";
    case kpErrorNotOpen:
      return "no media file is open";
    case kpErrorFileNotFound:
      return "the file cannot be read";
    case kpErrorProtocolNotAllowed:
      return "only local files can be opened";
    case kpErrorUnsupportedFormat:
      return "not a readable media file";
    case kpErrorNoVideo:
      return "the media file has no picture to render";
    case kpErrorDecoderUnavailable:
      return "no decoder for the picture's codec";
    case kpErrorDecodeFailed:
      return "no frame could be decoded";
    case kpErrorScaleFailed:
      return "the frame could not be scaled";
    case kpErrorOutOfMemory:
      return "out of memory";
    case kpErrorInternal:
      return "internal error";
  }
  // Same fallback as code_name: an unknown code reads as an internal error.
  return "internal error";
}

std::string Failure::diagnostic() const {
  std::string out(code_name(code));
  // An empty cause still gives the parentheses, for example "Internal()".
  out.append("(").append(cause).append(")");
  return out;
}

std::string av_error_text(int error) {
  // Zero-filled so the returned text ends at a NUL even when av_strerror writes less than the
  // buffer holds.
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}

}  // namespace kp
