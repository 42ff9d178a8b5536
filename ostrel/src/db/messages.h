// The requests a workspace sends its database actor, and their answers.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/models/asset.h"
#include "db/models/reference.h"
#include "db/models/snapshot.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db {

// The three records of one reference, as stored.
struct ReferenceRecords {
  models::Asset asset{};
  models::Snapshot snapshot{};
  models::Reference reference{};
};

// An asset with the newest snapshot of its references.
struct FoundAsset {
  models::Asset asset;
  std::optional<models::Snapshot> snapshot{};
};

struct StoredRecords {
  std::vector<models::Reference> references;
  std::vector<models::Asset> assets;
  std::vector<models::Snapshot> snapshots;
};

// Stores the three records in one batch, with fresh modification dates.
struct CreateMediaReference {
  using Reply = std::expected<ReferenceRecords, DbError>;
  models::Asset asset{};
  models::Snapshot snapshot{};
  models::Reference reference{};
};

struct GetReference {
  using Reply = std::expected<std::optional<models::Reference>, DbError>;
  models::Uuid uuid{};
};

// The first asset of the media file `url` with its newest snapshot for
// `transformation`; none when there is no such asset or it has no reference
// with that transformation.
struct FindAsset {
  using Reply = std::expected<std::optional<FoundAsset>, DbError>;
  std::filesystem::path url{};
  std::optional<models::Uuid> transformation{};
};

// Copies the reference `source` and its snapshot under `dest`.
struct DuplicateReference {
  using Reply = std::expected<ReferenceRecords, DbError>;
  models::Uuid source{};
  models::Uuid dest{};
};

// Stores a render result: with `url` every snapshot of the asset's references
// with `transformation` becomes Finished, without it Failed.
struct SaveGenerationResult {
  using Reply = std::expected<std::vector<models::Snapshot>, DbError>;
  models::Asset asset;
  std::optional<std::string> url{};
  std::optional<models::Uuid> transformation{};
};

// The assets whose render of the default transformation an earlier run left
// undone (cut off by its end), to be rendered again. Writes nothing.
struct FindInterruptedRenders {
  using Reply = std::expected<std::vector<models::Asset>, DbError>;
};

// Every record of the store, assets and snapshots with a fresh access date.
struct LoadAll {
  using Reply = std::expected<StoredRecords, DbError>;
};

}  // namespace qx::ostrel::db
