// Path rules of the platform: when two media file paths name the same file
// for the media library, and the simplified form of a path.
#pragma once

#include <filesystem>
#include <string>

namespace qx::platform {

// Component-wise equality: repeated "/", a trailing "/" and "." parts other
// than a leading one do not matter; names compare byte for byte, so their case
// does. ".." parts are names like any other (nothing is resolved).
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A normal form for hashing under that equality: same_path(a, b) holds
// exactly when path_key(a) == path_key(b). Not a path to open: "/" and the
// names, "./" and the names, or the names alone, joined by "/".
[[nodiscard]] std::string path_key(const std::filesystem::path& path);

// The ordinary form of a path in the platform's extended-length form. Linux has
// no such form: the path is returned unchanged.
[[nodiscard]] std::filesystem::path simplify_path(const std::filesystem::path& path);

}  // namespace qx::platform
