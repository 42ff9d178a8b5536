// The WorkspaceFactory: hands out the one Workspace of a show directory,
// creating it on first use. Every form of a directory's path leads to the
// same workspace, since the factory keys them by the canonical path.
// A registered service actor on the main thread; never stopped.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "actor/actor.h"
#include "workspace/error.h"
#include "workspace/workspace.h"

namespace qx::ostrel::workspace {

// The workspace of the show directory `path` (as the client sent it).
// Persistent: the factory keeps the workspace for the program's lifetime;
// otherwise it remembers it only weakly.
struct GetWorkspace {
  using Reply = std::expected<actor::Addr<Workspace>, WorkspaceError>;
  std::string path;
  bool persistent = true;
};

class WorkspaceFactory {
 public:
  // One synchronous step: canonicalising, creating the folders, opening the
  // store and setting up the folder watch all happen before the next
  // message, so two connections that start on one directory share its
  // workspace.
  GetWorkspace::Reply handle(GetWorkspace message, actor::Context<WorkspaceFactory>& ctx);

 private:
  std::map<std::filesystem::path, actor::Addr<Workspace>> workspaces_;
  std::map<std::filesystem::path, actor::WeakAddr<Workspace>> weak_workspaces_;
};

// Brings one new workspace of the canonical `path` to life on `executor`: its
// context first, so that the construction knows the workspace's address.
[[nodiscard]] std::expected<actor::Addr<Workspace>, WorkspaceError> start_workspace(
    const actor::Executor& executor, std::filesystem::path path,
    const WorkspaceOptions& options = {});

}  // namespace qx::ostrel::workspace
