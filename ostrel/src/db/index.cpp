#include "db/index.h"

#include <algorithm>
#include <functional>
#include <string>

#include "platform/paths.h"
#include "platform/utf8.h"

namespace qx::ostrel::db {
namespace {

using models::Asset;
using models::Reference;
using models::Snapshot;
using models::Uuid;

std::uint64_t path_hash(const std::filesystem::path& path) {
  return std::hash<std::string>{}(platform::path_key(path));
}

// The record of a stored entry of kind T when the entry is one the index can
// stand for: a value that reads, under the store key of its own record.
template <Model T, typename Decode>
std::optional<T> clean_record(std::string_view key, std::string_view value, Decode decode) {
  auto record = decode(value);
  if (!record || key != store_key<T>(record->key)) return std::nullopt;
  return std::move(*record);
}

// Removes the one entry of `map` under `key` whose value `matches`.
template <typename Map, typename Matches>
void erase_one(Map& map, const typename Map::key_type& key, Matches matches) {
  for (auto [it, end] = map.equal_range(key); it != end; ++it) {
    if (matches(it->second)) {
      map.erase(it);
      return;
    }
  }
}

}  // namespace

RecordIndex::RecordIndex() : assets_(std::in_place), references_(std::in_place) {}

RecordIndex RecordIndex::build(Gateway& gateway) {
  RecordIndex index;
  auto walked = gateway.walk([&](std::string_view key, std::string_view value) {
    if (platform::find_utf8_error(key)) {
      // Every scan of every kind fails on this key for as long as it exists.
      index.assets_.reset();
      index.references_.reset();
      return false;
    }
    if (index.assets_ && key.starts_with(Asset::kTypePath)) {
      const auto asset = clean_record<Asset>(key, value, models::asset_from_json);
      if (asset) {
        index.note(*asset);
      } else {
        index.assets_.reset();
      }
    } else if (index.references_ && key.starts_with(Reference::kTypePath)) {
      const auto reference = clean_record<Reference>(key, value, models::reference_from_json);
      if (reference) {
        index.note(*reference);
      } else {
        index.references_.reset();
      }
    } else if (key.starts_with(Snapshot::kTypePath)) {
      const auto snapshot = clean_record<Snapshot>(key, value, models::snapshot_from_json);
      if (snapshot && snapshot->state != models::SnapshotState::Finished) {
        index.unsettled_.push_back({snapshot->key, snapshot->state, snapshot->num_tries});
      }
    }
    return true;
  });
  if (!walked) {
    // A store that cannot be walked now is left to the scans to report.
    index.assets_.reset();
    index.references_.reset();
  }
  return index;
}

std::expected<std::vector<Asset>, DbError> RecordIndex::assets_at(
    Gateway& gateway, const std::filesystem::path& url) const {
  std::vector<Asset> assets;
  if (!assets_) {
    auto scanned = gateway.scan<Asset>();
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    for (Asset& asset : *scanned) {
      if (platform::same_path(asset.url, url)) assets.push_back(std::move(asset));
    }
    return assets;
  }
  std::vector<Uuid> keys;
  for (auto [it, end] = assets_->by_path.equal_range(path_hash(url)); it != end; ++it) {
    keys.push_back(it->second);
  }
  std::sort(keys.begin(), keys.end());  // store order
  for (const Uuid& key : keys) {
    auto asset = gateway.lookup<Asset>(key);
    if (!asset) return std::unexpected(std::move(asset.error()));
    // Only another path with the same hash is dropped here: every indexed
    // key is stored.
    if (*asset && platform::same_path((*asset)->url, url)) assets.push_back(std::move(**asset));
  }
  return assets;
}

std::expected<std::vector<Uuid>, DbError> RecordIndex::references_of(
    Gateway& gateway, const Uuid& asset, const Uuid& transformation) const {
  std::vector<Uuid> keys;
  if (!references_) {
    auto scanned = gateway.scan_references_of(asset, transformation);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    keys.reserve(scanned->size());
    for (const Reference& reference : *scanned) keys.push_back(reference.key);
    return keys;
  }
  for (auto [it, end] = references_->by_asset.equal_range(asset); it != end; ++it) {
    if (it->second.transformation == transformation) keys.push_back(it->second.key);
  }
  std::sort(keys.begin(), keys.end());  // store order
  return keys;
}

void RecordIndex::note(const Asset& asset) {
  if (assets_) assets_->put(asset.key, path_hash(asset.url));
}

void RecordIndex::note(const Reference& reference) {
  if (references_) references_->put(reference);
}

void RecordIndex::AssetPaths::put(const Uuid& key, std::uint64_t path) {
  auto [it, added] = path_of.try_emplace(key, path);
  if (!added) {
    if (it->second == path) return;
    erase_one(by_path, it->second, [&](const Uuid& indexed) { return indexed == key; });
    it->second = path;
  }
  by_path.emplace(path, key);
}

void RecordIndex::ReferenceGroups::put(const Reference& reference) {
  const auto same_key = [&](const Entry& entry) { return entry.key == reference.key; };
  auto [it, added] = asset_of.try_emplace(reference.key, reference.asset_uuid);
  if (!added) {
    // A reference written again under its key: its earlier entry goes.
    erase_one(by_asset, it->second, same_key);
    it->second = reference.asset_uuid;
  }
  by_asset.emplace(reference.asset_uuid, Entry{reference.transformation_uuid, reference.key});
}

}  // namespace qx::ostrel::db
