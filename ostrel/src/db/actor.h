// The record store of one workspace as the rest of the service sees it: a
// synchronous actor on a thread of its own that owns the open Gateway and
// answers the requests of messages.h, one at a time, in arrival order.
#pragma once

#include <expected>
#include <filesystem>

#include "actor/sync_actor.h"
#include "db/gateway.h"
#include "db/index.h"
#include "db/messages.h"

namespace qx::ostrel::db {

class DbActor {
 public:
  // Opens the store in `path` and starts the actor on a new thread. A store
  // that does not open starts nothing and gives its error.
  [[nodiscard]] static std::expected<actor::SyncAddr<DbActor>, StoreError> start(
      const std::filesystem::path& path);

  // Builds the index of the store with one walk over it (on the actor's
  // thread, before the first message is handled).
  explicit DbActor(Gateway gateway)
      : gateway_(std::move(gateway)), index_(RecordIndex::build(gateway_)) {}

  // Handlers, run on the actor's thread. Reading errors end a request and are
  // its answer; writes that only refresh date_last_accessed never do.
  CreateMediaReference::Reply handle(CreateMediaReference message);
  GetReference::Reply handle(GetReference message);
  FindAsset::Reply handle(FindAsset message);
  DuplicateReference::Reply handle(DuplicateReference message);
  SaveGenerationResult::Reply handle(SaveGenerationResult message);
  LoadAll::Reply handle(LoadAll message);
  FindInterruptedRenders::Reply handle(FindInterruptedRenders message);

 private:
  Gateway gateway_;
  RecordIndex index_;  // in step with every asset and reference written through gateway_
};

}  // namespace qx::ostrel::db
