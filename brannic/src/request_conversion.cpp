/*
 * Converts a protocol render request into the renderer's plain SnapshotRequest record.
 * make_snapshot_request reads the transformation and hands its effects to convert_effects, which
 * drops disabled effects and builds each remaining effect's variables through
 * collect_effect_variables and convert_effect_variables. Every variable type's numbers travel as
 * floats in four-element slots, and enumeration fields become small codes.
 */
#include "request_conversion.h"

namespace qx::worker {
namespace {

// Numbers of the protocol's enumerations; unnamed values are kept as numbers,
// so these are compared as plain integers.
constexpr int kAlphaStraight = 1;
constexpr int kAlphaPremultiplied = 2;
constexpr int kBufferPng = 1;

// Straight gives 0 and premultiplied 1; any other number, 0 and unnamed values included, gives 2,
// the record's "unknown".
std::uint8_t alpha_code(int alpha_type) {
  switch (alpha_type) {
    case kAlphaStraight:
      return 0;
    case kAlphaPremultiplied:
      return 1;
    default:
      return 2;
  }
}

// A scalar sits in element 0 with the other three at zero, as the VariableSlot layout requires.
kpapi::VariableSlot scalar(float value) {
  return {value, 0, 0, 0};
}

// An absent colour reads nothing and yields four zeros, so a variable with only a default colour
// gets a value of {0, 0, 0, 0}.
kpapi::VariableSlot color_slot(bool present, const qx::data::Color& color) {
  if (!present) return {};
  return {color.red(), color.green(), color.blue(), color.alpha()};
}

}  // namespace

kpapi::RenderEffectVariable convert_effect_variables(const qx::data::EffectVariable& variable) {
  kpapi::RenderEffectVariable out;
  out.name = variable.name();
  out.description = variable.description();
  // An unset type still yields a record, with the int kind and all slots zero, so each input
  // variable gives exactly one output.
  switch (variable.type_case()) {
    case qx::data::EffectVariable::kInt: {
      const auto& v = variable.int_();
      out.kind = kpapi::kVariableInt;
      // The integers become floats, which are exact only up to 2^24: 16777217 arrives as 16777216.
      out.value = scalar(static_cast<float>(v.value()));
      out.default_value = scalar(static_cast<float>(v.default_value()));
      out.min = scalar(static_cast<float>(v.min()));
      out.max = scalar(static_cast<float>(v.max()));
      break;
    }
    case qx::data::EffectVariable::kFloat: {
      const auto& v = variable.float_();
      out.kind = kpapi::kVariableFloat;
      out.value = scalar(v.value());
      out.default_value = scalar(v.default_value());
      out.min = scalar(v.min());
      out.max = scalar(v.max());
      break;
    }
    // Colour variables have no range, so min and max stay at zero.
    case qx::data::EffectVariable::kColor: {
      const auto& v = variable.color();
      out.kind = kpapi::kVariableColor;
      out.value = color_slot(v.has_color(), v.color());
      out.default_value = color_slot(v.has_default_color(), v.default_color());
      break;
    }
    // Direction variables have no range, so min and max stay at zero.
    case qx::data::EffectVariable::kDirection: {
      const auto& v = variable.direction();
      out.kind = kpapi::kVariableDirection;
      out.value = scalar(static_cast<float>(v.direction()));
      out.default_value = scalar(static_cast<float>(v.default_direction()));
      break;
    }
    case qx::data::EffectVariable::kDouble: {
      const auto& v = variable.double_();
      out.kind = kpapi::kVariableDouble;
      // The doubles are narrowed to float and lose precision beyond about seven significant
      // digits.
      out.value = scalar(static_cast<float>(v.value()));
      out.default_value = scalar(static_cast<float>(v.default_value()));
      out.min = scalar(static_cast<float>(v.min()));
      out.max = scalar(static_cast<float>(v.max()));
      break;
    }
    case qx::data::EffectVariable::TYPE_NOT_SET:
      break;
  }
  return out;
}

std::vector<kpapi::RenderEffectVariable> collect_effect_variables(
    const google::protobuf::RepeatedPtrField<qx::data::EffectVariable>& variables) {
  std::vector<kpapi::RenderEffectVariable> out;
  // Exactly one record per variable, so the final size is known in advance.
  out.reserve(variables.size());
  for (const auto& variable : variables) out.push_back(convert_effect_variables(variable));
  return out;
}

std::vector<kpapi::RenderEffect> convert_effects(
    const google::protobuf::RepeatedPtrField<qx::data::Effect>& effects) {
  std::vector<kpapi::RenderEffect> out;
  // No reserve here: disabled effects are skipped, so the count is not known beforehand.
  for (const auto& effect : effects) {
    if (!effect.enabled()) continue;
    // An effect without an identifier gets an empty uuid string.
    out.push_back(kpapi::RenderEffect{
        .name = effect.name(),
        .render_id = effect.render_id(),
        .uuid = effect.has_uuid() ? effect.uuid().string() : std::string(),
        .behavior_description = effect.behavior_description(),
        .category = effect.category(),
        .variables = collect_effect_variables(effect.variables()),
    });
  }
  return out;
}

kpapi::SnapshotRequest make_snapshot_request(const ::brannic::Request& request) {
  // The default instance is the all-zero transformation.
  const qx::data::Transformation& t = request.transformation();
  kpapi::SnapshotRequest out;
  out.input = request.input();
  out.effects = convert_effects(t.effects());
  // The message orders the insets top, left, right, bottom; the record left first.
  out.insets = {t.insets_left(), t.insets_top(), t.insets_right(), t.insets_bottom()};
  out.position = t.position();
  // Bits unchanged: the size check reads them as unsigned again.
  out.width = static_cast<std::int32_t>(t.width());
  out.height = static_cast<std::int32_t>(t.height());
  out.rotation = t.rotation();
  // The two flags combine as bits: both set gives 1 | 2 = 3.
  out.flip =
      static_cast<std::uint8_t>((t.flip_horizontally() ? 1 : 0) | (t.flip_vertically() ? 2 : 0));
  out.alpha = alpha_code(t.alpha_type());
  // Any buffer format other than 1 asks for no PNG buffer.
  out.png = t.buffer_format() == kBufferPng ? 1 : 0;
  return out;
}

}  // namespace qx::worker
