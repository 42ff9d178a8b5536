// Records, their JSON form and the record timestamp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "db/models/asset.h"
#include "db/models/json_writer.h"
#include "db/models/reference.h"
#include "db/models/snapshot.h"

namespace qx::ostrel::db::models {
namespace {

// Checks the JSON form of the three record kinds (asset, snapshot, reference): the exact compact
// text to_json writes, shortest round-trip floats, and the reading rules of the *_from_json
// parsers. Reads are compared through outcome, which writes a parsed record back out, so every
// accepted input is checked against the single canonical form and every refusal against its exact
// message with line and column. The record timestamp is also tested, including a clock swapped in
// with set_clock_for_testing that must be reset before the test ends. Snapshot duplication and the
// debug text of a reference are covered last.
constexpr std::string_view kKey = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// Parsing is dereferenced unchecked, so only well-formed UUID text may be passed here.
Uuid uuid(std::string_view text) {
  return *Uuid::parse(text);
}

// "ok <record written back>" or "error <message>".
template <typename Record>
std::string outcome(const std::expected<Record, JsonError>& read) {
  // A record that parsed is written back with to_json, so equal outcomes mean equal canonical
  // JSON, whatever order or form the input used.
  if (!read) return "error " + read.error().text();
  return "ok " + *to_json(*read);
}

std::string read_as(std::string_view kind, std::string_view json) {
  // Any kind other than asset or snapshot is read as a reference.
  if (kind == "asset") return outcome(asset_from_json(json));
  if (kind == "snapshot") return outcome(snapshot_from_json(json));
  return outcome(reference_from_json(json));
}

// A stored snapshot value with one member replaced (or, with an empty value, left out).
std::string snapshot_with(std::string_view member, std::string_view value) {
  // The defaults in declaration order make the canonical snapshot, so snapshot_with("", "") yields
  // exactly the text behind kSnapshotOk.
  const std::pair<std::string_view, std::string_view> members[] = {
      {"key", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""},
      {"width", "null"},
      {"height", "null"},
      {"url", "null"},
      {"state", "\"Scheduled\""},
      {"num_tries", "0"},
      {"date_created", "1"},
      {"date_modified", "2"},
      {"date_last_accessed", "3"}};
  std::string json = "{";
  for (const auto& [name, default_value] : members) {
    const std::string_view written = name == member ? value : default_value;
    // An empty value drops the member entirely, which is how the missing-field cases are built.
    if (written.empty()) continue;
    // A comma goes in only once something follows the opening brace, so the first member has none.
    if (json.size() > 1) json += ",";
    // The value is pasted raw, so a case can smuggle extra members after it, as the duplicate-key
    // and unknown-member cases do.
    json += "\"" + std::string(name) + "\":" + std::string(written);
  }
  return json + "}";
}

const std::string kSnapshotOk =
    "ok {\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"width\":null,\"height\":null,"
    "\"url\":null,\"state\":\"Scheduled\",\"num_tries\":0,\"date_created\":1,\"date_modified\":2,"
    "\"date_last_accessed\":3}";

std::string asset_with_media_type(std::string_view value) {
  return "{\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"url\":\"/m/a.mp4\",\"media_type\":" +
         std::string(value) + ",\"date_created\":1,\"date_modified\":1,\"date_last_accessed\":1}";
}

// For example, 2 gives "[[]]"; each level adds one to the nesting depth checked by the recursion
// limit.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(RecordJson, WrittenFormOfEachRecord) {
  // The quotes in the path must come out escaped with a backslash in the JSON.
  Asset asset{.key = uuid(kKey), .url = "/show/Media/Assets/clip \"1\".mp4"};
  asset.date_created = 10;
  asset.date_modified = 11;
  // The u64 maximum must be written in full, 18446744073709551615, not in float form.
  asset.date_last_accessed = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(
      *to_json(asset),
      "{\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"url\":\"/show/Media/Assets/clip "
      "\\\"1\\\".mp4\",\"width\":null,\"height\":null,\"fps\":null,\"duration\":null,"
      "\"num_audio_channel\":null,\"codec_type\":null,\"artist\":null,\"title\":null,"
      "\"rotation\":null,\"media_type\":null,\"supports_hw_decode\":null,\"has_alpha\":null,"
      "\"date_created\":10,\"date_modified\":11,\"date_last_accessed\":18446744073709551615}");

  asset.width = 640;
  asset.height = 360;
  asset.fps = 25.0f;
  // A NaN duration is written as null, the same as an absent value.
  asset.duration = std::numeric_limits<float>::quiet_NaN();
  asset.num_audio_channel = 2;
  asset.codec_type = "";
  asset.artist = "a\\b\b\f\n\r\t\x01\x1f\x7f\xc3\xa9";
  asset.title = "T";
  asset.rotation = -90;
  asset.media_type = MediaType::Video;
  asset.supports_hw_decode = false;
  asset.has_alpha = true;
  EXPECT_EQ(*to_json(asset),
            "{\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"url\":\"/show/Media/Assets/clip "
            "\\\"1\\\".mp4\",\"width\":640,\"height\":360,\"fps\":25.0,\"duration\":null,"
            "\"num_audio_channel\":2,\"codec_type\":\"\",\"artist\":\"a\\\\b\\b\\f\\n\\r\\t\\u0001"
            "\\u001f\x7f\xc3\xa9\",\"title\":\"T\",\"rotation\":-90,\"media_type\":\"Video\","
            "\"supports_hw_decode\":false,\"has_alpha\":true,\"date_created\":10,"
            "\"date_modified\":11,\"date_last_accessed\":18446744073709551615}");

  // Width -1 shows signed widths, and 255 is the largest count the unsigned 8-bit num_tries holds.
  const Snapshot snapshot{.key = uuid(kKey),
                          .width = -1,
                          .url = "/t/a.jpg",
                          .state = SnapshotState::Failed,
                          .num_tries = 255,
                          .date_created = 1,
                          .date_modified = 2,
                          .date_last_accessed = 3};
  EXPECT_EQ(*to_json(snapshot),
            "{\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"width\":-1,\"height\":null,"
            "\"url\":\"/t/a.jpg\",\"state\":\"Failed\",\"num_tries\":255,\"date_created\":1,"
            "\"date_modified\":2,\"date_last_accessed\":3}");

  // The transformation is left out and is written as the nil UUID.
  const Reference reference{.key = uuid(kKey), .asset_uuid = uuid(kKey)};
  EXPECT_EQ(*to_json(reference),
            "{\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"asset_uuid\":"
            "\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"transformation_uuid\":"
            "\"00000000-0000-0000-0000-000000000000\"}");
}

TEST(RecordJson, FloatsTakeTheShortestRoundTripForm) {
  // Magnitudes from 1e-6 up to just under 1e13 are written as plain decimals, with ".0" when
  // integral; outside that range the exponent form has no plus sign and no ".0", as 9.9e-7 and
  // 1e13 show.
  const std::pair<float, std::string_view> cases[] = {
      {25.0f, "25.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {29.97f, "29.97"},
      {-123.456f, "-123.456"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {9.9e-7f, "9.9e-7"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {16777216.0f, "16777216.0"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e13"},
      {-2.5e20f, "-2.5e20"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text) << value;
    // Read back as the same single-precision value.
    Asset asset{.key = uuid(kKey), .url = "/a"};
    asset.fps = value;
    const auto read = asset_from_json(*to_json(asset));
    ASSERT_TRUE(read.has_value()) << text;
    // -0.0 compares equal to 0.0, so the sign bit is checked on its own to prove the minus
    // survives the round trip.
    EXPECT_EQ(std::signbit(*read->fps), std::signbit(value));
    EXPECT_EQ(*read->fps, value) << text;
  }
}

TEST(RecordJson, NonFiniteFloatsAreWrittenAsNullAndReadAsAbsent) {
  for (float value :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    Asset asset{.key = uuid(kKey), .url = "/a"};
    asset.fps = value;
    const std::string json = *to_json(asset);
    EXPECT_NE(json.find("\"fps\":null"), std::string::npos);
    // The null read back leaves fps empty, so a non-finite value does not survive a round trip.
    EXPECT_FALSE(asset_from_json(json)->fps.has_value());
  }
}

TEST(RecordJson, PathThatIsNotUtf8IsNotWritten) {
  const Asset asset{.key = uuid(kKey), .url = "/media/\xff.mp4"};
  // The path must be valid UTF-8; a stray 0xff byte makes to_json return an error rather than
  // text.
  ASSERT_FALSE(to_json(asset).has_value());
  EXPECT_EQ(to_json(asset).error().text(), "path contains invalid UTF-8 characters");
}

TEST(RecordJson, NewAssetReadsBackAsWritten) {
  const auto asset = Asset::create("/show/Media/Assets/a.mp4");
  ASSERT_TRUE(asset.has_value());
  // A new asset takes one timestamp for all three dates.
  EXPECT_EQ(asset->date_created, asset->date_modified);
  EXPECT_EQ(asset->date_created, asset->date_last_accessed);
  // The high nibble of byte 6 is the UUID version field, and 0x40 marks a random version 4 key.
  EXPECT_EQ((asset->key.bytes()[6] & 0xf0), 0x40);
  EXPECT_EQ(*asset_from_json(*to_json(*asset)), *asset);
  // Each create draws a fresh random key, so two assets with the same path still differ.
  EXPECT_NE(Asset::create("/a")->key, Asset::create("/a")->key);
}

// Each case names the record kind to read, the input JSON, and the expected outcome text.
struct ReadCase {
  std::string_view kind;
  std::string json;
  std::string expected;
};

TEST(RecordJson, ReadingRules) {
  // Refusals give the parser's message with line and column; a null or wrong-kind value for a
  // required member is a type error, not a missing one.
  const ReadCase cases[] = {
      // Member form: order free, optional members may be missing, unknown ones skipped.
      {"snapshot", snapshot_with("width", ""), kSnapshotOk},
      {"snapshot",
       R"({"date_last_accessed":3,"date_modified":2,"date_created":1,"num_tries":0,"state":"Scheduled","key":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       kSnapshotOk},
      {"snapshot", snapshot_with("url", "null,\"extra\":{\"a\":[1,{\"b\":null}],\"c\":\"d\"}"),
       kSnapshotOk},
      {"snapshot", snapshot_with("num_tries", ""),
       "error missing field `num_tries` at line 1 column 162"},
      {"snapshot",
       snapshot_with("key",
                     "\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"key\":\"67e55044-10b1-426f-9247-"
                     "bb680e5fe0c8\""),
       "error duplicate field `key` at line 1 column 51"},
      // Numbers are judged on their text.
      {"snapshot", snapshot_with("num_tries", "256"),
       "error invalid value: integer `256`, expected an unsigned 8-bit integer at line 1 column "
       "120"},
      {"snapshot", snapshot_with("num_tries", "1.0"),
       "error invalid type: floating point `1.0`, expected an unsigned 8-bit integer at line 1 "
       "column 120"},
      {"snapshot", snapshot_with("num_tries", "1e0"),
       "error invalid type: floating point `1e0`, expected an unsigned 8-bit integer at line 1 "
       "column 120"},
      {"snapshot", snapshot_with("num_tries", "-0"),
       "error invalid type: floating point `-0`, expected an unsigned 8-bit integer at line 1 "
       "column 119"},
      {"snapshot", snapshot_with("num_tries", "-1"),
       "error invalid value: integer `-1`, expected an unsigned 8-bit integer at line 1 column "
       "119"},
      {"snapshot", snapshot_with("num_tries", "\"1\""),
       "error invalid type: string \"1\", expected an unsigned 8-bit integer at line 1 column 119"},
      {"snapshot", snapshot_with("width", "-0"),
       "error invalid type: floating point `-0`, expected a signed 32-bit integer at line 1 column "
       "57"},
      {"snapshot", snapshot_with("width", "2147483648"),
       "error invalid value: integer `2147483648`, expected a signed 32-bit integer at line 1 "
       "column 65"},
      {"snapshot", snapshot_with("date_created", "18446744073709551616"),
       "error invalid value: integer `18446744073709551616`, expected an unsigned 64-bit integer "
       "at line 1 column 154"},
      {"snapshot", snapshot_with("num_tries", "null"),
       "error invalid type: null, expected an unsigned 8-bit integer at line 1 column 117"},
      // The two forms of a variant.
      {"snapshot", snapshot_with("state", "{\"Scheduled\":null}"), kSnapshotOk},
      {"snapshot", snapshot_with("state", "\"scheduled\""),
       "error unknown variant `scheduled`, expected one of `Scheduled`, `Finished`, `Failed` at "
       "line 1 column 103"},
      {"snapshot", snapshot_with("state", "{\"Scheduled\":1}"),
       "error invalid type: integer `1`, expected unit at line 1 column 107"},
      {"snapshot", snapshot_with("state", "{\"Scheduled\":null,\"Failed\":null}"),
       "error invalid length: expected a map with exactly one member at line 1 column 118"},
      {"snapshot", snapshot_with("state", "{}"),
       "error invalid length 0, expected a map with exactly one member at line 1 column 94"},
      {"snapshot", snapshot_with("state", "0"),
       "error invalid type: integer `0`, expected variant identifier at line 1 column 94"},
      // Whitespace and what follows the value.
      {"snapshot", " \t" + snapshot_with("", "") + " \r\n ", kSnapshotOk},
      {"snapshot", snapshot_with("", "") + " \n x", "error trailing characters at line 2 column 2"},
      {"snapshot", "\"text\"",
       "error invalid type: string \"text\", expected struct Snapshot at line 1 column 6"},
      {"snapshot", "{\"key\":", "error incomplete JSON at line 1 column 8"},
      // Nesting: the record's own object is the first of 127 levels.
      {"snapshot", snapshot_with("url", "null,\"deep\":" + nested_arrays(126)), kSnapshotOk},
      {"snapshot", snapshot_with("url", "null,\"deep\":" + nested_arrays(127)),
       "error recursion limit exceeded at line 1 column 218"},
      // UUIDs in any accepted form, written back in lower case.
      {"snapshot", snapshot_with("key", "\"67E55044-10B1-426F-9247-BB680E5FE0C8\""), kSnapshotOk},
      {"snapshot", snapshot_with("key", "\"67e55044\""),
       "error invalid length: expected length 32 for simple format, found 8 at line 1 column 17"},
      // List form.
      {"snapshot", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",null,null,null,"Scheduled",0,1,2,3])",
       kSnapshotOk},
      {"reference",
       R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","67e55044-10b1-426f-9247-bb680e5fe0c8","00000000-0000-0000-0000-000000000000"])",
       "ok {\"key\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"asset_uuid\":"
       "\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"transformation_uuid\":"
       "\"00000000-0000-0000-0000-000000000000\"}"},
      {"reference",
       R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","67e55044-10b1-426f-9247-bb680e5fe0c8","00000000-0000-0000-0000-000000000000","x"])",
       "error trailing characters at line 1 column 121"},
      {"asset",
       R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","/a",null,null,null,null,null,null,null,null,null,null,null,null,1,1])",
       "error invalid length 16, expected struct Asset with 17 elements at line 1 column 109"},
      // Media type of an asset.
      {"asset", asset_with_media_type("{\"Video\":null}"),
       "ok " +
           [] {
             // The expected text is built with to_json, so the case compares against the canonical
             // form with media_type "Video".
             Asset asset{.key = uuid(kKey), .url = "/m/a.mp4", .media_type = MediaType::Video};
             asset.date_created = asset.date_modified = asset.date_last_accessed = 1;
             return *to_json(asset);
           }()},
      {"asset", asset_with_media_type("null"),
       "ok " +
           [] {
             // An explicit null media type reads back as absent, the same as never setting it.
             Asset asset{.key = uuid(kKey), .url = "/m/a.mp4"};
             asset.date_created = asset.date_modified = asset.date_last_accessed = 1;
             return *to_json(asset);
           }()},
      {"asset", asset_with_media_type("\"video\""),
       "error unknown variant `video`, expected one of `Unknown`, `Audio`, `Image`, `Video` at "
       "line 1 column 83"},
      {"asset", asset_with_media_type("{\"Video\":1}"),
       "error invalid type: integer `1`, expected unit at line 1 column 87"},
  };
  // The input JSON is streamed on failure so the failing case can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(read_as(c.kind, c.json), c.expected) << c.json;
  }
}

TEST(RecordJson, IntegerFloatsAndExtremeDatesReadBack) {
  Asset asset{.key = uuid(kKey), .url = "/a"};
  asset.date_modified = std::numeric_limits<std::uint64_t>::max();
  std::string json = *to_json(asset);
  // The u64 maximum survives a round trip without being rounded through a float.
  EXPECT_EQ(asset_from_json(json)->date_modified, std::numeric_limits<std::uint64_t>::max());
  // The replaced text "\"fps\":null" is 10 characters long; writing an integer there checks that a
  // float member accepts integer text.
  json.replace(json.find("\"fps\":null"), 10, "\"fps\":30");
  EXPECT_EQ(asset_from_json(json)->fps, 30.0f);
}

TEST(Timestamp, DropsTheFractionAndRefusesTimeBeforeTheEpoch) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // 1999 ms is 1 s and 999 ms, and the fraction is dropped, giving 1, not 2.
  EXPECT_EQ(*timestamp_of(system_clock::time_point(milliseconds(1999))), 1u);
  EXPECT_EQ(*timestamp_of(system_clock::time_point()), 0u);
  // One millisecond before the epoch is refused as an error rather than wrapping to a huge
  // unsigned value.
  const auto before = timestamp_of(system_clock::time_point(milliseconds(-1)));
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().text(), "Time went backwards");
}

TEST(Timestamp, ClockBeforeTheEpochCreatesNothing) {
  // The swapped-in clock reads one hour before the epoch, so every creation that stamps dates must
  // fail.
  set_clock_for_testing(
      [] { return std::chrono::system_clock::time_point(std::chrono::hours(-1)); });
  const auto asset = Asset::create("/a");
  const auto copy = Snapshot::duplicate(Snapshot{}, uuid(kKey));
  // The clock is reset before any ASSERT, since a failed ASSERT returns early and would leave the
  // fake clock in place for later tests.
  set_clock_for_testing(nullptr);
  ASSERT_FALSE(asset.has_value());
  EXPECT_EQ(asset.error().text(), "Time went backwards");
  EXPECT_FALSE(copy.has_value());
  // After the reset the real clock gives a timestamp again.
  EXPECT_TRUE(current_timestamp().has_value());
}

TEST(Snapshot, DuplicateKeepsStateUrlAndTriesWithFreshDates) {
  const Snapshot source{.key = uuid(kKey),
                        .width = 4,
                        .height = 3,
                        .url = "/t/a.jpg",
                        .state = SnapshotState::Finished,
                        .num_tries = 2,
                        .date_created = 1,
                        .date_modified = 2,
                        .date_last_accessed = 3};
  // The copy taken beforehand shows that duplicate leaves its source unchanged.
  const Snapshot before = source;
  const Uuid dest = Uuid::random_v4();
  const auto copy = Snapshot::duplicate(source, dest);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(source, before);
  EXPECT_EQ(copy->key, dest);
  EXPECT_EQ(copy->state, SnapshotState::Finished);
  EXPECT_EQ(copy->url, source.url);
  EXPECT_EQ(copy->num_tries, 2);
  EXPECT_EQ(copy->width, 4);
  EXPECT_EQ(copy->height, 3);
  // The fresh dates come from the current clock, so they exceed the source's date of 3 and are
  // equal to each other.
  EXPECT_GT(copy->date_created, 3u);
  EXPECT_EQ(copy->date_created, copy->date_modified);
  EXPECT_EQ(copy->date_created, copy->date_last_accessed);
}

TEST(Reference, DebugText) {
  const Reference reference{.key = uuid(kKey),
                            .asset_uuid = uuid("A1A2A3A4-B1B2-C1C2-D1D2-D3D4D5D6D7D8")};
  // Upper-case UUID input is shown in lower case, and the unset transformation shows as the nil
  // UUID.
  EXPECT_EQ(debug_text(reference),
            "Reference { key: 67e55044-10b1-426f-9247-bb680e5fe0c8, asset_uuid: "
            "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8, transformation_uuid: " +
                std::string(kNil) + " }");
}

}  // namespace
}  // namespace qx::ostrel::db::models
