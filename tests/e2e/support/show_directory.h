// Show directories in a temporary folder for end-to-end tests, and a look
// into a workspace's record store with the `ldb` tool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::e2e {

// A fresh temporary folder, removed with everything in it on destruction.
// By default it holds a show directory "show" with "Media/Assets", which a
// workspace needs to open.
class ShowDirectory {
 public:
  enum class Layout { kWithAssets, kEmpty };
  explicit ShowDirectory(Layout layout = Layout::kWithAssets);
  ShowDirectory(const ShowDirectory&) = delete;
  ShowDirectory& operator=(const ShowDirectory&) = delete;
  ~ShowDirectory();

  // The temporary folder, and the show directory inside it (which exists
  // only with kWithAssets).
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] const std::filesystem::path& path() const { return show_; }
  [[nodiscard]] std::filesystem::path assets() const { return show_ / "Media" / "Assets"; }
  [[nodiscard]] std::filesystem::path thumbnails() const { return show_ / "Thumbnails"; }
  [[nodiscard]] std::filesystem::path store() const { return show_ / "Media" / "Database"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path show_;
};

// Every record of the store in `folder` as `ldb scan` prints it, one
// "key : value" a line. The store must be closed (its service stopped):
// a store in use is locked. The error is the command and its exit status.
[[nodiscard]] std::expected<std::string, std::string> scan_store(
    const std::filesystem::path& folder);

// The stored JSON value of the snapshot of reference `uuid` (hyphenated
// lower case) in a scan, or an empty text when there is none.
[[nodiscard]] std::string snapshot_record(std::string_view scan, std::string_view uuid);

}  // namespace qx::e2e
