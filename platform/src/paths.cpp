#include "platform/paths.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qx::platform {
namespace {

// Walks the components of a path: the root, then every name, skipping empty
// parts and "." parts except a leading one.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text) {
    if (text_.starts_with('/')) {
      root_ = true;
    } else if (text_ == "." || text_.starts_with("./")) {
      leading_dot_ = true;
      position_ = 1;
    }
  }

  [[nodiscard]] bool root() const { return root_; }
  [[nodiscard]] bool leading_dot() const { return leading_dot_; }

  // The next name, or false at the end.
  bool next(std::string_view& name) {
    while (position_ < text_.size()) {
      const std::size_t end = std::min(text_.find('/', position_), text_.size());
      name = text_.substr(position_, end - position_);
      position_ = end + 1;
      if (!name.empty() && name != ".") return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  bool root_ = false;
  bool leading_dot_ = false;
};

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  Components left(a.native());
  Components right(b.native());
  if (left.root() != right.root() || left.leading_dot() != right.leading_dot()) return false;
  std::string_view left_name, right_name;
  for (;;) {
    const bool left_more = left.next(left_name);
    const bool right_more = right.next(right_name);
    if (left_more != right_more) return false;
    if (!left_more) return true;
    if (left_name != right_name) return false;
  }
}

std::string path_key(const std::filesystem::path& path) {
  Components components(path.native());
  // A name never holds "/", so the joined names cannot be mistaken for other
  // names; the prefix tells the three kinds of start apart.
  std::string key = components.root() ? "/" : components.leading_dot() ? "./" : "";
  std::string_view name;
  bool first = true;
  while (components.next(name)) {
    if (!first) key += '/';
    key += name;
    first = false;
  }
  return key;
}

std::filesystem::path simplify_path(const std::filesystem::path& path) {
  return path;
}

}  // namespace qx::platform
