// Helpers of the folder monitor tests: a temporary show directory, the log
// redirected to a file, the main thread's context run until a condition
// holds, and counts of the process's threads and descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "patience.h"
#include "process_counts.h"
#include "temp_dir.h"

namespace qx::ostrel::test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qx::test::kPatience;

// Log lines without colour, whatever the terminal: set before the first line.
inline const bool kNoColour = (::setenv("NO_COLOR", "1", 1), true);

using TempDir = qx::test::TempDir;

inline void touch(const fs::path& path, const std::string& content = "") {
  std::ofstream(path, std::ios::app) << content;
}

// Standard error goes to a file while this lives; the file has no size limit
// and can be read at any time.
class StderrToFile {
 public:
  explicit StderrToFile(fs::path path)
      : path_(std::move(path)),
        file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)),
        saved_(::dup(STDERR_FILENO)) {
    ::dup2(file_, STDERR_FILENO);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  [[nodiscard]] std::string text() const {
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  [[nodiscard]] bool has(const std::string& line) const {
    return text().find(line + "\n") != std::string::npos;
  }

 private:
  fs::path path_;
  int file_;
  int saved_;
};

// The main thread's context, kept from running out of work: the watcher's
// thread posts to it at any time.
class MainThread {
 public:
  [[nodiscard]] boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Runs handlers until `done` holds; false when it still does not after kPatience.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_one_for(10ms);
    }
    return true;
  }
  // Runs whatever is ready now and arrives within `span`.
  void run_for(std::chrono::steady_clock::duration span) { io_.run_for(span); }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(io_);
};

using qx::test::descriptor_count;
using qx::test::thread_ids;
using qx::test::threads_since;

}  // namespace qx::ostrel::test_support
