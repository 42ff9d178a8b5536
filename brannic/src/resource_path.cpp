#include "resource_path.h"

#include "platform/self_exe.h"
#include "platform/utf8.h"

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

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
    }
    if (length > 0 && i + length <= bytes.size() &&
        platform::is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xef\xbf\xbd";
      i += 1;
    }
  }
  return out;
}

}  // namespace qx::worker
