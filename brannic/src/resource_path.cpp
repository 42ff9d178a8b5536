#include "resource_path.h"

#include "platform/self_exe.h"

namespace qx::worker {

std::expected<std::filesystem::path, std::error_code> resource_path() {
  auto executable = platform::executable_path();
  if (!executable) return std::unexpected(executable.error());
  // ".." cancels the executable's file name. Linux resolves ".." only after
  // a folder, so the path is normalised before it is resolved.
  const auto beside = (*executable / ".." / "GLSL").lexically_normal();
  std::error_code ec;
  auto canonical = std::filesystem::canonical(beside, ec);
  if (ec) return std::unexpected(ec);
  return canonical;
}

}  // namespace qx::worker
