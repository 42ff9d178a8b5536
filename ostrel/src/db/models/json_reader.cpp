/*
 * Reads a stored record's JSON in one pass, checking it against a RecordSpec as boost::json's
 * basic_parser streams its events instead of building a document. The record may be an object
 * whose members are matched to fields by name, or an array whose elements fill the fields in
 * order. Each value lands in a vector that holds one slot per field. A fault sets the handler's
 * message and returns false, which stops the parser; read_record then turns the message and the
 * bytes consumed into a line and column. Unknown members are skipped whole, however deeply nested.
 */
#include "db/models/json_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <limits>
#include <optional>

namespace qx::ostrel::db::models {
namespace {

using boost::json::error_code;

// Counting the record's own object or array as the first level.
constexpr std::size_t kMaxDepth = 127;
// Only a bound for the underlying parser, above ours, so that ours is met first.
constexpr std::size_t kParserMaxDepth = 4 * kMaxDepth;
// Serves both as member_slot_ for an unknown name and as next_slot's answer for a value to skip or
// one that has already failed.
constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();

enum class ScalarKind { String, Number, Bool, Null };

struct Scalar {
  ScalarKind kind;
  std::string_view text = {};  // String: the value; Number: the number as written
  bool boolean = false;
  double number = 0;  // Number: the parser's reading, used only beyond float range
};

bool is_integer_text(std::string_view text) {
  // Minus zero is not an integer: it only exists as a floating-point value.
  return text.find_first_of(".eE") == std::string_view::npos && text != "-0";
}

// Builds the value part of error messages: 7 gives "integer `7`", 1.5 gives "floating point
// `1.5`", and -0 gives "floating point `-0`".
std::string describe(const Scalar& scalar) {
  switch (scalar.kind) {
    case ScalarKind::String:
      return fmt::format("string {:?}", scalar.text);
    case ScalarKind::Number:
      return is_integer_text(scalar.text) ? fmt::format("integer `{}`", scalar.text)
                                          : fmt::format("floating point `{}`", scalar.text);
    case ScalarKind::Bool:
      return scalar.boolean ? "boolean `true`" : "boolean `false`";
    case ScalarKind::Null:
      return "null";
  }
  return "value";
}

std::string_view describe(const FieldSpec& field) {
  switch (field.type) {
    case FieldType::Uuid:
      return "a UUID string";
    case FieldType::Path:
      return "a path string";
    case FieldType::Text:
      return "a string";
    case FieldType::U8:
      return "an unsigned 8-bit integer";
    case FieldType::U32:
      return "an unsigned 32-bit integer";
    case FieldType::U64:
      return "an unsigned 64-bit integer";
    case FieldType::I32:
      return "a signed 32-bit integer";
    case FieldType::F32:
      return "a 32-bit float";
    case FieldType::Bool:
      return "a boolean";
    case FieldType::Variant:
      return "variant identifier";
  }
  return "a value";
}

// Only U8 and U32 have a narrower limit. U64 and any other type get the 64-bit maximum, which
// leaves from_chars' own overflow as the only bound.
std::uint64_t unsigned_max(FieldType type) {
  switch (type) {
    case FieldType::U8:
      return std::numeric_limits<std::uint8_t>::max();
    case FieldType::U32:
      return std::numeric_limits<std::uint32_t>::max();
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

// Receives the parser's events and checks them against the record's fields as
// they arrive, so that a fault stops the parser where it was found.
class RecordHandler {
 public:
  // basic_parser reads these limits from its handler. With every limit at its maximum, the parser
  // never refuses a size; only the handler refuses.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  // values_ starts with one default-constructed FieldValue per field, and seen_ with one false per
  // field. An optional field that is never given keeps that default.
  explicit RecordHandler(const RecordSpec& spec)
      : spec_(spec), values_(spec.fields.size()), seen_(spec.fields.size(), false) {}

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  // Moves the values out, so it gives the record only once, after a successful parse.
  [[nodiscard]] std::vector<FieldValue> take_values() { return std::move(values_); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) { return check(begin_container(true), ec); }
  bool on_object_end(std::size_t, error_code& ec) { return check(end_container(), ec); }
  bool on_array_begin(error_code& ec) { return check(begin_container(false), ec); }
  bool on_array_end(std::size_t, error_code& ec) { return check(end_container(), ec); }
  // The parts of one key, string or number are gathered in pending_ until its final event. There
  // they are handed on and pending_ is cleared, so the next token starts empty.
  bool on_key_part(std::string_view part, std::size_t, error_code&) {
    pending_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, error_code& ec) {
    pending_.append(part);
    const bool ok = key(pending_);
    pending_.clear();
    return check(ok, ec);
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) {
    pending_.append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, error_code& ec) {
    pending_.append(part);
    const bool ok = scalar({.kind = ScalarKind::String, .text = pending_});
    pending_.clear();
    return check(ok, ec);
  }
  bool on_number_part(std::string_view part, error_code&) {
    pending_.append(part);
    return true;
  }
  // The numeric reading only travels along. The checks that decide type and range work on the
  // number's text.
  bool on_int64(std::int64_t value, std::string_view part, error_code& ec) {
    return number(static_cast<double>(value), part, ec);
  }
  bool on_uint64(std::uint64_t value, std::string_view part, error_code& ec) {
    return number(static_cast<double>(value), part, ec);
  }
  bool on_double(double value, std::string_view part, error_code& ec) {
    return number(value, part, ec);
  }
  bool on_bool(bool value, error_code& ec) {
    return check(scalar({.kind = ScalarKind::Bool, .boolean = value}), ec);
  }
  bool on_null(error_code& ec) { return check(scalar({.kind = ScalarKind::Null}), ec); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

 private:
  enum class Form { None, Members, List };

  bool number(double value, std::string_view part, error_code& ec) {
    pending_.append(part);
    const bool ok = scalar({.kind = ScalarKind::Number, .text = pending_, .number = value});
    pending_.clear();
    return check(ok, ec);
  }

  // The parser stops when a handler returns false, but only reports an error
  // when one is set.
  bool check(bool ok, error_code& ec) {
    if (!ok) ec = boost::json::error::exception;
    return ok;
  }

  // Every refusal goes through here. read_record reports the message kept in error_ ahead of the
  // parser's own error code.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // The record's own container is depth 1 and is not checked, so nesting fails once a container
  // would reach depth 128.
  bool check_depth() { return depth_ <= kMaxDepth || fail("recursion limit exceeded"); }

  bool begin_container(bool is_object) {
    // Inside a skipped member only the depth is tracked; its contents are never checked against
    // fields.
    if (skipping_) {
      ++depth_;
      return check_depth();
    }
    // The outermost container fixes the form of the whole record: an object means fields by name,
    // an array means fields by position.
    if (depth_ == 0) {
      form_ = is_object ? Form::Members : Form::List;
      ++depth_;
      return true;
    }
    const std::string_view kind = is_object ? "map" : "sequence";
    // Inside a variant's one-member object the value must be null, so any container there is
    // refused.
    if (variant_field_) return fail(fmt::format("invalid type: {}, expected unit", kind));
    const std::size_t slot = next_slot();
    // An unknown member's container is skipped until the depth falls back to skip_base_. When
    // next_slot failed on a surplus array element, error_ is set and the parse stops instead.
    if (slot == kSkip) {
      if (error_) return false;
      skipping_ = true;
      skip_base_ = depth_++;
      return check_depth();
    }
    const FieldSpec& field = spec_.fields[slot];
    // Only a variant field takes a container, and only an object: {"Video": null} chooses Video
    // just as the string "Video" does.
    if (is_object && field.type == FieldType::Variant) {
      variant_field_ = slot;
      variant_choice_.reset();
      ++depth_;
      return check_depth();
    }
    return fail(fmt::format("invalid type: {}, expected {}", kind, describe(field)));
  }

  bool end_container() {
    --depth_;
    if (skipping_) {
      // For an unknown member at record level, skip_base_ is 1 and its opening brace brings the
      // depth to 2. Its closing brace brings the depth back to 1 and ends the skipping, even with
      // nested containers in between.
      if (depth_ == skip_base_) skipping_ = false;
      return true;
    }
    if (variant_field_) {
      // A variant object closed without a key names no variant. With a key, the field takes that
      // variant's index.
      if (!variant_choice_) {
        return fail("invalid length 0, expected a map with exactly one member");
      }
      values_[*variant_field_] = VariantIndex{*variant_choice_};
      variant_field_.reset();
      return true;
    }
    // Only the record's own container reaches this point. An array must fill every field: 16
    // elements for Asset's 17 fields fails with "invalid length 16".
    if (form_ == Form::List) {
      if (list_index_ < spec_.fields.size()) {
        return fail(
            fmt::format("invalid length {}, expected {}", list_index_, spec_.list_expected));
      }
      return true;
    }
    // An object may leave out optional fields only.
    for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
      if (!seen_[i] && !spec_.fields[i].optional) {
        return fail(fmt::format("missing field `{}`", spec_.fields[i].name));
      }
    }
    return true;
  }

  bool key(std::string_view name) {
    if (skipping_) return true;
    if (variant_field_) {
      // The first key of a variant object names the variant; a second key is refused.
      if (variant_choice_) {
        return fail("invalid length: expected a map with exactly one member");
      }
      return choose_variant(spec_.fields[*variant_field_], name, variant_choice_.emplace());
    }
    const auto found = std::ranges::find(spec_.fields, name, &FieldSpec::name);
    // An unknown name is no error: its value, scalar or container, is accepted and dropped.
    if (found == spec_.fields.end()) {
      member_slot_ = kSkip;
      return true;
    }
    member_slot_ = static_cast<std::size_t>(found - spec_.fields.begin());
    if (seen_[member_slot_]) return fail(fmt::format("duplicate field `{}`", name));
    seen_[member_slot_] = true;
    return true;
  }

  // The field that the next value at record level belongs to, or kSkip for an
  // unknown member (or, with error_ set, for one element too many).
  std::size_t next_slot() {
    // In the object form the value belongs to the last key read. In the array form each element
    // takes the next field in turn.
    if (form_ == Form::Members) return member_slot_;
    // An array with more elements than fields fails here. kSkip comes back with error_ set, and
    // the callers stop on that.
    if (list_index_ >= spec_.fields.size()) {
      fail("trailing characters");
      return kSkip;
    }
    seen_[list_index_] = true;
    return list_index_++;
  }

  bool scalar(const Scalar& value) {
    if (skipping_) return true;
    // A scalar at depth 0 is a record that is neither an object nor an array.
    if (depth_ == 0) {
      return fail(fmt::format("invalid type: {}, expected {}", describe(value), spec_.expected));
    }
    if (variant_field_) {
      return value.kind == ScalarKind::Null ||
             fail(fmt::format("invalid type: {}, expected unit", describe(value)));
    }
    const std::size_t slot = next_slot();
    // Drops an unknown member's value, but stops when next_slot has just failed.
    if (slot == kSkip) return !error_;
    return store(spec_.fields[slot], value, values_[slot]);
  }

  bool choose_variant(const FieldSpec& field, std::string_view name, std::size_t& index) {
    const auto found = std::ranges::find(field.variants, name);
    if (found != field.variants.end()) {
      index = static_cast<std::size_t>(found - field.variants.begin());
      return true;
    }
    std::string names;
    for (std::string_view variant : field.variants) {
      // On an unknown name the message lists every allowed one. For Asset's media types that is
      // `Unknown`, `Audio`, `Image`, `Video`.
      names += fmt::format("{}`{}`", names.empty() ? "" : ", ", variant);
    }
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, names));
  }

  bool wrong_type(const FieldSpec& field, const Scalar& value) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(value), describe(field)));
  }

  bool out_of_range(const FieldSpec& field, const Scalar& value) {
    return fail(fmt::format("invalid value: {}, expected {}", describe(value), describe(field)));
  }

  bool store(const FieldSpec& field, const Scalar& value, FieldValue& out) {
    // null fits any optional field, whatever its type, and stores monostate. For a required field
    // it is a type error.
    if (value.kind == ScalarKind::Null) {
      if (!field.optional) return wrong_type(field, value);
      out = std::monostate{};
      return true;
    }
    switch (field.type) {
      case FieldType::Uuid: {
        if (value.kind != ScalarKind::String) return wrong_type(field, value);
        auto uuid = Uuid::parse(value.text);
        // A malformed UUID is refused with the text of Uuid::parse's own error.
        if (!uuid) return fail(uuid.error().text());
        out = *uuid;
        return true;
      }
      case FieldType::Path:
      case FieldType::Text:
        if (value.kind != ScalarKind::String) return wrong_type(field, value);
        out = std::string(value.text);
        return true;
      case FieldType::U8:
      case FieldType::U32:
      case FieldType::U64:
        return store_unsigned(field, value, out);
      case FieldType::I32:
        return store_signed(field, value, out);
      case FieldType::F32:
        return store_float(field, value, out);
      case FieldType::Bool:
        if (value.kind != ScalarKind::Bool) return wrong_type(field, value);
        out = value.boolean;
        return true;
      case FieldType::Variant: {
        if (value.kind != ScalarKind::String) return wrong_type(field, value);
        std::size_t index = 0;
        if (!choose_variant(field, value.text, index)) return false;
        out = VariantIndex{index};
        return true;
      }
    }
    return wrong_type(field, value);
  }

  // Integers are judged on their text, so that 1.0, 1e2 and -0 are refused.
  bool store_unsigned(const FieldSpec& field, const Scalar& value, FieldValue& out) {
    if (value.kind != ScalarKind::Number || !is_integer_text(value.text)) {
      return wrong_type(field, value);
    }
    std::uint64_t number = 0;
    const auto [end, ec] =
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    // A negative integer, one beyond 64 bits, or one above the field's own maximum is a value
    // error, not a type error: 256 in a U8 field gives "invalid value: integer `256`, expected an
    // unsigned 8-bit integer".
    if (value.text.front() == '-' || ec != std::errc() || number > unsigned_max(field.type)) {
      return out_of_range(field, value);
    }
    out = number;
    return true;
  }

  bool store_signed(const FieldSpec& field, const Scalar& value, FieldValue& out) {
    if (value.kind != ScalarKind::Number || !is_integer_text(value.text)) {
      return wrong_type(field, value);
    }
    std::int32_t number = 0;
    const auto [end, ec] =
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    // from_chars into int32 refuses values beyond 32 bits, such as 2147483648. The value is then
    // stored widened to int64.
    if (ec != std::errc()) return out_of_range(field, value);
    out = static_cast<std::int64_t>(number);
    return true;
  }

  bool store_float(const FieldSpec& field, const Scalar& value, FieldValue& out) {
    // Any number form is a float: 3, 2.5 and 1e3 all read; only a non-number is refused.
    if (value.kind != ScalarKind::Number) return wrong_type(field, value);
    float number = 0;
    const auto [end, ec] =
        std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
    // Beyond single precision's range the parser's reading rounds to an
    // infinity or to zero, as any conversion to single precision would.
    out = ec == std::errc() ? number : static_cast<float>(value.number);
    return true;
  }

  const RecordSpec& spec_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  std::optional<std::string> error_;
  std::string pending_;  // the key, string or number being assembled from parts
  Form form_ = Form::None;
  std::size_t depth_ = 0;
  // The field of the last key read at record level, or kSkip before any key and for an unknown
  // name.
  std::size_t member_slot_ = kSkip;
  std::size_t list_index_ = 0;
  bool skipping_ = false;
  // The depth just outside the container being skipped.
  std::size_t skip_base_ = 0;
  std::optional<std::size_t> variant_field_;  // set inside the object form of a variant
  // The index of the name given as a variant object's key, empty until that key arrives.
  std::optional<std::size_t> variant_choice_;
};

JsonError at_offset(std::string message, std::string_view json, std::size_t offset) {
  const std::string_view before = json.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  return JsonError{.message = std::move(message),
                   .line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1,
                   .column = offset - line_start + 1};
}

}  // namespace

std::expected<std::vector<FieldValue>, JsonError> read_record(std::string_view json,
                                                              const RecordSpec& spec) {
  boost::json::parse_options options;
  options.max_depth = kParserMaxDepth;
  boost::json::basic_parser<RecordHandler> parser(options, spec);
  error_code ec;
  // With more=false the input counts as complete. consumed is where the parser stopped, and every
  // error is reported at that position.
  const std::size_t consumed = parser.write_some(false, json.data(), json.size(), ec);
  // The handler's message is checked first, because a refusal also sets ec to a generic exception
  // code whose message would hide the handler's.
  if (const auto& refused = parser.handler().error()) {
    return std::unexpected(at_offset(*refused, json, consumed));
  }
  if (ec) return std::unexpected(at_offset(ec.message(), json, consumed));
  // Input left unconsumed after a complete value is refused, at the position where it starts.
  if (consumed < json.size()) {
    return std::unexpected(at_offset("trailing characters", json, consumed));
  }
  return parser.handler().take_values();
}

}  // namespace qx::ostrel::db::models
