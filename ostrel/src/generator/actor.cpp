#include "generator/actor.h"

#include <utility>

#include "platform/utf8.h"

namespace qx::ostrel::generator {
namespace {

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
    auto spawned = GeneratorClient::spawn(ctx.executor(), bin_);
    if (!spawned)
      co_return std::unexpected(GeneratorError::thumbnail_generation(spawned.error().text()));
    client.emplace(std::move(*spawned));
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
  if (client->in_step() && client->is_running()) {
    client_ = std::move(client);
  } else {
    client.reset();
    ctx.stop();  // the supervisor restarts us with a new worker
  }
  co_return std::unexpected(GeneratorError::thumbnail_generation(result.error().text()));
}

void GeneratorActor::restarting(actor::Context<GeneratorActor>& ctx) {
  client_ = spawn_or_none(ctx.executor(), bin_);  // without one the next Generate tries again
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
