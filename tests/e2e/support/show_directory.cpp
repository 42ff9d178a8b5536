/*
 * Creates a uniquely named folder under the system temporary directory and removes it recursively
 * on destruction. It also reads a record store by running the `ldb` tool through popen and picks
 * one snapshot's JSON value out of that text.
 */
#include "show_directory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <sstream>
#include <system_error>

namespace qx::e2e {

namespace fs = std::filesystem;

ShowDirectory::ShowDirectory(Layout layout) {
  std::string pattern = (fs::temp_directory_path() / "qx-e2e-show-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place. On failure root_ stays empty, so the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  root_ = pattern;
  show_ = root_ / "show";
  if (layout == Layout::kWithAssets) fs::create_directories(assets());
}

ShowDirectory::~ShowDirectory() {
  std::error_code ignored;
  if (!root_.empty()) fs::remove_all(root_, ignored);
}

std::expected<std::string, std::string> scan_store(const fs::path& folder) {
  // Standard error is merged into the captured text, so a failing scan's message reaches the
  // returned error.
  const std::string command = fmt::format("ldb --db='{}' scan 2>&1", folder.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::unexpected(command + ": cannot start");
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);
  // Only a normal exit with status 0 counts. A death by signal or a failed pclose returns the
  // command, the raw status and the output.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(fmt::format("{}: status {}\n{}", command, status, output));
  }
  return output;
}

std::string snapshot_record(std::string_view scan, std::string_view uuid) {
  // Only snapshot records carry "num_tries"; the three records of one
  // reference share its key.
  const std::string key = fmt::format("\"key\":\"{}\"", uuid);
  std::istringstream lines{std::string(scan)};
  for (std::string line; std::getline(lines, line);) {
    // The key holds no blank and compact JSON none outside its strings.
    const auto separator = line.find(" : ");
    if (separator == std::string::npos) continue;
    std::string value = line.substr(separator + 3);
    if (value.find(key) != std::string::npos && value.find("\"num_tries\":") != std::string::npos) {
      return value;
    }
  }
  return {};
}

}  // namespace qx::e2e
