#include "generator/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <utility>

#include "logging/log.h"
#include "media_common/encode.h"
#include "media_common/pipes/packet.h"
#include "media_common/render.h"
#include "platform/executable_lookup.h"

namespace qx::ostrel::generator {
namespace {

constexpr std::string_view kTarget = "ostrel::generator::client";

// How long a worker whose pipe has closed may take to be seen as exited, and
// how often to look meanwhile.
constexpr std::chrono::milliseconds kExitGrace{500};
constexpr std::chrono::milliseconds kExitPoll{2};

ClientError io_error(const std::error_code& ec) {
  return ClientError::from_io(pipes::IoError::from_code(
      boost::system::error_code(ec.value(), boost::system::system_category())));
}

// The end of the worker's output, or a write refused because nothing reads
// its input: both mean the worker is ending or has ended.
bool worker_gone(const pipes::IoError& error) {
  return error.kind == pipes::IoErrorKind::UnexpectedEof ||
         error.code == boost::system::errc::broken_pipe;
}

// The worker's answer, in the order the cases are checked.
std::expected<qx::data::MediaInfo, ClientError> interpret(brannic::ResponseEnvelope& envelope) {
  switch (envelope.result_case()) {
    case brannic::ResponseEnvelope::kError:
      return std::unexpected(
          ClientError::from_generator(std::move(*envelope.mutable_error()->mutable_message())));
    case brannic::ResponseEnvelope::kResponse:
      if (!envelope.response().has_metadata())
        return std::unexpected(ClientError::of_kind(ClientErrorKind::NoMetadata));
      return std::move(*envelope.mutable_response()->mutable_metadata());
    case brannic::ResponseEnvelope::RESULT_NOT_SET:
      break;
  }
  return std::unexpected(ClientError::of_kind(ClientErrorKind::NoResult));
}

}  // namespace

qx::data::Transformation default_transformation() {
  qx::data::Transformation transformation;
  transformation.set_width(480);
  transformation.set_height(270);
  return transformation;
}

GeneratorClient::GeneratorClient(platform::ChildProcess child,
                                 const boost::asio::any_io_executor& executor)
    : child_(std::move(child)), stdin_(executor), stdout_(executor) {
  stdin_.assign(child_.release_stdin());
  stdout_.assign(child_.release_stdout());
}

std::expected<GeneratorClient, ClientError> GeneratorClient::spawn(
    const boost::asio::any_io_executor& executor, std::string_view bin) {
  auto executable = platform::find_executable(bin);
  if (!executable) {
    auto error = io_error(executable.error());
    error.found_nowhere = true;
    return std::unexpected(std::move(error));
  }
  auto child = platform::ChildProcess::spawn(*executable);
  if (!child) {
    auto error = io_error(child.error());
    error.passing = platform::start_failure_passes(child.error());
    return std::unexpected(std::move(error));
  }
  return GeneratorClient(std::move(*child), executor);
}

boost::asio::awaitable<std::expected<qx::data::MediaInfo, ClientError>> GeneratorClient::execute(
    std::string input, std::string output, std::optional<qx::data::Transformation> transformation) {
  // False while the exchange is open, and for good when it does not complete.
  const bool was_in_step = std::exchange(in_step_, false);
  brannic::Request request;
  request.set_input(std::move(input));
  request.set_output(std::move(output));
  *request.mutable_transformation() =
      transformation ? std::move(*transformation) : default_transformation();
  QX_LOG_DEBUG(kTarget, "About to execute kpAPI request: {}", messages::render_request(request));

  const std::vector<std::uint8_t> body = messages::encode_to_vec(request);
  // The descriptor does not buffer: a completed write is already flushed.
  if (auto sent = co_await pipes::write_packet(stdin_, body); !sent) {
    if (worker_gone(sent.error())) co_await settle_exit();
    co_return std::unexpected(ClientError::from_io(std::move(sent.error())));
  }
  QX_LOG_TRACE(kTarget, "Written {} bytes to brannic", body.size());

  auto answer = co_await pipes::read_packet(stdout_);
  if (!answer) {
    if (worker_gone(answer.error())) co_await settle_exit();
    co_return std::unexpected(ClientError::from_io(std::move(answer.error())));
  }
  auto envelope = messages::decode_response_envelope(*answer);
  if (!envelope) co_return std::unexpected(ClientError::from_decode(std::move(envelope.error())));
  in_step_ = was_in_step;
  co_return interpret(*envelope);
}

// The kernel closes an ending process's pipes a moment before waitpid() can
// see its exit; without this wait is_running() would often still say true
// right after the worker's output ended, and the owner would keep a dead worker.
boost::asio::awaitable<void> GeneratorClient::settle_exit() {
  boost::asio::steady_timer timer(stdout_.get_executor());
  for (auto waited = std::chrono::milliseconds::zero(); waited < kExitGrace; waited += kExitPoll) {
    auto status = child_.try_wait();
    if (!status || *status) co_return;
    timer.expires_after(kExitPoll);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

bool GeneratorClient::is_running() {
  auto status = child_.try_wait();
  if (!status || !*status) return true;
  QX_LOG_DEBUG(kTarget, "Brannic exited with code: {}", (*status)->text());
  return false;
}

}  // namespace qx::ostrel::generator
