// The two costs of the store that grow with its size: an add (FindAsset, which
// scans every asset, then CreateMediaReference) and a listing (LoadAll, which
// scans everything and rewrites every asset and snapshot). Each is measured on
// stores of 1,000 and 10,000, and the growth between the two is printed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "db/actor.h"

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
  ~TempStore() { std::filesystem::remove_all(root_); }
  [[nodiscard]] std::filesystem::path path() const { return root_ / "Database"; }

 private:
  std::filesystem::path root_;
};

// `count` media files, each with one reference and its finished snapshot.
void fill(const std::filesystem::path& path, int count) {
  auto gateway = Gateway::open(path);
  if (!gateway) std::abort();
  WriteBatch batch;
  for (int i = 0; i < count; ++i) {
    Asset asset = *Asset::create("/show/Media/Assets/clip-" + std::to_string(i) + ".mp4");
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
  }
  if (!gateway->commit(batch)) std::abort();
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

// Seconds per operation, by benchmark and store size, for the growth summary.
std::map<std::pair<std::string, int>, double> seconds_per_op;

void record(const benchmark::State& state, const std::string& name, double seconds) {
  if (state.iterations() > 0) {
    seconds_per_op[{name, static_cast<int>(state.range(0))}] =
        seconds / static_cast<double>(state.iterations());
  }
}

void BM_Add(benchmark::State& state) {
  TempStore store;
  fill(store.path(), static_cast<int>(state.range(0)));
  auto db = DbActor::start(store.path());
  if (!db) std::abort();
  boost::asio::io_context context(1);
  int next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string url = "/show/Media/Assets/new-" + std::to_string(next++) + ".mp4";
    auto found = ask(context, *db, FindAsset{.url = url});
    benchmark::DoNotOptimize(found);
    Asset asset = *Asset::create(url);
    const Reference reference{.key = Uuid::random_v4(), .asset_uuid = asset.key};
    Snapshot snapshot{.key = reference.key};
    auto created = ask(
        context, *db,
        CreateMediaReference{
            .asset = std::move(asset), .snapshot = std::move(snapshot), .reference = reference});
    benchmark::DoNotOptimize(created);
  }
  record(state, "add",
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Add)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

void BM_LoadAll(benchmark::State& state) {
  TempStore store;
  fill(store.path(), static_cast<int>(state.range(0)));
  auto db = DbActor::start(store.path());
  if (!db) std::abort();
  boost::asio::io_context context(1);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto all = ask(context, *db, LoadAll{});
    benchmark::DoNotOptimize(all);
  }
  record(state, "load_all",
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_LoadAll)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

void print_growth() {
  for (const std::string name : {"add", "load_all"}) {
    const auto small = seconds_per_op.find({name, 1000});
    const auto large = seconds_per_op.find({name, 10000});
    if (small == seconds_per_op.end() || large == seconds_per_op.end()) continue;
    std::printf("%-8s 1,000: %8.3f ms/op   10,000: %8.3f ms/op   growth x%.1f\n", name.c_str(),
                small->second * 1e3, large->second * 1e3, large->second / small->second);
    if (name == "add") {
      std::printf("         adds per second: %.0f at 1,000, %.0f at 10,000\n", 1 / small->second,
                  1 / large->second);
    }
  }
}

}  // namespace
}  // namespace qx::ostrel::db

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  qx::ostrel::db::print_growth();
  return 0;
}
