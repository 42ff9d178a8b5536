/*
 * Starts workspaces and maps canonical show-directory paths to them. A persistent request keeps
 * the strong address; a non-persistent one keeps a weak address that is upgraded when the path is
 * asked for again. start_workspace makes the pending context first, builds the Workspace with it,
 * and starts the actor only after creation succeeds.
 */
#include "workspace/factory.h"

#include <system_error>

namespace qx::ostrel::workspace {

std::expected<actor::Addr<Workspace>, WorkspaceError> start_workspace(
    const actor::Executor& executor, std::filesystem::path path, const WorkspaceOptions& options) {
  actor::Pending<Workspace> pending(executor);
  auto workspace = Workspace::create(std::move(path), pending.context(), options);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return std::move(pending).start(std::move(*workspace));
}

GetWorkspace::Reply WorkspaceFactory::handle(GetWorkspace message,
                                             actor::Context<WorkspaceFactory>& ctx) {
  std::error_code error;
  // An empty path names nothing; canonical() would take it as the current
  // folder. A NUL byte would cut the path short at the system call.
  if (message.path.empty()) error = std::make_error_code(std::errc::no_such_file_or_directory);
  // Checked after the empty case; an empty string holds no NUL, so only one of the two can set the
  // error.
  if (message.path.find('\0') != std::string::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
  }
  // canonical() also fails when the path does not exist, leaving its error in error for the reply.
  auto canonical = error ? std::filesystem::path()
                         : std::filesystem::canonical(std::filesystem::path(message.path), error);
  if (error) return std::unexpected(WorkspaceError::bad_path(std::move(message.path), error));

  if (message.persistent) {
    if (auto it = workspaces_.find(canonical); it != workspaces_.end()) return it->second;
    auto started = start_workspace(ctx.executor(), canonical);
    // A failed start is not stored, so the next request for the path tries again.
    if (started) workspaces_.insert_or_assign(std::move(canonical), *started);
    return started;
  }
  if (auto it = weak_workspaces_.find(canonical); it != weak_workspaces_.end()) {
    // An entry whose workspace has ended fails to upgrade; a new workspace is started and
    // insert_or_assign replaces the stale entry.
    if (auto live = it->second.upgrade()) return std::move(*live);
  }
  auto started = start_workspace(ctx.executor(), canonical);
  if (started) weak_workspaces_.insert_or_assign(std::move(canonical), started->downgrade());
  return started;
}

}  // namespace qx::ostrel::workspace
