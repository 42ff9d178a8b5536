#include "generator/actor.h"

#include <boost/asio/steady_timer.hpp>
#include <utility>

#include "logging/log.h"
#include "platform/utf8.h"

namespace qx::ostrel::generator {
namespace {

constexpr std::string_view kTarget = "ostrel::generator::actor";

// The worker started from `bin`, or none when it cannot be started.
std::optional<GeneratorClient> spawn_or_none(const actor::Executor& executor,
                                             std::string_view bin) {
  auto spawned = GeneratorClient::spawn(executor, bin);
  if (!spawned) return std::nullopt;
  return std::move(*spawned);
}

}  // namespace

GeneratorActor::GeneratorActor(std::string bin, std::optional<GeneratorClient> client)
    : bin_(std::move(bin)), client_(std::move(client)) {}

actor::awaitable<Generate::Reply> GeneratorActor::handle(Generate request,
                                                         actor::Context<GeneratorActor>& ctx) {
  // Out of the state for the whole request: the actor takes no other message
  // meanwhile, and the local also ends the worker if this request is dropped.
  std::optional<GeneratorClient> client = std::exchange(client_, std::nullopt);
  if (!client) {
    auto started = co_await start_worker(ctx.executor());
    if (!started)
      co_return std::unexpected(GeneratorError::thumbnail_generation(started.error().text()));
    client.emplace(std::move(*started));
  }

  auto result = co_await client->execute(platform::to_utf8_lossy(request.input.native()),
                                         platform::to_utf8_lossy(request.output.native()),
                                         std::move(request.transformation));
  if (result) {
    client_ = std::move(client);
    co_return std::move(*result);
  }
  // A worker whose answers can no longer be found in its output is replaced
  // like one that has exited: destroying the client kills it.
  const bool usable = client->in_step() && client->is_running();
  if (usable) {
    client_ = std::move(client);
  } else {
    client.reset();
    ctx.stop();  // the supervisor restarts us with a new worker
  }
  auto error = GeneratorError::thumbnail_generation(result.error().text());
  error.worker_gone = !usable;
  co_return std::unexpected(std::move(error));
}

void GeneratorActor::restarting(actor::Context<GeneratorActor>& ctx) {
  auto started = try_start(ctx.executor());
  if (started) {
    client_.emplace(std::move(*started));
  } else if (started.error().is_passing()) {
    retry_.failed();  // no pause here: the next Generate tries again at once
  }
}

// The service ends by ending its io_context: a pause in progress then is
// abandoned with this coroutine, and nothing here blocks the thread.
actor::awaitable<std::expected<GeneratorClient, ClientError>> GeneratorActor::start_worker(
    actor::Executor executor) {
  boost::asio::steady_timer pause(executor);
  for (;;) {
    auto started = try_start(executor);
    if (started || !started.error().is_passing()) co_return started;
    pause.expires_after(retry_.failed());
    co_await pause.async_wait(actor::as_result);
  }
}

std::expected<GeneratorClient, ClientError> GeneratorActor::try_start(
    const actor::Executor& executor) {
  auto started = GeneratorClient::spawn(executor, bin_);
  if (started) {
    if (const int failed = retry_.succeeded(); failed > 0) {
      QX_LOG_INFO(kTarget, "Brannic started again after {} failed tries", failed);
    }
  } else if (started.error().is_passing() && !retry_.failing()) {
    QX_LOG_ERROR(kTarget, "Cannot start brannic: {}. Renders wait while it is tried again.",
                 started.error().text());
  }
  return started;
}

actor::Addr<GeneratorActor> GeneratorActor::start_service(const actor::Executor& executor) {
  return actor::supervise(executor, GeneratorActor(DEFAULT_GENERATOR_BIN,
                                                   spawn_or_none(executor, DEFAULT_GENERATOR_BIN)));
}

std::expected<actor::Addr<GeneratorActor>, GeneratorStartError> start_generator(
    const actor::Executor& executor, std::optional<std::string> bin) {
  std::string executable = bin ? std::move(*bin) : DEFAULT_GENERATOR_BIN;
  auto spawned = GeneratorClient::spawn(executor, executable);
  if (!spawned) {
    return std::unexpected(
        GeneratorStartError{.kind = GeneratorStartErrorKind::Failed,
                            .message = spawned.error().text(),
                            .executable_not_found = spawned.error().is_not_found()});
  }
  auto addr =
      actor::supervise(executor, GeneratorActor(std::move(executable), std::move(*spawned)));
  actor::register_service(executor, addr);
  return addr;
}

}  // namespace qx::ostrel::generator
