// Texts of the folder watcher's results: error texts, diagnostics and the
// one-line debug rendering.
#include <fmt/format.h>

#include "platform/dir_watcher.h"

namespace qx::platform {
namespace {

// fmt's debug format wraps the native bytes in double quotes and escapes them, so an odd file name
// cannot break the log line.
std::string quoted(const std::filesystem::path& path) {
  return fmt::format("{:?}", path.native());
}

}  // namespace

std::string_view kind_name(DirEventKind kind) noexcept {
  switch (kind) {
    case DirEventKind::kCreateFile:
      return "Create(File)";
    case DirEventKind::kCreateFolder:
      return "Create(Folder)";
    case DirEventKind::kModifyData:
      return "Modify(Data)";
    case DirEventKind::kModifyMetadata:
      return "Modify(Metadata)";
    case DirEventKind::kRemoveFile:
      return "Remove(File)";
    case DirEventKind::kRemoveFolder:
      return "Remove(Folder)";
    case DirEventKind::kRenameFrom:
      return "Rename(From)";
    case DirEventKind::kRenameTo:
      return "Rename(To)";
    case DirEventKind::kRenameBoth:
      return "Rename(Both)";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; the same
  // holds for the other switches below.
  return "Unknown";
}

std::string_view kind_name(DirWatchErrorKind kind) noexcept {
  switch (kind) {
    case DirWatchErrorKind::kStart:
      return "Start";
    case DirWatchErrorKind::kWatch:
      return "Watch";
    case DirWatchErrorKind::kWatchLimit:
      return "WatchLimit";
    case DirWatchErrorKind::kList:
      return "List";
    case DirWatchErrorKind::kOverflow:
      return "Overflow";
    case DirWatchErrorKind::kRead:
      return "Read";
  }
  return "Unknown";
}

// Only the kinds that record an errno read `cause`; kOverflow has none, and kWatchLimit's text
// names the path alone.
std::string DirWatchError::text() const {
  switch (kind) {
    case DirWatchErrorKind::kStart:
      return fmt::format("Cannot start the folder watcher: {}", cause.message());
    case DirWatchErrorKind::kWatch:
      return fmt::format("Cannot watch {}: {}", quoted(path), cause.message());
    case DirWatchErrorKind::kWatchLimit:
      return fmt::format("Too many folder watches (fs.inotify.max_user_watches): {} is not watched",
                         quoted(path));
    case DirWatchErrorKind::kList:
      return fmt::format("Cannot look into {}: {}; the folders inside it are not watched",
                         quoted(path), cause.message());
    case DirWatchErrorKind::kOverflow:
      return "Too many changes at once: some were lost";
    case DirWatchErrorKind::kRead:
      return fmt::format("Cannot read folder changes: {}", cause.message());
  }
  return "Unknown folder watcher error";
}

// kWatch for "/x" with errno 2 gives `Watch(path: "/x", errno: 2)`; kOverflow gives its bare name.
std::string DirWatchError::diagnostic() const {
  switch (kind) {
    case DirWatchErrorKind::kWatch:
    case DirWatchErrorKind::kWatchLimit:
    case DirWatchErrorKind::kList:
      return fmt::format("{}(path: {}, errno: {})", kind_name(kind), quoted(path), cause.value());
    case DirWatchErrorKind::kOverflow:
      return std::string(kind_name(kind));
    case DirWatchErrorKind::kStart:
    case DirWatchErrorKind::kRead:
      break;
  }
  // kStart and kRead (and any value outside the enum) carry no path, only the errno: kRead with
  // errno 5 gives `Read(errno: 5)`.
  return fmt::format("{}(errno: {})", kind_name(kind), cause.value());
}

std::string debug_text(const DirWatchResult& result) {
  if (!result) {
    // The error's kind name, then its readable text: `Error(Overflow) Too many changes at once:
    // some were lost`.
    return fmt::format("Error({}) {}", kind_name(result.error().kind), result.error().text());
  }
  std::string out(kind_name(result->kind));
  // The first path follows a space and each later one follows " -> ", so a kRenameBoth with {from,
  // to} reads `Rename(Both) "/x/a" -> "/x/b"`; an event without paths is the kind's name alone.
  const char* separator = " ";
  for (const auto& path : result->paths) {
    out += separator;
    out += quoted(path);
    separator = " -> ";
  }
  return out;
}

}  // namespace qx::platform
