// The two lookups of the database actor that a scan would make as slow as the
// store is large: the assets of a media file path and the references of an
// asset with a transformation. Built from one walk over the store when the
// actor starts, then told of every asset and reference the actor writes.
// The same walk notes the snapshots that were not settled then: the renders
// an earlier run may have left undone. Database actor's thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/gateway.h"

namespace qx::ostrel::db {

class RecordIndex {
 public:
  // An index of nothing, for an empty store.
  RecordIndex();

  // One walk over the store. A kind whose scan could fail, or would read a
  // record the index cannot stand for, is left out: a key anywhere that is not
  // UTF-8, a value of the kind that does not read, a key of the kind that is
  // not the store key of its record. The lookups of a kind left out scan the
  // store, so that its answers and errors stay those of a scan. Those faults
  // only come from outside: every record the actor writes is a clean one.
  [[nodiscard]] static RecordIndex build(Gateway& gateway);

  // The assets whose url names the same file as `url` (path equality of media
  // files), read from the store, in store order. Fails as a scan of assets
  // would, or with a failed read (not printed, as a scan's is not).
  [[nodiscard]] std::expected<std::vector<models::Asset>, DbError> assets_at(
      Gateway& gateway, const std::filesystem::path& url) const;

  // The keys of the references of `asset` with `transformation`, in store
  // order. Fails as scan_references_of() would.
  [[nodiscard]] std::expected<std::vector<models::Uuid>, DbError> references_of(
      Gateway& gateway, const models::Uuid& asset, const models::Uuid& transformation) const;

  // A snapshot that was Scheduled or Failed when the index was built.
  struct UnsettledSnapshot {
    models::Uuid key;
    models::SnapshotState state;
    std::uint8_t num_tries;
  };
  // Those snapshots, in store order: every one whose entry reads, under its
  // own key, up to a key that is not UTF-8 (which fails every scan anyway).
  // Not kept up to date with later writes.
  [[nodiscard]] const std::vector<UnsettledSnapshot>& unsettled_at_open() const {
    return unsettled_;
  }

  // Takes in a record that has just been stored under its store key. Writes
  // that only refresh date_last_accessed need not be told.
  void note(const models::Asset& asset);
  void note(const models::Reference& reference);

 private:
  // Asset keys by a 64-bit hash of their path's normal form. A hash that two
  // paths share costs only a read of the other asset, which the path test drops.
  struct AssetPaths {
    std::unordered_multimap<std::uint64_t, models::Uuid> by_path;
    std::unordered_map<models::Uuid, std::uint64_t> path_of;
    void put(const models::Uuid& key, std::uint64_t path);
  };

  // Reference keys by asset, each with its transformation.
  struct ReferenceGroups {
    struct Entry {
      models::Uuid transformation;
      models::Uuid key;
    };
    std::unordered_multimap<models::Uuid, Entry> by_asset;
    std::unordered_map<models::Uuid, models::Uuid> asset_of;
    void put(const models::Reference& reference);
  };

  std::optional<AssetPaths> assets_;
  std::optional<ReferenceGroups> references_;
  std::vector<UnsettledSnapshot> unsettled_;
};

}  // namespace qx::ostrel::db
