// The database actor on its own thread, against a real store; the clock is
// set by the tests so that every date is known.
#include "db/actor.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "logging/log.h"
#include "store_fixture.h"

namespace qx::ostrel::db {
namespace {

// The leading hex digit groups the keys: a for assets, b for references and their snapshots, c for
// a transformation. FindAssetChoices relies on kA1 sorting before kA2 as text.
const Uuid kA1 = uuid("a1000000-0000-4000-8000-000000000000");
const Uuid kA2 = uuid("a2000000-0000-4000-8000-000000000000");
const Uuid kR1 = uuid("b1000000-0000-4000-8000-000000000000");
const Uuid kR2 = uuid("b2000000-0000-4000-8000-000000000000");
const Uuid kR3 = uuid("b3000000-0000-4000-8000-000000000000");
const Uuid kT = uuid("c1000000-0000-4000-8000-000000000000");

// Atomic because the actor reads the clock on its own thread through test_clock, while the tests
// move it between asks.
std::atomic<std::int64_t> clock_seconds{1000};

std::chrono::system_clock::time_point test_clock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(clock_seconds.load()));
}

// All three dates start equal to `date`, 10 by default. In the assertions, 10 means the actor left
// a date alone, and the clock value means the actor stamped it.
Asset asset(const Uuid& key, std::string url, std::uint64_t date = 10) {
  Asset record{.key = key, .url = std::move(url)};
  record.date_created = record.date_modified = record.date_last_accessed = date;
  return record;
}

// Created and accessed dates are fixed at 5, so only date_modified tells snapshots apart in the
// newest-snapshot choice.
Snapshot snapshot(const Uuid& key, std::uint64_t modified,
                  SnapshotState state = SnapshotState::Scheduled) {
  return Snapshot{.key = key,
                  .state = state,
                  .date_created = 5,
                  .date_modified = modified,
                  .date_last_accessed = 5};
}

class DbActorTest : public StoreTest {
 protected:
  // Every expected date of 1000 depends on this reset, because earlier tests leave the atomic
  // moved.
  void SetUp() override {
    StoreTest::SetUp();
    clock_seconds = 1000;
    models::set_clock_for_testing(&test_clock);
  }
  // The actor is stopped first, so its thread is gone before the clock hook is cleared and the
  // store is torn down.
  void TearDown() override {
    stop();
    models::set_clock_for_testing(nullptr);
    StoreTest::TearDown();
  }

  // Writes records straight through a gateway, the actor stopped first.
  template <typename... Records>
  void store(const Records&... records) {
    // The store cannot be opened a second time while the actor holds it (see
    // StartFailsOnAStoreThatDoesNotOpen), so the actor is stopped first.
    stop();
    auto gateway = Gateway::open(store_);
    ASSERT_TRUE(gateway.has_value());
    WriteBatch batch;
    (void)(Gateway::put_in_batch(batch, records).has_value() && ...);
    ASSERT_TRUE(gateway->commit(batch).has_value());
  }

  template <typename Record>
  Record stored(const Uuid& key) {
    // Reading also stops the actor. The next ask() then starts a new one on the same store, which
    // has to rebuild its state from disk.
    stop();
    auto gateway = Gateway::open(store_);
    auto record = gateway->get<Record>(key);
    // A missing or unreadable record is recorded as a test failure, and a default Record is
    // returned so that the caller's comparison still runs.
    if (!record || !*record) {
      ADD_FAILURE() << "nothing stored under " << key.to_string();
      return Record{};
    }
    return **record;
  }

  // Sends `message` from a context of the test's own, as a workspace would.
  template <typename M>
  typename M::Reply ask(M message) {
    // The actor is started lazily, so a test can write through store() and only then start it.
    if (!db_) {
      auto started = DbActor::start(store_);
      EXPECT_TRUE(started.has_value());
      db_.emplace(std::move(*started));
    }
    return db::ask(*db_, std::move(message));
  }

  // Drops the last address: the thread ends and the store closes.
  void stop() { db_.reset(); }

  // Empty whenever the actor is stopped.
  std::optional<actor::SyncAddr<DbActor>> db_;
};

TEST_F(DbActorTest, LoadAllOnEmptyStore) {
  // The debug level and captured stderr make the actor's count line visible. The previous level is
  // restored before any assertion can end the test.
  const auto level = logging::max_level.exchange(static_cast<int>(logging::Level::kDebug));
  testing::internal::CaptureStderr();
  const auto all = ask(LoadAll{});
  const std::string log = testing::internal::GetCapturedStderr();
  logging::max_level = level;
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->references.empty() && all->assets.empty() && all->snapshots.empty());
  // The log line is matched exactly as the actor writes it.
  EXPECT_NE(log.find("Fetehed 0 references, 0 assetes, 0 snapshots"), std::string::npos) << log;
}

TEST_F(DbActorTest, LoadAllRefreshesAccessDates) {
  store(asset(kA1, "/a.mp4"), snapshot(kR1, 7), Reference{.key = kR1, .asset_uuid = kA1});
  // The clock moves from 1000 to 2000, so refreshed access dates read 2000 both in the answer and
  // in the store, while date_modified keeps its stored 10.
  clock_seconds = 2000;
  const auto all = ask(LoadAll{});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->assets.size(), 1u);
  ASSERT_EQ(all->snapshots.size(), 1u);
  EXPECT_EQ(all->references, std::vector{(Reference{.key = kR1, .asset_uuid = kA1})});
  EXPECT_EQ(all->assets[0].date_last_accessed, 2000u);
  EXPECT_EQ(all->snapshots[0].date_last_accessed, 2000u);
  EXPECT_EQ(stored<Asset>(kA1), all->assets[0]);
  EXPECT_EQ(stored<Snapshot>(kR1), all->snapshots[0]);
  EXPECT_EQ(all->assets[0].date_modified, 10u);
}

// The asset is already stored with dates of 10. Creating the reference must stamp date_modified
// with the clock, 1000, keep the passed created and accessed dates, and write the asset, the
// snapshot and the reference together.
TEST_F(DbActorTest, CreateMediaReferenceSetsModificationDatesInOneBatch) {
  store(asset(kA1, "/a.mp4"));
  stop();
  const auto created = ask(CreateMediaReference{.asset = asset(kA1, "/a.mp4"),
                                                .snapshot = snapshot(kR1, 7),
                                                .reference = {.key = kR1, .asset_uuid = kA1}});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->asset.date_modified, 1000u);
  EXPECT_EQ(created->asset.date_created, 10u);
  EXPECT_EQ(created->asset.date_last_accessed, 10u);
  EXPECT_EQ(created->snapshot.date_modified, 1000u);
  EXPECT_EQ(created->snapshot.date_created, 5u);
  stop();
  // Expected as a single write holding three entries.
  EXPECT_EQ(write_sizes(), std::vector{3});
  EXPECT_EQ(stored<Asset>(kA1), created->asset);
  EXPECT_EQ(stored<Snapshot>(kR1), created->snapshot);
  EXPECT_EQ(stored<Reference>(kR1), created->reference);
}

TEST_F(DbActorTest, FindAssetChoices) {
  const Uuid kR0 = uuid("b0000000-0000-4000-8000-000000000000");  // has no snapshot yet
  const Uuid kOther = uuid("a3000000-0000-4000-8000-000000000000");
  // kA2 and kA1 are two spellings of the same path. kOther differs only in the case of one name.
  // kR2 and kR3 tie at 6000. kR0 has a reference but no snapshot, and kT belongs to a
  // transformation.
  store(asset(kA2, "/show//Media/a.mp4/"), asset(kA1, "/show/Media/./a.mp4"),
        asset(kOther, "/show/media/a.mp4"), Reference{.key = kR0, .asset_uuid = kA1},
        Reference{.key = kR1, .asset_uuid = kA1}, Reference{.key = kR3, .asset_uuid = kA1},
        Reference{.key = kR2, .asset_uuid = kA1},
        Reference{.key = kT, .asset_uuid = kA1, .transformation_uuid = kT}, snapshot(kR1, 5000),
        snapshot(kR2, 6000), snapshot(kR3, 6000), snapshot(kT, 1));

  // The first asset by UUID text, its newest snapshot, ties to the last reference key.
  const auto found = ask(FindAsset{.url = "/show/Media/a.mp4"});
  ASSERT_TRUE(found.has_value() && found->has_value()) << error_text(found);
  EXPECT_EQ((*found)->asset.key, kA1);
  EXPECT_EQ((*found)->asset.date_last_accessed, 1000u);
  // kR3 wins the tie over kR2 because its key is later as text. kT's snapshot is passed over
  // because a lookup without a transformation ignores it.
  EXPECT_EQ((*found)->snapshot->key, kR3);
  // Both assets of the path were refreshed; the one differing in case was not.
  EXPECT_EQ(stored<Asset>(kA2).date_last_accessed, 1000u);
  EXPECT_EQ(stored<Asset>(kOther).date_last_accessed, 10u);
  // The reference without a snapshot gained a Scheduled one.
  const Snapshot created = stored<Snapshot>(kR0);
  EXPECT_EQ(created.state, SnapshotState::Scheduled);
  EXPECT_EQ(created.date_created, 1000u);
  EXPECT_EQ(stored<Snapshot>(kR1).date_last_accessed, 1000u);

  // The path differs from the stored ones in case, so no asset matches.
  EXPECT_FALSE(ask(FindAsset{.url = "/show/Media/A.mp4"})->has_value());
  const auto with_transformation = ask(FindAsset{.url = "/show/Media/a.mp4", .transformation = kT});
  // With the transformation given, kT's snapshot is chosen even though its date_modified is only
  // 1.
  EXPECT_EQ((*with_transformation)->snapshot->key, kT);
  // The first asset has no reference with this transformation: nothing, even
  // though the second asset of the path has one.
  const Uuid kT2 = uuid("c2000000-0000-4000-8000-000000000000");
  stop();
  store(Reference{.key = uuid("b5000000-0000-4000-8000-000000000000"),
                  .asset_uuid = kA2,
                  .transformation_uuid = kT2});
  // The asset is chosen first, as kA1, and only then is the transformation looked up among its
  // references. kA2's new reference is never reached.
  EXPECT_FALSE(ask(FindAsset{.url = "/show/Media/a.mp4", .transformation = kT2})->has_value());
}

TEST_F(DbActorTest, DuplicateReferenceFailures) {
  // kR1 has a reference but no snapshot. kR2 has both, but its asset kA2 was never stored.
  store(asset(kA1, "/a.mp4"), Reference{.key = kR1, .asset_uuid = kA1},
        Reference{.key = kR2, .asset_uuid = kA2}, snapshot(kR2, 7));
  stop();
  const auto before = dump();
  // kR3 has no reference at all. Like the next failure, this one must leave the store exactly as
  // it was, as the dump comparison checks.
  EXPECT_EQ(error_text(ask(DuplicateReference{.source = kR3, .dest = kT})),
            "Source reference missing");
  EXPECT_EQ(error_text(ask(DuplicateReference{.source = kR1, .dest = kT})),
            "Source snapshot missing");
  stop();
  EXPECT_EQ(dump(), before);

  // The asset of kR2 is gone: the two new records stay stored all the same.
  EXPECT_EQ(error_text(ask(DuplicateReference{.source = kR2, .dest = kT})),
            "Asset missing: a2000000-0000-4000-8000-000000000000");
  EXPECT_EQ(stored<Reference>(kT), (Reference{.key = kT, .asset_uuid = kA2}));
  EXPECT_EQ(stored<Snapshot>(kT).date_created, 1000u);
}

// A duplicate keeps the reference's asset and transformation and the snapshot's state, url and
// num_tries. Only the key and the three snapshot dates change, all to the clock value, and the
// source stays as stored.
TEST_F(DbActorTest, DuplicateReferenceCopiesUnderTheNewKey) {
  Snapshot finished = snapshot(kR1, 7, SnapshotState::Finished);
  finished.url = "/t/a.jpg";
  finished.num_tries = 2;
  store(asset(kA1, "/a.mp4"), Reference{.key = kR1, .asset_uuid = kA1, .transformation_uuid = kT},
        finished);
  const auto copy = ask(DuplicateReference{.source = kR1, .dest = kR2});
  ASSERT_TRUE(copy.has_value()) << error_text(copy);
  EXPECT_EQ(copy->reference, (Reference{.key = kR2, .asset_uuid = kA1, .transformation_uuid = kT}));
  EXPECT_EQ(copy->asset, asset(kA1, "/a.mp4"));
  Snapshot expected = finished;
  expected.key = kR2;
  expected.date_created = expected.date_modified = expected.date_last_accessed = 1000;
  EXPECT_EQ(copy->snapshot, expected);
  EXPECT_EQ(stored<Snapshot>(kR2), expected);
  EXPECT_EQ(stored<Snapshot>(kR1), finished);

  // Onto itself: the source snapshot is rewritten with fresh dates.
  clock_seconds = 3000;
  // With source and destination equal, the source snapshot itself gets the new dates, 3000.
  ASSERT_TRUE(ask(DuplicateReference{.source = kR1, .dest = kR1}).has_value());
  EXPECT_EQ(stored<Snapshot>(kR1).date_created, 3000u);
}

TEST_F(DbActorTest, FailedRenderMarksEverySnapshotInOneBatch) {
  Snapshot finished = snapshot(kR2, 7, SnapshotState::Finished);
  finished.url = "/t/old.jpg";
  finished.num_tries = 1;
  Snapshot saturated = snapshot(kR3, 7, SnapshotState::Failed);
  saturated.num_tries = 255;
  // The three references without a transformation are kR1 (no snapshot), kR2 (Finished, one try)
  // and kR3 (Failed at 255 tries). kT belongs to a transformation and is left out.
  store(asset(kA1, "/a.mp4"), Reference{.key = kR1, .asset_uuid = kA1},
        Reference{.key = kR2, .asset_uuid = kA1}, Reference{.key = kR3, .asset_uuid = kA1},
        Reference{.key = kT, .asset_uuid = kA1, .transformation_uuid = kT}, finished, saturated);
  stop();
  const auto before = dump();
  // A save without a url reports a failed render. The changed url on the asset must not reach the
  // stored asset.
  const auto marked = ask(SaveGenerationResult{.asset = asset(kA1, "/changed.mp4")});
  ASSERT_TRUE(marked.has_value()) << error_text(marked);
  ASSERT_EQ(marked->size(), 3u);
  for (const Snapshot& s : *marked) EXPECT_EQ(s.state, SnapshotState::Failed);
  EXPECT_EQ((*marked)[0].key, kR1);  // created Scheduled in the same request, then marked
  EXPECT_EQ((*marked)[0].num_tries, 1);
  // kR2 goes from 1 to 2 tries, becomes Failed and keeps its old url.
  EXPECT_EQ((*marked)[1].num_tries, 2);
  EXPECT_EQ((*marked)[1].url, "/t/old.jpg");
  // At 255 the count stays at 255.
  EXPECT_EQ((*marked)[2].num_tries, 255);
  stop();
  // Three refreshes (one of them creating kR1's snapshot), then one batch.
  EXPECT_EQ(write_sizes(), (std::vector{1, 1, 1, 3}));
  const auto after = dump();
  EXPECT_EQ(after.at(store_key<Asset>(kA1)), before.at(store_key<Asset>(kA1)));
  // The transformation's reference gets no snapshot, not even a scheduled one.
  EXPECT_FALSE(after.contains(store_key<Snapshot>(kT)));
  EXPECT_EQ(stored<Snapshot>(kR2), (*marked)[1]);
}

TEST_F(DbActorTest, SuccessfulRenderWritesTheAssetOnlyWhenItDiffers) {
  Snapshot failed = snapshot(kR2, 7, SnapshotState::Failed);
  failed.num_tries = 2;
  store(asset(kA1, "/a.mp4"), Reference{.key = kR1, .asset_uuid = kA1, .transformation_uuid = kT},
        Reference{.key = kR2, .asset_uuid = kA1, .transformation_uuid = kT},
        snapshot(kR1, 7, SnapshotState::Finished), failed);

  // Equal in every field (the path written differently): only the snapshots.
  auto done = ask(SaveGenerationResult{
      .asset = asset(kA1, "/a.mp4/"), .url = "/t/a.jpg", .transformation = kT});
  ASSERT_TRUE(done.has_value()) << error_text(done);
  ASSERT_EQ(done->size(), 2u);
  for (const Snapshot& s : *done) {
    EXPECT_EQ(s.state, SnapshotState::Finished);
    EXPECT_EQ(s.url, "/t/a.jpg");
    EXPECT_EQ(s.date_modified, 1000u);
  }
  // Success sets state and url but keeps kR2's try count of 2.
  EXPECT_EQ((*done)[1].num_tries, 2);
  stop();
  EXPECT_EQ(write_sizes(), (std::vector{1, 1, 2}));
  EXPECT_EQ(stored<Asset>(kA1).date_modified, 10u);

  // Differing only in date_last_accessed: the asset too, with a new date_modified.
  clock_seconds = 2000;
  // This asset differs from the stored one in date_last_accessed and width. It is stored as given,
  // apart from date_modified, which is stamped with the clock, 2000, and it joins the snapshots in
  // a batch of three.
  Asset rendered = asset(kA1, "/a.mp4");
  rendered.date_last_accessed = 11;
  rendered.width = 640;
  done = ask(SaveGenerationResult{.asset = rendered, .url = "/t/b.jpg", .transformation = kT});
  ASSERT_TRUE(done.has_value());
  rendered.date_modified = 2000;
  stop();
  EXPECT_EQ(write_sizes(), (std::vector{1, 1, 3}));
  EXPECT_EQ(stored<Asset>(kA1), rendered);
  EXPECT_EQ(stored<Snapshot>(kR2).url, "/t/b.jpg");
}

TEST_F(DbActorTest, RenderOfAnAssetWithoutReferences) {
  // A failed render of an asset that has no stored record and no references answers with an empty
  // list and writes nothing.
  auto failed = ask(SaveGenerationResult{.asset = asset(kA1, "/a.mp4")});
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->empty());
  stop();
  EXPECT_TRUE(dump().empty());

  // Nothing stored under the key: the asset is written, and nothing else.
  auto done = ask(SaveGenerationResult{.asset = asset(kA1, "/a.mp4"), .url = "/t/a.jpg"});
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->empty());
  stop();
  const auto entries = dump();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(stored<Asset>(kA1).date_modified, 1000u);
}

TEST_F(DbActorTest, InterruptedRendersAreTheAssetsWhoseDefaultRenderIsUndone) {
  using S = SnapshotState;
  struct Case {
    const char* what;
    // Per case, due says whether the asset must be returned. From the table: Failed at 3 tries is
    // due, at 4 it is not, and across several snapshots the largest count decides.
    std::vector<std::pair<S, std::uint8_t>> snapshots;  // one reference each
    bool due;
    bool transformed = false;
    bool asset_stored = true;
    bool reference_without_snapshot = false;
  };
  const std::vector<Case> cases = {
      {"never rendered", {{S::Scheduled, 0}}, true},
      {"failed, its last try left", {{S::Failed, 3}}, true},
      {"failed, no try left", {{S::Failed, 4}}, false},
      {"rendered", {{S::Finished, 1}}, false},
      {"largest count decides", {{S::Failed, 2}, {S::Failed, 4}}, false},
      {"one reference still scheduled", {{S::Finished, 0}, {S::Scheduled, 0}}, true},
      {"another transformation", {{S::Scheduled, 0}}, false, true},
      {"asset record gone", {{S::Scheduled, 0}}, false, false, false},
      {"a reference without snapshot", {{S::Failed, 1}}, true, false, true, true},
  };
  // The index becomes seven hex digits after the kind letter. For example, key('b', 3 * 16 + 1)
  // gives b0000031-0000-4000-8000-000000000000.
  const auto key = [](char kind, std::size_t i) {
    return uuid(fmt::format("{}{:07x}-0000-4000-8000-000000000000", kind, i));
  };
  {
    auto gateway = Gateway::open(store_);
    ASSERT_TRUE(gateway.has_value());
    WriteBatch batch;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (c.asset_stored) {
        ASSERT_TRUE(Gateway::put_in_batch(batch, asset(key('a', i), "/f.mp4")).has_value());
      }
      std::size_t references = c.snapshots.size() + (c.reference_without_snapshot ? 1 : 0);
      for (std::size_t j = 0; j < references; ++j) {
        // i * 16 + j keeps each case's reference keys distinct, since no case has 16 references.
        const Uuid reference = key('b', i * 16 + j);
        ASSERT_TRUE(Gateway::put_in_batch(
                        batch, Reference{.key = reference,
                                         .asset_uuid = key('a', i),
                                         .transformation_uuid = c.transformed ? kT : Uuid::nil()})
                        .has_value());
        // The extra reference, with index equal to the snapshot count, is left without a snapshot.
        if (j == c.snapshots.size()) continue;
        Snapshot s = snapshot(reference, 7, c.snapshots[j].first);
        s.num_tries = c.snapshots[j].second;
        ASSERT_TRUE(Gateway::put_in_batch(batch, s).has_value());
      }
    }
    ASSERT_TRUE(gateway->commit(batch).has_value());
  }
  // A snapshot that does not read is passed over and holds up no other one of its asset.
  put_raw(store_key<Snapshot>(key('b', 3 * 16 + 1)), "{not json");
  put_raw(store_key<Reference>(key('b', 3 * 16 + 1)),
          *models::to_json(Reference{.key = key('b', 3 * 16 + 1), .asset_uuid = key('a', 0)}));
  const auto before = dump();

  const auto found = ask(FindInterruptedRenders{});
  ASSERT_TRUE(found.has_value()) << error_text(found);
  std::vector<std::string> due;
  for (const Asset& a : *found) {
    // Assets come back as stored, with no access date refreshed.
    EXPECT_EQ(a, asset(a.key, "/f.mp4"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (key('a', i) == a.key) due.push_back(cases[i].what);
    }
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.due) expected.push_back(c.what);
  }
  // The expected list follows case order, which is also the text order of the a-keys, so the
  // answer must list due assets in that order.
  EXPECT_EQ(due, expected);
  stop();
  EXPECT_EQ(dump(), before);  // nothing written, not even an access date
}

TEST_F(DbActorTest, ClockBeforeTheEpochFailsAndWritesNothing) {
  store(asset(kA1, "/a.mp4"), Reference{.key = kR1, .asset_uuid = kA1}, snapshot(kR1, 7));
  stop();
  const auto before = dump();
  // A clock before the epoch makes every message that stamps a date fail with the same text, and
  // none of them may write.
  clock_seconds = -5;
  const std::string text = "Time went backwards";
  EXPECT_EQ(error_text(ask(LoadAll{})), text);
  EXPECT_EQ(error_text(ask(FindAsset{.url = "/a.mp4"})), text);
  EXPECT_EQ(error_text(ask(CreateMediaReference{.asset = asset(kA2, "/b.mp4"),
                                                .snapshot = snapshot(kR2, 1),
                                                .reference = {.key = kR2, .asset_uuid = kA2}})),
            text);
  EXPECT_EQ(error_text(ask(DuplicateReference{.source = kR1, .dest = kR2})), text);
  EXPECT_EQ(error_text(ask(SaveGenerationResult{.asset = asset(kA1, "/a.mp4")})), text);
  // GetReference stamps nothing, so it is expected to answer without the clock error.
  EXPECT_EQ(error_text(ask(GetReference{.uuid = kR1})), "no error");
  stop();
  EXPECT_EQ(dump(), before);
}

TEST_F(DbActorTest, StartFailsOnAStoreThatDoesNotOpen) {
  // While this gateway holds the store open, the actor's own open must fail, with an error text
  // that mentions LOCK.
  auto holder = Gateway::open(store_);
  ASSERT_TRUE(holder.has_value());
  const auto started = DbActor::start(store_);
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().text().find("LOCK"), std::string::npos);
}

}  // namespace
}  // namespace qx::ostrel::db
