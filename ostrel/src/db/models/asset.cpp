/*
 * Converts the Asset record to and from its stored JSON form and compares two assets the way the
 * store does. to_json adds the seventeen members to a JsonObjectWriter in the order kFields lists
 * them. asset_from_json checks a value against kSpec with read_record, then takes each field out
 * of the returned vector by its position in kFields, so the indices 0 to 16 there and the order of
 * kFields must change together. media_type travels as a name from kMediaTypeNames and is read back
 * as that name's index, which is cast straight to MediaType.
 */
#include "db/models/asset.h"

#include <array>

#include "db/models/field_values.h"
#include "db/models/json_reader.h"
#include "db/models/json_writer.h"
#include "platform/paths.h"

namespace qx::ostrel::db::models {
namespace {

// The position of each name is the MediaType number: media_type_name looks names up by the enum's
// value, and a name that is read becomes the enum through its index, so Unknown=0 to Video=3 must
// keep lining up with this order.
constexpr std::array<std::string_view, 4> kMediaTypeNames = {"Unknown", "Audio", "Image", "Video"};

// Fields marked true are optional. In the object form they may be missing or null, and null leaves
// them empty. The others must be present and non-null. In the array form every field needs a
// position, optional or not.
constexpr std::array<FieldSpec, 17> kFields = {{
    {"key", FieldType::Uuid},
    {"url", FieldType::Path},
    {"width", FieldType::U32, true},
    {"height", FieldType::U32, true},
    {"fps", FieldType::F32, true},
    {"duration", FieldType::F32, true},
    {"num_audio_channel", FieldType::U32, true},
    {"codec_type", FieldType::Text, true},
    {"artist", FieldType::Text, true},
    {"title", FieldType::Text, true},
    {"rotation", FieldType::I32, true},
    {"media_type", FieldType::Variant, true, kMediaTypeNames},
    {"supports_hw_decode", FieldType::Bool, true},
    {"has_alpha", FieldType::Bool, true},
    {"date_created", FieldType::U64},
    {"date_modified", FieldType::U64},
    {"date_last_accessed", FieldType::U64},
}};

// These texts appear in read_record's messages, for example for a value that is neither an object
// nor an array, or for an array with too few elements. The count 17 must stay equal to the size of
// kFields.
constexpr RecordSpec kSpec = {"struct Asset", "struct Asset with 17 elements", kFields};

}  // namespace

std::string_view media_type_name(MediaType type) {
  // at() throws std::out_of_range for a value outside 0 to 3 instead of reading past the array.
  return kMediaTypeNames.at(static_cast<std::size_t>(type));
}

std::expected<Asset, TimestampError> Asset::create(std::filesystem::path url) {
  const auto now = current_timestamp();
  if (!now) return std::unexpected(now.error());
  Asset asset;
  asset.key = Uuid::random_v4();
  asset.url = std::move(url);
  // One clock reading sets all three dates, so a new asset starts with date_created ==
  // date_modified == date_last_accessed.
  asset.date_created = asset.date_modified = asset.date_last_accessed = *now;
  return asset;
}

std::expected<std::string, JsonError> to_json(const Asset& asset) {
  JsonObjectWriter writer;
  writer.add_uuid("key", asset.key);
  writer.add_path("url", asset.url);
  writer.add_unsigned("width", asset.width);
  writer.add_unsigned("height", asset.height);
  writer.add_float("fps", asset.fps);
  writer.add_float("duration", asset.duration);
  writer.add_unsigned("num_audio_channel", asset.num_audio_channel);
  writer.add_text("codec_type", asset.codec_type);
  writer.add_text("artist", asset.artist);
  writer.add_text("title", asset.title);
  writer.add_signed("rotation", asset.rotation);
  // An empty media_type goes to the writer as an empty optional; a set one goes in as its name.
  writer.add_variant("media_type", asset.media_type
                                       ? std::optional(media_type_name(*asset.media_type))
                                       : std::nullopt);
  writer.add_bool("supports_hw_decode", asset.supports_hw_decode);
  writer.add_bool("has_alpha", asset.has_alpha);
  writer.add_unsigned("date_created", asset.date_created);
  writer.add_unsigned("date_modified", asset.date_modified);
  writer.add_unsigned("date_last_accessed", asset.date_last_accessed);
  return std::move(writer).finish();
}

std::expected<Asset, JsonError> asset_from_json(std::string_view json) {
  auto values = read_record(json, kSpec);
  if (!values) return std::unexpected(std::move(values.error()));
  auto& v = *values;
  using fields::optional;
  using fields::required;
  Asset asset;
  // v[i] holds kFields[i]. read_record has already checked each value's alternative and range, so
  // these helpers only unwrap it. Asking for another alternative than the one kFields declares
  // would make std::get throw.
  asset.key = required<Uuid>(v[0]);
  asset.url = required<std::string>(v[1]);
  // U32 values arrive held as uint64 and are narrowed here. Values above the 32-bit maximum were
  // already refused by read_record.
  asset.width = optional<std::uint32_t, std::uint64_t>(v[2]);
  asset.height = optional<std::uint32_t, std::uint64_t>(v[3]);
  asset.fps = optional<float>(v[4]);
  asset.duration = optional<float>(v[5]);
  asset.num_audio_channel = optional<std::uint32_t, std::uint64_t>(v[6]);
  asset.codec_type = optional<std::string>(v[7]);
  asset.artist = optional<std::string>(v[8]);
  asset.title = optional<std::string>(v[9]);
  // store_signed parsed this value as int32 before widening it to int64, so narrowing it back
  // loses nothing.
  asset.rotation = optional<std::int32_t, std::int64_t>(v[10]);
  asset.media_type = fields::optional_variant<MediaType>(v[11]);
  asset.supports_hw_decode = optional<bool>(v[12]);
  asset.has_alpha = optional<bool>(v[13]);
  asset.date_created = required<std::uint64_t>(v[14]);
  asset.date_modified = required<std::uint64_t>(v[15]);
  asset.date_last_accessed = required<std::uint64_t>(v[16]);
  return asset;
}

bool same_asset(const Asset& a, const Asset& b) {
  // Lists every member of Asset. A member added to the struct must be added here too, or two
  // assets that differ only in it count as the same.
  return a.key == b.key && platform::same_path(a.url, b.url) && a.width == b.width &&
         a.height == b.height && a.fps == b.fps && a.duration == b.duration &&
         a.num_audio_channel == b.num_audio_channel && a.codec_type == b.codec_type &&
         a.artist == b.artist && a.title == b.title && a.rotation == b.rotation &&
         a.media_type == b.media_type && a.supports_hw_decode == b.supports_hw_decode &&
         a.has_alpha == b.has_alpha && a.date_created == b.date_created &&
         a.date_modified == b.date_modified && a.date_last_accessed == b.date_last_accessed;
}

}  // namespace qx::ostrel::db::models
