// The worker's life: start-up, then one request at a time from standard
// input to standard output. Runs on the main thread's io_context; only the
// JPEG step leaves it, for the blocking pool, and is awaited.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kpapi/thumbnail_renderer.h"
#include "worker_error.h"

namespace qx::worker {

// `line` and a newline in one write on the unbuffered standard error, so
// lines of other writers never split it.
void write_line(std::string line);

// Builds the renderer on the resource folder, then holds the main thread for
// one second before handing it out.
[[nodiscard]] std::expected<std::unique_ptr<kpapi::ThumbnailRenderer>, WorkerError> create_renderer(
    const std::filesystem::path& resource_folder);

// Returns only with the error that ends the worker; the renderer is gone by
// then. The closing of standard input is the ordinary end (an IO error).
[[nodiscard]] boost::asio::awaitable<WorkerError> run_worker(boost::asio::thread_pool& blocking);

}  // namespace qx::worker
