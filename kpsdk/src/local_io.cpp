/*
 * Wraps a format context's io_open so that each file FFmpeg opens through it is first checked to
 * be a regular file. restrict_to_regular_files records FFmpeg's opener once for the whole process
 * and installs open_regular_file, which delegates to it.
 */
#include "local_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace kp {
namespace {

using OpenFunction = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// FFmpeg's own opener, the same for every context: fixed by the first call, which passes it.
OpenFunction default_open(OpenFunction from_context = nullptr) {
  // The function-local static is initialised once, thread-safely, by the first call; any argument
  // passed later is ignored.
  static const OpenFunction function = from_context;
  return function;
}

int open_regular_file(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                      AVDictionary** options) {
  // ENODEV is reported as file-not-found by open_failure in media_file.cpp.
  if (!is_regular_file(url)) return AVERROR(ENODEV);
  return default_open()(context, io, url, flags, options);
}

}  // namespace

std::string_view local_path(std::string_view url) {
  constexpr std::string_view kFileScheme = "file:";
  if (url.starts_with(kFileScheme)) url.remove_prefix(kFileScheme.size());
  return url;
}

bool is_regular_file(std::string_view url) {
  const std::string path(local_path(url));
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void restrict_to_regular_files(AVFormatContext& context) {
  (void)default_open(context.io_open);
  context.io_open = open_regular_file;
}

}  // namespace kp
