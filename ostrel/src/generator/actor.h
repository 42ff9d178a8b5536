// GeneratorActor: the one owner of the worker process. Workspaces find it in
// the registry and send it Generate; it serves one request at a time, and
// when a request finds the worker gone it stops, so that its supervisor
// restarts it with a new worker. A worker that cannot be started for a
// condition that passes is waited for. Runs on the main thread's executor.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "actor/actor.h"
#include "actor/retry_pause.h"
#include "generator/client.h"
#include "generator/errors.h"
#include "platform/executable_lookup.h"
#include "qx_data.pb.h"

namespace qx::ostrel::generator {

// The worker started when no executable is given: a bare file name, looked up
// beside our own executable and then in PATH.
inline const std::string DEFAULT_GENERATOR_BIN =
    "brannic" + std::string(platform::kExecutableSuffix);

// Renders one thumbnail: the worker opens `input`, writes the frame to
// `output` and reports the media file's properties.
struct Generate {
  using Reply = std::expected<qx::data::MediaInfo, GeneratorError>;

  std::filesystem::path input;
  std::filesystem::path output;
  // Absent: the default transformation (480 x 270, nothing else).
  std::optional<qx::data::Transformation> transformation = std::nullopt;
};

class GeneratorActor {
 public:
  // `client` is the worker already started from `bin`, if any.
  GeneratorActor(std::string bin, std::optional<GeneratorClient> client);

  // Replies with the worker's MediaInfo or ThumbnailGeneration. Without a
  // worker, starts one first. A start that fails for a condition that passes
  // (out of descriptors, memory or processes) is tried again after growing
  // pauses, as long as it takes, while this request and those behind it
  // wait; any other start failure is the reply at once. A failure that finds
  // the worker exited (or leaves it unusable) stops the actor, and its reply
  // says that the worker is gone.
  [[nodiscard]] actor::awaitable<Generate::Reply> handle(Generate request,
                                                         actor::Context<GeneratorActor>& ctx);

  // Restart after a stop: a new worker from the same executable, or none
  // (one try: the next Generate starts one).
  void restarting(actor::Context<GeneratorActor>& ctx);

  // Registry creation, when start-up has not registered one: supervised,
  // with DEFAULT_GENERATOR_BIN, without a worker if it cannot be started.
  [[nodiscard]] static actor::Addr<GeneratorActor> start_service(const actor::Executor& executor);

 private:
  // A running worker, waiting out start failures that pass.
  [[nodiscard]] actor::awaitable<std::expected<GeneratorClient, ClientError>> start_worker(
      actor::Executor executor);
  // One start. The first failure that passes of a run, and the end of the
  // run, are logged; the caller counts the failure.
  [[nodiscard]] std::expected<GeneratorClient, ClientError> try_start(
      const actor::Executor& executor);

  std::string bin_;
  // Present while idle with a worker; taken out for the whole of a request.
  std::optional<GeneratorClient> client_;
  // The current run of starts that failed for a condition that passes.
  actor::RetryPause retry_;
};

// Starts the worker from `bin` (DEFAULT_GENERATOR_BIN when absent), then the
// actor under its supervisor on `executor`, and registers it system-wide.
// On failure nothing is started or registered.
[[nodiscard]] std::expected<actor::Addr<GeneratorActor>, GeneratorStartError> start_generator(
    const actor::Executor& executor, std::optional<std::string> bin = std::nullopt);

}  // namespace qx::ostrel::generator
