/*
 * Renders a Request as one line of text in a nested struct-like form, such as Request { input:
 * "a", output: "b", transformation: None }. Writer opens a named block when it is constructed and
 * closes it in its destructor, so the scope of each rendering function decides where its closing
 * brace lands. Every helper appends to the one string passed down: Writer::entry returns that same
 * string, so a value written after it lands right behind "name: ". Optional sub-messages become
 * Some(...) or None, repeated ones become bracketed lists, and enumerations become their short
 * names.
 */
#include "media_common/render.h"

#include <fmt/format.h>

#include <string_view>

#include "messages/render_values.h"

namespace qx::messages {
namespace {

using detail::append_double;
using detail::append_float;
using detail::append_quoted;

// Writes "Name { a: 1, b: 2 }" entry by entry.
class Writer {
 public:
  Writer(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // Closing in the destructor ties the brace to scope; a copy would write it twice, which is why
  // the copy members are deleted.
  ~Writer() { out_ += " }"; }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::string& entry(std::string_view name) {
    // Only entries after the first get a separator, so two entries read "a: 1, b: 2".
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void text(std::string& out, const std::string& value) {
  append_quoted(out, value);
}
void number(std::string& out, std::int64_t value) {
  out += fmt::format("{}", value);
}
void boolean(std::string& out, bool value) {
  out += value ? "true" : "false";
}

// Short names of the enumerations; numbers without a name stay numbers.
void enumeration(std::string& out, int value,
                 std::initializer_list<std::pair<int, std::string_view>> names) {
  // A linear search over the pairs the caller gives; for a value with no pair, such as direction
  // 3, the loop ends and the number itself is written.
  for (const auto& [number_of_name, name] : names) {
    if (number_of_name == value) {
      out += name;
      return;
    }
  }
  number(out, value);
}

void alpha_type(std::string& out, int value) {
  enumeration(out, value, {{0, "Unknown"}, {1, "Straight"}, {2, "Premultiplied"}});
}

void buffer_format(std::string& out, int value) {
  enumeration(out, value, {{0, "Raw"}, {1, "Png"}});
}

void direction(std::string& out, int value) {
  enumeration(out, value,
              {{0, "None"},
               {1, "TopLeft"},
               {2, "Top"},
               {4, "TopRight"},
               {8, "Left"},
               {16, "Center"},
               {32, "Right"},
               {64, "BottomLeft"},
               {128, "Bottom"},
               {256, "BottomRight"}});
}

// An optional sub-message: "Some(...)" when present, "None" when absent.
template <class Render>
void optional(std::string& out, bool present, Render&& render) {
  if (!present) {
    out += "None";
    return;
  }
  out += "Some(";
  render();
  out += ')';
}

void color(std::string& out, const qx::data::Color& value) {
  Writer w(out, "Color");
  append_float(w.entry("red"), value.red());
  append_float(w.entry("green"), value.green());
  append_float(w.entry("blue"), value.blue());
  append_float(w.entry("alpha"), value.alpha());
}

template <class Values, class Append>
void four_values(std::string& out, std::string_view name, const Values& value, Append&& append) {
  Writer w(out, name);
  append(w.entry("value"), value.value());
  append(w.entry("default_value"), value.default_value());
  append(w.entry("min"), value.min());
  append(w.entry("max"), value.max());
}

void variable_type(std::string& out, const qx::data::EffectVariable& variable) {
  using Case = qx::data::EffectVariable::TypeCase;
  const auto member = [&out](std::string_view name, auto&& render) {
    out += name;
    out += '(';
    render();
    out += ')';
  };
  // The oneof case decides both presence and the wrapper: a set int member renders as
  // Some(Int(EffectInt { value: ..., default_value: ..., min: ..., max: ... })), and an unset one
  // as None.
  optional(out, variable.type_case() != Case::TYPE_NOT_SET, [&] {
    switch (variable.type_case()) {
      case Case::kInt:
        member("Int", [&] { four_values(out, "EffectInt", variable.int_(), number); });
        break;
      case Case::kFloat:
        member("Float", [&] { four_values(out, "EffectFloat", variable.float_(), append_float); });
        break;
      case Case::kColor:
        member("Color", [&] {
          const auto& value = variable.color();
          Writer w(out, "EffectColor");
          // The lambda writes to out, which is the same string that entry returned, so the colour
          // lands right after "color: ".
          optional(w.entry("color"), value.has_color(), [&] { color(out, value.color()); });
          optional(w.entry("default_color"), value.has_default_color(),
                   [&] { color(out, value.default_color()); });
        });
        break;
      case Case::kDirection:
        member("Direction", [&] {
          const auto& value = variable.direction();
          Writer w(out, "EffectDirection");
          direction(w.entry("direction"), value.direction());
          direction(w.entry("default_direction"), value.default_direction());
          number(w.entry("available_directions"), value.available_directions());
        });
        break;
      case Case::kDouble:
        member("Double",
               [&] { four_values(out, "EffectDouble", variable.double_(), append_double); });
        break;
      // Never reached, because optional skips the lambda when no member is set; the case keeps the
      // switch covering every value.
      case Case::TYPE_NOT_SET:
        break;
    }
  });
}

void variable(std::string& out, const qx::data::EffectVariable& value) {
  Writer w(out, "EffectVariable");
  text(w.entry("name"), value.name());
  text(w.entry("description"), value.description());
  variable_type(w.entry("type"), value);
}

template <class List, class Render>
void list(std::string& out, const List& items, Render&& render) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    // render receives the same string, so items such as effects write their own Effect { ... }
    // blocks in place.
    render(out, item);
  }
  out += ']';
}

void effect(std::string& out, const qx::data::Effect& value) {
  Writer w(out, "Effect");
  // A present uuid renders as Some(Uuid { string: "..." }).
  optional(w.entry("uuid"), value.has_uuid(), [&] {
    Writer uuid(out, "Uuid");
    text(uuid.entry("string"), value.uuid().string());
  });
  boolean(w.entry("enabled"), value.enabled());
  text(w.entry("name"), value.name());
  text(w.entry("render_id"), value.render_id());
  text(w.entry("behavior_description"), value.behavior_description());
  text(w.entry("category"), value.category());
  list(w.entry("variables"), value.variables(), variable);
}

void transformation(std::string& out, const qx::data::Transformation& value) {
  Writer w(out, "Transformation");
  list(w.entry("effects"), value.effects(), effect);
  append_float(w.entry("position"), value.position());
  // rotation, width and height go through number and print as integers, unlike the float position
  // and insets.
  number(w.entry("rotation"), value.rotation());
  number(w.entry("width"), value.width());
  number(w.entry("height"), value.height());
  append_float(w.entry("insets_top"), value.insets_top());
  append_float(w.entry("insets_left"), value.insets_left());
  append_float(w.entry("insets_right"), value.insets_right());
  append_float(w.entry("insets_bottom"), value.insets_bottom());
  boolean(w.entry("flip_horizontally"), value.flip_horizontally());
  boolean(w.entry("flip_vertically"), value.flip_vertically());
  alpha_type(w.entry("alpha_type"), value.alpha_type());
  buffer_format(w.entry("buffer_format"), value.buffer_format());
}

}  // namespace

std::string render_request(const brannic::Request& request) {
  std::string out;
  {
    Writer w(out, "Request");
    text(w.entry("input"), request.input());
    text(w.entry("output"), request.output());
    optional(w.entry("transformation"), request.has_transformation(),
             [&] { transformation(out, request.transformation()); });
  }
  return out;
}

}  // namespace qx::messages
