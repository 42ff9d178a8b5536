// A show directory in a temporary folder, the stand-in worker registered as
// the service's worker, and a recorder of the states a workspace pushes.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actor/actor.h"
#include "db/gateway.h"
#include "generator/actor.h"
#include "support.h"
#include "workspace/factory.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {

using Statuses = std::shared_ptr<std::vector<qx::data::MediaReferenceStatus>>;

// Stands for a connection: keeps every state it is handed.
struct Recorder {
  Statuses seen;
  void handle(qx::data::MediaReferenceStatus status, actor::Context<Recorder>&) {
    seen->push_back(std::move(status));
  }
};

// "ready <url>", "error <code>" or "pending", for comparing pushes.
// `text` without its colour escapes.
inline std::string plain(std::string text) {
  for (auto at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at)) {
    text.erase(at, text.find('m', at) + 1 - at);
  }
  return text;
}

// How often `text` occurs in `log`.
inline std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t found = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

inline std::string state_of(const qx::data::MediaReferenceStatus& status) {
  if (status.has_ready()) return "ready " + status.ready().thumbnail().url();
  if (status.has_error()) return "error " + std::to_string(status.error().code());
  return "pending";
}

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    show_ = dir_.path() / "show";
    std::filesystem::create_directories(show_ / "Media" / "Assets");
    auto generator =
        generator::start_generator(io_.get_executor(), dir_.add_worker("worker").string());
    ASSERT_TRUE(generator.has_value());
  }

  // Runs `work` on the test's context until it completes.
  template <class T>
  T run(actor::awaitable<T> work) {
    return test::run(io_, std::move(work));
  }

  // Runs the context until `done` holds (or 20 s pass), then settles.
  void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    settle();
  }
  // Runs the context for a while, so that anything wrongly sent after what a
  // test waited for shows up too.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
    io_.restart();
    io_.run_for(time);
  }

  actor::Addr<Workspace> open(const WorkspaceOptions& options = {}) {
    auto started = start_workspace(io_.get_executor(), std::filesystem::canonical(show_), options);
    EXPECT_TRUE(started.has_value()) << started.error().text();
    return *started;
  }

  // A recorder subscribed to `workspace`; its pushes land in `seen`.
  actor::Addr<Recorder> subscribe(const actor::Addr<Workspace>& workspace, Statuses seen) {
    auto recorder = actor::start(io_.get_executor(), Recorder{std::move(seen)});
    Subscription subscribe{Subscription::Action::Subscribe,
                           recorder.recipient<qx::data::MediaReferenceStatus>()};
    EXPECT_TRUE(run(workspace.send(std::move(subscribe))).has_value());
    return recorder;
  }

  MediaReferenceRequest::Reply add(const actor::Addr<Workspace>& workspace, const std::string& uuid,
                                   const std::string& url) {
    MediaReferenceRequest request{AddReference{*db::models::Uuid::parse(uuid), url}};
    auto sent = run(workspace.send(std::move(request)));
    EXPECT_TRUE(sent.has_value());
    return *sent;
  }

  std::vector<qx::data::MediaReferenceStatus> list(const actor::Addr<Workspace>& workspace) {
    auto sent = run(workspace.send(ListMediaReferences{}));
    EXPECT_TRUE(sent.has_value() && sent->has_value());
    return **sent;
  }

  // The service's stop: the context ends with everything on it (the store
  // closes), and a fresh one takes its place.
  void restart_context() {
    io_.~io_context();
    new (&io_) boost::asio::io_context();
  }

  // The snapshot of `uuid` as stored; the store must be closed.
  std::optional<db::models::Snapshot> stored_snapshot(const char* uuid) const {
    auto store = db::Gateway::open(std::filesystem::canonical(show_) / "Media" / "Database");
    EXPECT_TRUE(store.has_value());
    if (!store) return std::nullopt;
    auto snapshot = store->get<db::models::Snapshot>(*db::models::Uuid::parse(uuid));
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? *snapshot : std::nullopt;
  }

  std::filesystem::path thumbnails() const {
    return std::filesystem::canonical(show_) / "Thumbnails";
  }

  // An input the stand-in renders (as "ok") only once release() has been
  // called: its render holds the worker until then, however slow the test.
  std::string held(const std::string& name) {
    std::ofstream(hold_) << "hold";
    return "wait-while:" + hold_.string() + " " + name;
  }
  void release() { std::filesystem::remove(hold_); }

  test::WorkerDir dir_;
  std::filesystem::path show_;
  boost::asio::io_context io_;
  // Goes with dir_ at the latest, which lets a render still held go.
  std::filesystem::path hold_ = dir_.path() / "hold";
};

}  // namespace qx::ostrel::workspace
