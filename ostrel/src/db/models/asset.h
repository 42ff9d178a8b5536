// The stored record of one media file, and the kinds of media.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/json_error.h"
#include "db/models/timestamp.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db::models {

// The numbers are the content-type codes of the media information.
enum class MediaType : std::uint8_t { Unknown = 0, Audio = 1, Image = 2, Video = 3 };

[[nodiscard]] std::string_view media_type_name(MediaType type);

struct Asset {
  static constexpr std::string_view kTypePath = "ostrel::db::models::asset::Asset";

  Uuid key{};
  std::filesystem::path url{};  // the media file
  std::optional<std::uint32_t> width{};
  std::optional<std::uint32_t> height{};
  std::optional<float> fps{};
  std::optional<float> duration{};
  std::optional<std::uint32_t> num_audio_channel{};
  std::optional<std::string> codec_type{};
  std::optional<std::string> artist{};
  std::optional<std::string> title{};
  std::optional<std::int32_t> rotation{};
  std::optional<MediaType> media_type{};
  std::optional<bool> supports_hw_decode{};
  std::optional<bool> has_alpha{};
  std::uint64_t date_created = 0;
  std::uint64_t date_modified = 0;
  std::uint64_t date_last_accessed = 0;

  // A new asset of `url` with a random key, no media properties and its three
  // dates set to one reading of the clock. Fails when the clock reads before
  // the epoch.
  [[nodiscard]] static std::expected<Asset, TimestampError> create(std::filesystem::path url);

  // Field by field; paths compare as stored (see same_asset() for the
  // store's notion of an unchanged asset).
  friend bool operator==(const Asset&, const Asset&) = default;
};

// The compact JSON value of the record. Fails when a text or the path is not
// valid UTF-8.
[[nodiscard]] std::expected<std::string, JsonError> to_json(const Asset& asset);
// Reads a stored value strictly; see read_record().
[[nodiscard]] std::expected<Asset, JsonError> asset_from_json(std::string_view json);

// True when every field is equal, the url by path equality of media files;
// a float that is not a number equals nothing.
[[nodiscard]] bool same_asset(const Asset& a, const Asset& b);

}  // namespace qx::ostrel::db::models
