// The gateway against a real RocksDB in a temporary folder.
#include "db/gateway.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store_fixture.h"

namespace qx::ostrel::db {
namespace {

// Exercises the record gateway against a real RocksDB opened in a fresh folder per test, using raw
// writes from the fixture to plant foreign keys, bad keys and bad values before the gateway opens.
// Records are stored under their type path, a colon and the lowercase UUID, as compact JSON, which
// the fixture's dump compares byte for byte. The tests cover single puts and batched puts followed
// by commit, point reads (get, get_many) and whole-store scans. They also check how each failure
// (bad key text, bad value, damaged table, failed open) becomes a DbError and its printed text.
const Uuid kA = uuid("10000000-0000-4000-8000-000000000001");
const Uuid kB = uuid("20000000-0000-4000-8000-000000000002");
const Uuid kC = uuid("30000000-0000-4000-8000-000000000003");

// All three dates are set to the same value, so expected JSON below can name 100 for each of them.
Asset asset(const Uuid& key, std::string url) {
  Asset record{.key = key, .url = std::move(url)};
  record.date_created = record.date_modified = record.date_last_accessed = 100;
  return record;
}

Snapshot snapshot(const Uuid& key) {
  return Snapshot{.key = key, .date_created = 1, .date_modified = 2, .date_last_accessed = 3};
}

// The streamed error text is evaluated only when the check fails, so error() is never called on a
// gateway that opened.
Gateway open(const std::filesystem::path& path) {
  auto gateway = Gateway::open(path);
  EXPECT_TRUE(gateway.has_value()) << gateway.error().text();
  return std::move(*gateway);
}

TEST_F(StoreTest, EmptyStoreAnswersNothing) {
  Gateway gateway = open(store_);
  EXPECT_TRUE(std::filesystem::is_directory(store_));
  // A missing folder is created on open, and every kind of scan over it gives an empty list, not
  // an error.
  EXPECT_TRUE(gateway.scan<Asset>()->empty());
  EXPECT_TRUE(gateway.scan<Snapshot>()->empty());
  EXPECT_TRUE(gateway.scan<Reference>()->empty());
  EXPECT_TRUE(gateway.scan_references_of(kA, Uuid::nil())->empty());
  EXPECT_FALSE(gateway.get<Asset>(kA)->has_value());
  const Uuid keys[] = {kA, kB, kC};
  // get_many answers one optional per key, in key order, so three unknown keys give three empty
  // slots rather than an empty vector.
  const auto many = gateway.get_many(keys);
  ASSERT_EQ(many->size(), 3u);
  EXPECT_FALSE((*many)[0] || (*many)[1] || (*many)[2]);
  // An empty key list gives an empty result without error.
  EXPECT_TRUE(gateway.get_many({})->empty());
}

// The gateway lives in its own block so the store is closed before dump() reads the folder
// directly.
TEST_F(StoreTest, RecordsAreStoredUnderTheirKeysAsCompactJson) {
  {
    Gateway gateway = open(store_);
    ASSERT_TRUE(gateway.put(asset(kA, "/show/Media/Assets/a.mp4")).has_value());
    Snapshot finished = snapshot(kB);
    finished.state = SnapshotState::Finished;
    finished.url = "/show/Thumbnails/a.jpg";
    ASSERT_TRUE(gateway.put(finished).has_value());
    WriteBatch batch;
    ASSERT_TRUE(Gateway::put_in_batch(batch, Reference{.key = kB, .asset_uuid = kA}).has_value());
    ASSERT_TRUE(gateway.commit(batch).has_value());
    EXPECT_EQ(**gateway.get<Snapshot>(kB), finished);
    // The reference and the snapshot share key kB and coexist, because the type path in the store
    // key keeps them apart.
    EXPECT_EQ(**gateway.get<Reference>(kB), (Reference{.key = kB, .asset_uuid = kA}));
  }
  // Every member is written, absent optionals as null, in declaration order; a reference with no
  // transformation gets the nil UUID.
  const std::map<std::string, std::string> expected = {
      {"ostrel::db::models::asset::Asset:10000000-0000-4000-8000-000000000001",
       R"({"key":"10000000-0000-4000-8000-000000000001","url":"/show/Media/Assets/a.mp4",)"
       R"("width":null,"height":null,"fps":null,"duration":null,"num_audio_channel":null,)"
       R"("codec_type":null,"artist":null,"title":null,"rotation":null,"media_type":null,)"
       R"("supports_hw_decode":null,"has_alpha":null,"date_created":100,"date_modified":100,)"
       R"("date_last_accessed":100})"},
      {"ostrel::db::models::reference::Reference:20000000-0000-4000-8000-000000000002",
       R"({"key":"20000000-0000-4000-8000-000000000002","asset_uuid":)"
       R"("10000000-0000-4000-8000-000000000001","transformation_uuid":)"
       R"("00000000-0000-0000-0000-000000000000"})"},
      {"ostrel::db::models::snapshot::Snapshot:20000000-0000-4000-8000-000000000002",
       R"({"key":"20000000-0000-4000-8000-000000000002","width":null,"height":null,)"
       R"("url":"/show/Thumbnails/a.jpg","state":"Finished","num_tries":0,"date_created":1,)"
       R"("date_modified":2,"date_last_accessed":3})"},
  };
  EXPECT_EQ(dump(), expected);
}

TEST_F(StoreTest, ScansWalkTheWholeStoreInKeyOrder) {
  // This key sorts before the record prefixes and its value is not JSON, yet the snapshot scan
  // below still succeeds, so keys outside a type's prefix are skipped.
  put_raw("another program's key", "not json");
  put_raw("ostrel::db::models::asset::Asset", R"({"key":)");  // the bare type path
  {
    Gateway gateway = open(store_);
    WriteBatch batch;
    // Snapshots are batched in the order C, A, B; the scan must return them sorted by key, A first
    // and C last.
    for (const Uuid& key : {kC, kA, kB}) {
      ASSERT_TRUE(Gateway::put_in_batch(batch, snapshot(key)).has_value());
    }
    ASSERT_TRUE(Gateway::put_in_batch(batch, Reference{.key = kC, .asset_uuid = kA}).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(batch, Reference{.key = kA, .asset_uuid = kA}).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(batch, Reference{.key = kB, .asset_uuid = kB}).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(
                    batch, Reference{.key = kA, .asset_uuid = kA, .transformation_uuid = kC})
                    .has_value());  // replaces the earlier put of kA
    ASSERT_TRUE(gateway.commit(batch).has_value());

    const auto snapshots = gateway.scan<Snapshot>();
    ASSERT_TRUE(snapshots.has_value()) << snapshots.error().text();
    ASSERT_EQ(snapshots->size(), 3u);
    EXPECT_EQ((*snapshots)[0].key, kA);
    EXPECT_EQ((*snapshots)[2].key, kC);
    // Only kC's reference matches asset kA with a nil transformation: kA's now carries
    // transformation kC and kB's points at asset kB.
    const auto of_a = gateway.scan_references_of(kA, Uuid::nil());
    ASSERT_EQ(of_a->size(), 1u);
    EXPECT_EQ((*of_a)[0].key, kC);
    // Matching needs both the asset and the transformation UUID, so asking for (kA, kC) finds the
    // replaced kA reference.
    EXPECT_EQ(gateway.scan_references_of(kA, kC)->size(), 1u);
    // The bare type path has the prefix, so its value is read as an asset.
    EXPECT_EQ(error_text(gateway.scan<Asset>()),
              "Serialization error incomplete JSON at line 1 column 8");
  }
}

TEST_F(StoreTest, KeyThatIsNotUtf8FailsEveryScan) {
  // This key is not valid UTF-8 and belongs to no record kind, yet every scan decodes each key's
  // text and fails on it.
  put_raw("zz\xff", "{}");
  Gateway gateway = open(store_);
  ASSERT_TRUE(gateway.put(snapshot(kA)).has_value());
  // "zz" is valid and the byte at index 2 is not, giving index 2 and a sequence of 1 byte.
  const std::string text = "Can't deserealize key invalid utf-8 sequence of 1 bytes from index 2";
  EXPECT_EQ(error_text(gateway.scan<Asset>()), text);
  EXPECT_EQ(error_text(gateway.scan<Snapshot>()), text);
  EXPECT_EQ(error_text(gateway.scan<Reference>()), text);
  EXPECT_EQ(error_text(gateway.scan_references_of(kA, Uuid::nil())), text);
  // A point read goes straight to its own key, so the bad key elsewhere does not affect it.
  EXPECT_TRUE(gateway.get<Snapshot>(kA)->has_value());
}

TEST_F(StoreTest, ValueThatDoesNotDecodeFailsOnlyItsKind) {
  // The stored snapshot lacks every member but the key, which is 46 characters long; the
  // missing-field error is reported at column 46, where the object ends.
  put_raw(store_key<Snapshot>(kA), R"({"key":"10000000-0000-4000-8000-000000000001"})");
  Gateway gateway = open(store_);
  ASSERT_TRUE(gateway.put(asset(kB, "/b.mp4")).has_value());
  const std::string text = "Serialization error missing field `state` at line 1 column 46";
  // Each snapshot read fails with the same text, and get_many reads snapshots, so one bad value
  // among its keys fails the whole call.
  EXPECT_EQ(error_text(gateway.scan<Snapshot>()), text);
  EXPECT_EQ(error_text(gateway.get<Snapshot>(kA)), text);
  const Uuid keys[] = {kB, kA};
  EXPECT_EQ(error_text(gateway.get_many(keys)), text);
  // Asset and reference scans skip the bad snapshot value because it lies outside their prefix.
  EXPECT_EQ(gateway.scan<Asset>()->size(), 1u);
  EXPECT_TRUE(gateway.scan<Reference>()->empty());
}

// A scan as text: the keys of its records in order, or its error.
template <typename T>
std::string scan_text(const std::expected<std::vector<T>, DbError>& scan) {
  // On failure the error text stands in for the key list, so a fault and a result can be compared
  // as one string.
  if (!scan) return error_text(scan);
  std::string keys;
  for (const T& record : *scan) keys += record.key.to_string() + " ";
  return keys;
}

// One walk for a listing gives each kind what its own scan gives, whichever
// fault comes first in key order.
TEST_F(StoreTest, ScanAllGivesWhatEachScanGives) {
  const std::string bad_asset = R"({"key":"10000000-0000-4000-8000-000000000001"})";
  const std::vector<std::vector<std::pair<std::string, std::string>>> faults = {
      {},
      {{store_key<Snapshot>(kC), "[]"}},
      {{store_key<Asset>(kC), bad_asset}, {"zz\xff", "x"}},  // the asset first, then the key
      {{"a\xff", "x"}, {store_key<Snapshot>(kC), "[]"}},     // the key first
      {{std::string(Reference::kTypePath) + "X", "[]"}},
  };
  // TearDown and SetUp are called by hand to give each fault set a fresh, empty store before its
  // raw writes.
  for (const auto& entries : faults) {
    TearDown();
    SetUp();
    for (const auto& [key, value] : entries) put_raw(key, value);
    Gateway gateway = open(store_);
    WriteBatch batch;
    ASSERT_TRUE(Gateway::put_in_batch(batch, asset(kA, "/a.mp4")).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(batch, asset(kB, "/b.mp4")).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(batch, snapshot(kA)).has_value());
    ASSERT_TRUE(Gateway::put_in_batch(batch, Reference{.key = kB, .asset_uuid = kA}).has_value());
    ASSERT_TRUE(gateway.commit(batch).has_value());
    const AllRecords all = gateway.scan_all();
    // The first planted key tags any failing check, so the message shows which fault set broke.
    const std::string where = entries.empty() ? "clean" : entries.front().first;
    EXPECT_EQ(scan_text(all.references), scan_text(gateway.scan<Reference>())) << where;
    EXPECT_EQ(scan_text(all.assets), scan_text(gateway.scan<Asset>())) << where;
    EXPECT_EQ(scan_text(all.snapshots), scan_text(gateway.scan<Snapshot>())) << where;
  }
}

// The gateway block closes before dump, so the final check sees what actually reached disk.
TEST_F(StoreTest, BatchIsAllOrNothing) {
  {
    Gateway gateway = open(store_);
    WriteBatch dropped;
    // This batch is filled but never committed, so its asset must not appear in the store.
    ASSERT_TRUE(Gateway::put_in_batch(dropped, asset(kA, "/a.mp4")).has_value());
    WriteBatch refused;
    // Encoding happens in put_in_batch, so a path that is not UTF-8 fails there, before any
    // commit, and a direct put fails the same way.
    EXPECT_EQ(error_text(Gateway::put_in_batch(refused, asset(kB, "/\xff.mp4"))),
              "Serialization error path contains invalid UTF-8 characters");
    EXPECT_EQ(error_text(gateway.put(asset(kB, "/\xff.mp4"))),
              "Serialization error path contains invalid UTF-8 characters");
    WriteBatch empty;
    // Committing an empty batch succeeds and writes nothing.
    EXPECT_TRUE(gateway.commit(empty).has_value());
  }
  EXPECT_TRUE(dump().empty());
}

TEST_F(StoreTest, FailedReadIsPrintedOnceAndReturned) {
  // The flush pushes the record into a table file on disk, which the loop below then damages.
  put_raw(store_key<Asset>(kA), *models::to_json(asset(kA, "/a.mp4")), /*flush=*/true);
  // Damage the first data block of the table file; the footer and index stay
  // intact, so the store opens and only reading the record fails.
  for (const auto& entry : std::filesystem::directory_iterator(store_)) {
    if (entry.path().extension() != ".sst") continue;
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(20);
    file.write("XXXXXXXXXXXXXXXX", 16);
  }
  Gateway gateway = open(store_);
  // Stderr is captured around the point read to check that the failure is printed exactly once,
  // with the same message that is returned.
  testing::internal::CaptureStderr();
  const auto read = gateway.get<Asset>(kA);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(read.has_value());
  ASSERT_EQ(read.error().kind, DbErrorKind::Database);
  const std::string& message = read.error().store.message;
  EXPECT_NE(message.find("Corruption"), std::string::npos) << message;
  EXPECT_EQ(printed, "Error reading from RocksDB: " + message + "\n");
  EXPECT_EQ(read.error().text(), "Database error Error { message: \"" + message + "\" }");

  testing::internal::CaptureStderr();
  // A scan over the same damaged block returns a Database error (rfind at 0 tests the prefix) but
  // prints nothing.
  EXPECT_EQ(error_text(gateway.scan<Asset>()).rfind("Database error Error { message: ", 0), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StoreTest, OpenFailuresCarryTheStoreMessage) {
  Gateway first = open(store_);
  // The first gateway still holds the store's lock file, so a second open of the same folder fails
  // with a message naming LOCK.
  const auto second = Gateway::open(store_);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().text().find("LOCK"), std::string::npos) << second.error().text();

  std::ofstream(root_ / "file") << "x";
  // The parent of this path is a regular file, so creating the store folder fails with ENOTDIR
  // before RocksDB is reached.
  const auto under_file = Gateway::open(root_ / "file" / "Database");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().text(),
            "Failed to create RocksDB directory: `IoError(kind: ENOTDIR, code: 20, message: "
            "\"Not a directory\")`.");
  // The explicit length keeps the embedded NUL: characters 0 to 5 are "/tmp/a", so the NUL sits at
  // position 6 and the path is refused.
  const auto with_nul = Gateway::open(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().text(),
            "Failed to convert the path for the store: NUL byte found at position 6");
}

TEST(DbError, Texts) {
  const std::pair<DbError, std::string_view> cases[] = {
      {DbError::database(StoreError{"IO error: \"x\"\n"}),
       "Database error Error { message: \"IO error: \\\"x\\\"\\n\" }"},
      {DbError::bad_key(platform::Utf8Error{.valid_up_to = 3}),
       "Can't deserealize key incomplete utf-8 byte sequence from index 3"},
      {DbError::serialization(
           models::JsonError{.message = "trailing characters", .line = 2, .column = 5}),
       "Serialization error trailing characters at line 2 column 5"},
      {DbError::asset_missing(kA), "Asset missing: 10000000-0000-4000-8000-000000000001"},
      {DbError::of_kind(DbErrorKind::SourceReferenceMissing), "Source reference missing"},
      {DbError::of_kind(DbErrorKind::SourceSnapshotMissing), "Source snapshot missing"},
      {DbError::of_kind(DbErrorKind::TimeWentBackwards), "Time went backwards"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
  // diagnostic() gives the debug form of the error, kind and payload, instead of the readable
  // text.
  EXPECT_EQ(DbError::database(StoreError{"m"}).diagnostic(), "Database(Error { message: \"m\" })");
}

}  // namespace
}  // namespace qx::ostrel::db
