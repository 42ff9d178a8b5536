#include "worker.h"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "jpeg_output.h"
#include "media_common/decode.h"
#include "media_common/encode.h"
#include "media_common/pipes/packet.h"
#include "media_common/render.h"
#include "platform/utf8.h"
#include "reply.h"
#include "request_conversion.h"
#include "resource_path.h"

namespace qx::worker {
namespace {

namespace asio = boost::asio;

WorkerError io_error(const pipes::IoError& error) {
  return {WorkerErrorKind::kIo, error.diagnostic()};
}

// The standard streams as asynchronous handles on duplicates, so closing the
// handles leaves descriptors 0 and 1 alone.
std::expected<asio::posix::stream_descriptor, WorkerError> open_stream(asio::any_io_executor ex,
                                                                       int fd) {
  const int copy = ::dup(fd);
  if (copy < 0) {
    return std::unexpected(WorkerError{WorkerErrorKind::kIo,
                                       std::error_code(errno, std::generic_category()).message()});
  }
  return asio::posix::stream_descriptor(ex, copy);
}

// The JPEG step on the blocking pool; the bitmap moves into the task and is
// released there.
asio::awaitable<std::expected<void, WorkerError>> write_jpeg(asio::thread_pool& blocking,
                                                             std::string output,
                                                             kpapi::SnapshotBitmap bitmap) {
  // The result comes back through `encoded`, which outlives the awaited task,
  // not as the task's value: for a task that throws Asio default-builds that
  // value, which g++ then flags as maybe uninitialized in optimised builds.
  std::expected<void, JpegError> encoded;
  auto task = [&encoded, output = std::move(output),
               bitmap = std::move(bitmap)]() -> asio::awaitable<void> {
    encoded = encode_jpeg(output, bitmap.pixels.bytes(), bitmap.width, bitmap.height);
    co_return;
  };
  auto [failure] =
      co_await asio::co_spawn(blocking, std::move(task), asio::as_tuple(asio::use_awaitable));
  if (failure) {
    std::string cause = "task failed";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
    }
    co_return std::unexpected(WorkerError{WorkerErrorKind::kJoin, std::move(cause)});
  }
  if (!encoded) {
    co_return std::unexpected(WorkerError{WorkerErrorKind::kJpeg, encoded.error().diagnostic()});
  }
  co_return std::expected<void, WorkerError>{};
}

// Renders one request and picks its reply; only a failed JPEG step is fatal.
asio::awaitable<std::expected<::brannic::ResponseEnvelope, WorkerError>> handle(
    asio::thread_pool& blocking, kpapi::ThumbnailRenderer& renderer,
    const ::brannic::Request& request) {
  auto result = kpapi::take_snapshot(renderer, make_snapshot_request(request));
  if (!result.media) co_return error_reply(kInvalidFile);
  if (!result.bitmap) co_return error_reply(kNoBitmap);
  auto written = co_await write_jpeg(blocking, request.output(), std::move(*result.bitmap));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return media_reply(request.input(), *result.media);
}

}  // namespace

void write_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::expected<std::unique_ptr<kpapi::ThumbnailRenderer>, WorkerError> create_renderer(
    const std::filesystem::path& resource_folder) {
  auto renderer = kpapi::new_thumbnail_renderer(platform::to_utf8_lossy(resource_folder.native()));
  if (!renderer) {
    return std::unexpected(WorkerError{WorkerErrorKind::kRenderer, renderer.error().diagnostic()});
  }
  // The library settles its start-up in the background; requests wait for it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return std::move(*renderer);
}

asio::awaitable<WorkerError> run_worker(asio::thread_pool& blocking) {
  write_line("[brannic] Started....");
  auto folder = resource_path();
  if (!folder) co_return WorkerError{WorkerErrorKind::kIo, folder.error().message()};
  write_line("[brannic] Resource Path: " + folder->string());
  auto renderer = create_renderer(*folder);
  if (!renderer) co_return std::move(renderer.error());

  auto ex = co_await asio::this_coro::executor;
  auto input = open_stream(ex, STDIN_FILENO);
  if (!input) co_return std::move(input.error());
  auto output = open_stream(ex, STDOUT_FILENO);
  if (!output) co_return std::move(output.error());

  for (;;) {
    write_line("[brannic] Waiting for a request....");
    auto body = co_await pipes::read_packet(*input);
    if (!body) co_return io_error(body.error());
    auto request = messages::decode_request(*body);
    if (!request) co_return WorkerError{WorkerErrorKind::kDecode, request.error().diagnostic()};
    write_line("[brannic] Handling request: " + messages::render_request(*request));

    auto reply = co_await handle(blocking, **renderer, *request);
    if (!reply) co_return std::move(reply.error());
    const auto encoded = messages::encode_to_vec(*reply);
    // The descriptor is unbuffered: a completed write is already flushed.
    auto sent = co_await pipes::write_packet(*output, encoded);
    if (!sent) co_return io_error(sent.error());
  }
}

}  // namespace qx::worker
