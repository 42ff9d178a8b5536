// The database actor, with its index, against the plain scanning model of
// scanning_model.h: long random sequences of the actor's messages run on two
// stores side by side, every answer and the final contents compared. An index
// out of step with the store shows as a different answer or a different write.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <cmath>
#include <random>

#include "db/actor.h"
#include "db/models/json_writer.h"
#include "platform/paths.h"
#include "scanning_model.h"
#include "store_fixture.h"

namespace qx::ostrel::db {
namespace {

std::atomic<std::int64_t> clock_seconds{1000};

std::chrono::system_clock::time_point test_clock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(clock_seconds.load()));
}

// Answers as text, so that a difference reads in the failure message.
std::string text(const Asset& r) {
  return models::to_json(r).value_or("<unencodable asset>");
}
std::string text(const Snapshot& r) {
  return models::to_json(r).value_or("<unencodable>");
}
std::string text(const Reference& r) {
  return *models::to_json(r);
}
std::string text(const FoundAsset& r) {
  return text(r.asset) + " " + (r.snapshot ? text(*r.snapshot) : "no snapshot");
}
std::string text(const ReferenceRecords& r) {
  return text(r.asset) + " " + text(r.snapshot) + " " + text(r.reference);
}
template <typename T>
std::string text(const std::vector<T>& records) {
  std::string out = "[";
  for (const T& record : records) out += text(record) + " ";
  return out + "]";
}
std::string text(const StoredRecords& r) {
  return text(r.references) + text(r.assets) + text(r.snapshots);
}
template <typename T>
std::string text(const std::optional<T>& value) {
  return value ? text(*value) : "none";
}
template <typename T>
std::string text(const std::expected<T, DbError>& answer) {
  return answer ? text(*answer) : "error " + answer.error().diagnostic();
}

// A path in eight forms: 0 to 3 are equal under path equality of media files,
// 4 (a name's case) and 5 (relative) differ from them, 6 and 7 (relative after
// a leading ".") are equal to each other only.
std::string path_form(const std::string& base, int form) {
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = base;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  switch (form) {
    case 0:
      return base;
    case 1:
      return replaced("/Media/", "//Media/");
    case 2:
      return replaced("/Media/", "/Media/./");
    case 3:
      return base + "/";
    case 4:
      return replaced("Media", "media");
    case 5:
      return base.substr(1);
    case 6:
      return "." + base;
    default:
      return "./" + replaced("/Media/", "//Media//").substr(1);
  }
}

class DifferentialTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    clock_seconds = 1000;
    models::set_clock_for_testing(&test_clock);
    model_store_ = root_ / "Model";
  }
  void TearDown() override {
    db_.reset();
    model_.reset();
    models::set_clock_for_testing(nullptr);
    StoreTest::TearDown();
  }

  void open() {
    if (!db_) {
      auto started = DbActor::start(store_);
      ASSERT_TRUE(started.has_value());
      db_.emplace(std::move(*started));
    }
    if (!model_) {
      auto gateway = Gateway::open(model_store_);
      ASSERT_TRUE(gateway.has_value());
      model_.emplace(std::move(*gateway));
    }
  }
  void close() {
    db_.reset();
    model_.reset();
  }

  template <typename M>
  typename M::Reply ask_actor(M message) {
    return ask(*db_, std::move(message));
  }

  // Sends `message` to both; false (with a failure) when the answers differ.
  template <typename M>
  bool both(const M& message, typename M::Reply* model_answer = nullptr) {
    const auto from_actor = ask_actor(message);
    auto from_model = model_->handle(message);
    if (text(from_actor) != text(from_model)) {
      ADD_FAILURE() << "seed " << seed_ << ", step " << step_ << ", " << what_
                    << "\n actor: " << text(from_actor) << "\n model: " << text(from_model);
      return false;
    }
    if (model_answer) *model_answer = std::move(from_model);
    return true;
  }

  // Writes the same raw entry into both stores, as another program might.
  void inject(const std::string& key, const std::string& value) {
    close();
    put_raw(store_, key, value);
    put_raw(model_store_, key, value);
    open();
  }

  void run(std::uint64_t seed, int steps, bool faults);

  std::filesystem::path model_store_;
  std::optional<actor::SyncAddr<DbActor>> db_;
  std::optional<ScanningModel> model_;
  std::uint64_t seed_ = 0;
  int step_ = 0;
  std::string what_;
};

void DifferentialTest::run(std::uint64_t seed, int steps, bool faults) {
  seed_ = seed;
  std::mt19937_64 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto chance = [&](int percent) { return pick(100) < percent; };
  const auto make_uuid = [&] {
    Uuid::Bytes bytes;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return Uuid(bytes);
  };
  std::vector<Uuid> asset_keys(8), reference_keys(12);
  for (Uuid& key : asset_keys) key = make_uuid();
  for (Uuid& key : reference_keys) key = make_uuid();
  const Uuid transformation = make_uuid();
  const std::string bases[] = {"/show/Media/clip-1.mp4", "/show/Media/clip-2.mov",
                               "/show/Media/sub/clip-3.mp4"};
  const auto any_path = [&] { return path_form(bases[pick(3)], pick(8)); };
  const auto any_asset_key = [&] { return asset_keys[pick(8)]; };
  const auto any_reference_key = [&] { return reference_keys[pick(12)]; };
  const auto any_transformation = [&]() -> std::optional<Uuid> {
    const int which = pick(3);
    if (which == 0) return std::nullopt;
    return which == 1 ? Uuid::nil() : transformation;
  };
  const auto new_asset = [&](const Uuid& key, std::string url) {
    Asset asset{.key = key, .url = std::move(url)};
    asset.date_created = asset.date_modified = asset.date_last_accessed =
        static_cast<std::uint64_t>(clock_seconds.load());
    return asset;
  };

  const auto inject_fault = [&] {
    const Asset foreign = new_asset(any_asset_key(), any_path());
    std::string upper = make_uuid().to_string();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    switch (pick(5)) {
      case 0:  // an asset under a key that is not its own
        return inject(store_key<Asset>(make_uuid()), *models::to_json(foreign));
      case 1:  // under a key that a scan takes for an asset's
        return inject(std::string(Asset::kTypePath) + ":" + upper, *models::to_json(foreign));
      case 2:  // a reference that does not read, until a write replaces it
        return inject(store_key<Reference>(any_reference_key()), "{}");
      case 3:  // a reference under a key that only starts like one
        return inject(
            std::string(Reference::kTypePath) + "X",
            *models::to_json(Reference{.key = any_reference_key(), .asset_uuid = any_asset_key()}));
      default:  // fails every scan from now on
        if (chance(30)) inject("\xff\xfe", "x");
    }
  };

  if (faults) inject_fault();
  open();
  for (step_ = 0; step_ < steps; ++step_) {
    if (step_ % 200 == 100) {
      // The actor reopens the store and builds its index anew; a fault
      // written meanwhile by another program comes with it.
      db_.reset();
      if (faults && chance(50)) inject_fault();
      open();
    }
    clock_seconds += chance(50) ? 0 : chance(80) ? 1 : 7;
    const int op = pick(100);
    bool same = true;
    if (op < 25) {
      // An add as the workspace makes it: a lookup, then the three records.
      FindAsset find{.url = any_path(), .transformation = any_transformation()};
      what_ = "add of " + find.url.string();
      FindAsset::Reply found;
      if (!both(find, &found)) return;
      CreateMediaReference create;
      create.reference = {.key = any_reference_key(),
                          .transformation_uuid = find.transformation.value_or(Uuid::nil())};
      if (found && *found) {
        create.asset = (*found)->asset;
        create.snapshot = *(*found)->snapshot;
        create.snapshot.key = create.reference.key;
      } else {
        create.asset = new_asset(any_asset_key(), find.url);
        create.snapshot = Snapshot{.key = create.reference.key};
      }
      create.reference.asset_uuid = create.asset.key;
      same = both(create);
    } else if (op < 35) {
      // Records that need not fit together: an asset key moved to another
      // path, a reference moved to another asset, a dangling reference.
      CreateMediaReference create{
          .asset = new_asset(any_asset_key(), any_path()),
          .reference = {.key = any_reference_key(),
                        .asset_uuid = any_asset_key(),
                        .transformation_uuid = chance(70) ? Uuid::nil() : transformation}};
      create.snapshot.key = create.reference.key;
      what_ = "create of " + create.asset.url.string();
      same = both(create);
    } else if (op < 50) {
      FindAsset find{.url = any_path(), .transformation = any_transformation()};
      what_ = "find of " + find.url.string();
      same = both(find);
    } else if (op < 60) {
      what_ = "duplicate";
      same = both(DuplicateReference{.source = any_reference_key(), .dest = any_reference_key()});
    } else if (op < 78) {
      SaveGenerationResult save{.asset = {}, .transformation = any_transformation()};
      auto stored = model_->gateway().get<Asset>(any_asset_key());
      save.asset = stored && *stored ? **stored : new_asset(any_asset_key(), any_path());
      if (chance(30)) save.asset.url = any_path();
      if (chance(20)) save.asset.width = static_cast<std::uint32_t>(pick(3));
      if (chance(10)) save.asset.fps = std::nanf("");
      if (chance(60)) save.url = "/show/Thumbnails/" + std::to_string(step_) + ".jpg";
      what_ = "save of " + save.asset.url.string();
      same = both(save);
    } else if (op < 85) {
      what_ = "load all";
      same = both(LoadAll{});
    } else {
      what_ = "get reference";
      same = both(GetReference{.uuid = any_reference_key()});
    }
    if (!same || HasFailure()) return;
  }
  close();
  EXPECT_EQ(dump(store_), dump(model_store_)) << "seed " << seed;
}

TEST_F(DifferentialTest, CleanStores) {
  for (std::uint64_t seed = 1; seed <= 3 && !HasFailure(); ++seed) {
    run(seed, 600, false);
    TearDown();
    SetUp();
  }
}

TEST_F(DifferentialTest, StoresWithForeignAndDamagedEntries) {
  for (std::uint64_t seed = 101; seed <= 102 && !HasFailure(); ++seed) {
    run(seed, 600, true);
    TearDown();
    SetUp();
  }
}

// The index hashes this normal form: equal paths must give equal forms, and
// unequal ones different forms.
TEST(PathKey, AgreesWithPathEquality) {
  const std::string paths[] = {"/a/b", "//a//b/", "/a/./b", "a/b",  "./a/b", ".//a/b",
                               "/a/B", "/",       "",       ".",    "./",    "/.",
                               "a",    "/a",      "../a",   "a/..", "./.a",  ".a"};
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      EXPECT_EQ(platform::same_path(a, b), platform::path_key(a) == platform::path_key(b))
          << '"' << a << "\" and \"" << b << '"';
    }
  }
}

}  // namespace
}  // namespace qx::ostrel::db
