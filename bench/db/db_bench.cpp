// The costs of the store as the library grows, through the database actor on
// stores of 1,000, 10,000 and 100,000 media files (each with one reference and
// its finished snapshot): an add (FindAsset of a new path, then
// CreateMediaReference), the storing of a render result, a full listing
// (LoadAll), the search for renders to resume that opening a workspace makes
// before its first listing (FindInterruptedRenders, with none to resume), and
// the opening of the largest store until its first answer. Beside them, the
// listing of 10,000 media files on a disk that is full (a fake file system
// that refuses every append) after an add it refused, and the same with room.
// The stores are filled with direct batched writes, once per size, and shared
// by the benchmarks of that size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "db/actor.h"
#include "db/index.h"
#include "full_disk.h"

namespace qx::ostrel::db {
namespace {

using models::Asset;
using models::Reference;
using models::Snapshot;
using models::Uuid;

// A fresh store folder, removed with the object.
class TempStore {
 public:
  TempStore() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ostrel-db-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
  ~TempStore() { std::filesystem::remove_all(root_); }
  [[nodiscard]] std::filesystem::path path() const { return root_ / "Database"; }

 private:
  std::filesystem::path root_;
};

std::string media_path(int i) {
  return "/show/Media/Assets/clip-" + std::to_string(i) + ".mp4";
}

// A filled store and the assets it holds, in the order they were made.
struct FilledStore {
  TempStore folder;
  std::vector<Asset> assets;
};

// `count` media files, each with one reference and its finished snapshot,
// written in batches of a few thousand records.
void fill(FilledStore& filled, int count) {
  auto gateway = Gateway::open(filled.folder.path());
  if (!gateway) std::abort();
  constexpr int kPerBatch = 3000;
  WriteBatch batch;
  for (int i = 0; i < count; ++i) {
    Asset asset = *Asset::create(media_path(i));
    asset.width = 1920;
    asset.height = 1080;
    asset.fps = 25.0f;
    asset.codec_type = "h264";
    const Reference reference{.key = Uuid::random_v4(), .asset_uuid = asset.key};
    Snapshot snapshot{.key = reference.key,
                      .url = "/show/Thumbnails/" + asset.key.to_string() + ".jpg",
                      .state = models::SnapshotState::Finished};
    if (!Gateway::put_in_batch(batch, asset) || !Gateway::put_in_batch(batch, reference) ||
        !Gateway::put_in_batch(batch, snapshot)) {
      std::abort();
    }
    filled.assets.push_back(std::move(asset));
    if ((i + 1) % kPerBatch == 0 || i + 1 == count) {
      if (!gateway->commit(batch)) std::abort();
      batch = WriteBatch();
    }
  }
}

// Compacts the store, so that no compaction of the fill runs during the
// measures and reads meet a settled store, as after a day of use.
void settle(const std::filesystem::path& path) {
  rocksdb::Options options;
  options.compression = rocksdb::kNoCompression;
  rocksdb::DB* raw = nullptr;
  if (!rocksdb::DB::Open(options, path.string(), &raw).ok()) std::abort();
  std::unique_ptr<rocksdb::DB> db(raw);
  if (!db->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).ok()) std::abort();
  if (!db->Close().ok()) std::abort();
}

// The store of `count` media files, filled on first use.
FilledStore& store_of(int count) {
  static std::map<int, std::unique_ptr<FilledStore>> stores;
  auto& slot = stores[count];
  if (!slot) {
    slot = std::make_unique<FilledStore>();
    fill(*slot, count);
    settle(slot->folder.path());
  }
  return *slot;
}

template <typename M>
typename M::Reply ask(boost::asio::io_context& context, actor::SyncAddr<DbActor>& db, M message) {
  std::optional<actor::Result<M>> result;
  boost::asio::co_spawn(
      context, [&]() -> actor::awaitable<void> { result = co_await db.send(std::move(message)); },
      actor::TerminateOnException{"benchmark"});
  context.restart();
  context.run();
  if (!result || !*result || !**result) std::abort();
  return std::move(**result);
}

// The actor on the store of `count` files, ready: its first answer is in.
actor::SyncAddr<DbActor> ready_actor(boost::asio::io_context& context, int count) {
  auto db = DbActor::start(store_of(count).folder.path());
  if (!db) std::abort();
  (void)ask(context, *db, GetReference{});
  return std::move(*db);
}

// Seconds per operation, by benchmark and store size, for the summary.
std::map<std::pair<std::string, int>, double> seconds_per_op;
// The listings with room and on the full disk, beyond their mean time.
struct ListingFigures {
  double first_seconds = -1;
  double slowest_seconds = 0;
  int failed = 0;
  double reopens_per_listing = 0;
};
std::map<std::string, ListingFigures> listings;

void record(const benchmark::State& state, const std::string& name,
            std::chrono::steady_clock::time_point start) {
  if (state.iterations() == 0) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  seconds_per_op[{name, static_cast<int>(state.range(0))}] =
      seconds / static_cast<double>(state.iterations());
}

void BM_Add(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  boost::asio::io_context context(1);
  auto db = ready_actor(context, count);
  int next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string url = "/show/Media/Assets/new-" + std::to_string(next++) + ".mp4";
    auto found = ask(context, db, FindAsset{.url = url});
    benchmark::DoNotOptimize(found);
    Asset asset = *Asset::create(url);
    const Reference reference{.key = Uuid::random_v4(), .asset_uuid = asset.key};
    Snapshot snapshot{.key = reference.key};
    auto created = ask(
        context, db,
        CreateMediaReference{
            .asset = std::move(asset), .snapshot = std::move(snapshot), .reference = reference});
    benchmark::DoNotOptimize(created);
  }
  record(state, "add", start);
  state.SetItemsProcessed(state.iterations());
}

// A successful render of one stored asset after another, the asset as stored
// (so only its snapshot is written).
void BM_SaveResult(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  boost::asio::io_context context(1);
  auto db = ready_actor(context, count);
  const std::vector<Asset>& assets = store_of(count).assets;
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const Asset& asset = assets[(next++ * 7919) % assets.size()];
    auto saved =
        ask(context, db, SaveGenerationResult{.asset = asset, .url = "/show/Thumbnails/new.jpg"});
    benchmark::DoNotOptimize(saved);
  }
  record(state, "save_result", start);
}

void BM_LoadAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  boost::asio::io_context context(1);
  auto db = ready_actor(context, count);
  std::size_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto all = ask(context, db, LoadAll{});
    records = all->references.size() + all->assets.size() + all->snapshots.size();
    benchmark::DoNotOptimize(all);
  }
  record(state, "load_all", start);
  state.counters["records"] = static_cast<double>(records);
  state.counters["us_per_record"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_FindInterrupted(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  boost::asio::io_context context(1);
  auto db = ready_actor(context, count);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto found = ask(context, db, FindInterruptedRenders{});
    benchmark::DoNotOptimize(found);
  }
  record(state, "interrupted", start);
}

// Start of the actor until its first answer (the index is built by then),
// and the close of the store.
void BM_Open(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  (void)store_of(count);
  boost::asio::io_context context(1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto db = ready_actor(context, count);
    benchmark::DoNotOptimize(db);
  }
  record(state, "open", start);
}

// Listings with room (range(1) == 0) or on a full disk, through the actor's
// handler on a copy of the store. A listing first, as an earlier Start: its
// refreshes fill the write-ahead log that a reopening replays. On the full
// disk an add is then refused, and the listings follow at once, as the Start
// of another client would. They run for a few seconds, so that the store's
// paced attempts to reopen for writing fall among them.
void BM_LoadAllOnFullDisk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  TempStore copy;
  std::filesystem::copy(store_of(count).folder.path(), copy.path(),
                        std::filesystem::copy_options::recursive);
  auto disk = std::make_shared<FullDisk>();
  std::shared_ptr<rocksdb::Env> env(rocksdb::NewCompositeEnv(disk));
  auto gateway = Gateway::open(copy.path(), env);
  if (!gateway) std::abort();
  DbActor db(std::move(*gateway));
  if (!db.handle(LoadAll{})) std::abort();
  if (full) {
    disk->fill();
    Asset asset = *Asset::create("/show/Media/Assets/refused.mp4");
    const Reference reference{.key = Uuid::random_v4(), .asset_uuid = asset.key};
    if (db.handle(CreateMediaReference{.asset = std::move(asset),
                                       .snapshot = Snapshot{.key = reference.key},
                                       .reference = reference})) {
      std::abort();
    }
  }
  const int opens_before = disk->read_write_opens();
  ListingFigures figures;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto listing_start = std::chrono::steady_clock::now();
    auto all = db.handle(LoadAll{});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - listing_start).count();
    if (figures.first_seconds < 0) figures.first_seconds = seconds;
    figures.slowest_seconds = std::max(figures.slowest_seconds, seconds);
    if (!all) ++figures.failed;
    benchmark::DoNotOptimize(all);
  }
  const std::string name = full ? "full_disk" : "room";
  record(state, "load_all_" + name, start);
  if (state.iterations() > 0) {
    figures.reopens_per_listing =
        (disk->read_write_opens() - opens_before) / static_cast<double>(state.iterations());
  }
  state.counters["failed"] = figures.failed;
  state.counters["first_ms"] = figures.first_seconds * 1e3;
  state.counters["slowest_ms"] = figures.slowest_seconds * 1e3;
  state.counters["reopens_per_listing"] = figures.reopens_per_listing;
  listings[name] = figures;
}

// Fewer iterations at 100,000: a store that answers by scanning takes about a
// second per add there, and would keep a run busy for minutes.
#define QX_SIZES(bench, small_iterations, large_iterations) \
  BENCHMARK(bench)                                          \
      ->Arg(1000)                                           \
      ->Arg(10000)                                          \
      ->Unit(benchmark::kMillisecond)                       \
      ->UseRealTime()                                       \
      ->Iterations(small_iterations);                       \
  BENCHMARK(bench)                                          \
      ->Arg(100000)                                         \
      ->Unit(benchmark::kMillisecond)                       \
      ->UseRealTime()                                       \
      ->Iterations(large_iterations)

QX_SIZES(BM_Add, 100, 20);
QX_SIZES(BM_SaveResult, 100, 20);
QX_SIZES(BM_LoadAll, 10, 3);
QX_SIZES(BM_FindInterrupted, 10, 3);
BENCHMARK(BM_Open)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadAllOnFullDisk)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

// The heap the index takes for `count` media files, each with one reference,
// per media file: the live bytes before and after taking them in.
double index_bytes_per_asset(int count) {
  std::vector<Asset> assets;
  std::vector<Reference> references;
  for (int i = 0; i < count; ++i) {
    assets.push_back(Asset{.key = Uuid::random_v4(), .url = media_path(i)});
    references.push_back(Reference{.key = Uuid::random_v4(), .asset_uuid = assets.back().key});
  }
  const auto before = ::mallinfo2().uordblks;
  auto index = std::make_unique<RecordIndex>();
  for (int i = 0; i < count; ++i) {
    index->note(assets[i]);
    index->note(references[i]);
  }
  const auto after = ::mallinfo2().uordblks;
  return static_cast<double>(after - before) / count;
}

// On standard error, so that --benchmark_format=json stays valid JSON.
void print_summary() {
  for (const std::string name : {"add", "save_result", "load_all", "interrupted"}) {
    std::fprintf(stderr, "%-12s", name.c_str());
    for (const int size : {1000, 10000, 100000}) {
      const auto found = seconds_per_op.find({name, size});
      if (found != seconds_per_op.end()) {
        std::fprintf(stderr, "  %6d: %9.3f ms/op", size, found->second * 1e3);
      }
    }
    const auto small = seconds_per_op.find({name, 1000});
    const auto large = seconds_per_op.find({name, 100000});
    if (small != seconds_per_op.end() && large != seconds_per_op.end()) {
      std::fprintf(stderr, "  growth 1,000 -> 100,000: x%.1f", large->second / small->second);
    }
    std::fprintf(stderr, "\n");
  }
  if (const auto open = seconds_per_op.find({"open", 100000}); open != seconds_per_op.end()) {
    std::fprintf(stderr, "open of 100,000 references until the first answer: %.3f ms\n",
                 open->second * 1e3);
  }
  for (const std::string name : {"room", "full_disk"}) {
    const auto mean = seconds_per_op.find({"load_all_" + name, 10000});
    const auto figures = listings.find(name);
    if (mean == seconds_per_op.end() || figures == listings.end()) continue;
    std::fprintf(stderr,
                 "load_all of 10,000 (%s): first %.3f ms, mean %.3f ms, slowest %.3f ms, "
                 "%d failed, %.2f reopenings for writing per listing\n",
                 name == "room" ? "with room" : "disk full after a refused add",
                 figures->second.first_seconds * 1e3, mean->second * 1e3,
                 figures->second.slowest_seconds * 1e3, figures->second.failed,
                 figures->second.reopens_per_listing);
  }
  std::fprintf(stderr, "index memory per asset (with its reference), 100,000 assets: %.0f bytes\n",
               index_bytes_per_asset(100000));
}

}  // namespace
}  // namespace qx::ostrel::db

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qx::ostrel::db::print_summary();
  return 0;
}
