// The conversion of a worker Request into the renderer's SnapshotRequest.
#include "request_conversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>

namespace qx::worker {
namespace {

using kpapi::RenderEffect;
using kpapi::RenderEffectVariable;
using kpapi::SnapshotRequest;
using qx::data::Transformation;

// Appends an effect to the transformation's effects and returns it, so a row can set more fields
// on it.
qx::data::Effect* add_effect(Transformation& t, const char* name, bool enabled) {
  auto* effect = t.add_effects();
  effect->set_name(name);
  effect->set_enabled(enabled);
  return effect;
}

RenderEffect render_effect(const char* name) {
  RenderEffect effect;
  effect.name = name;
  return effect;
}

// Builds the expected variable with the name and description that add_variable sets; each slot
// left out stays {}, as for a color with no default.
RenderEffectVariable variable(std::uint8_t kind, kpapi::VariableSlot value,
                              kpapi::VariableSlot default_value = {}, kpapi::VariableSlot min = {},
                              kpapi::VariableSlot max = {}) {
  return RenderEffectVariable{.name = "v",
                              .description = "d",
                              .kind = kind,
                              .min = min,
                              .max = max,
                              .default_value = default_value,
                              .value = value};
}

// One enabled effect holding one variable named "v" described "d".
qx::data::EffectVariable* add_variable(Transformation& t) {
  auto* v = add_effect(t, "e", true)->add_variables();
  v->set_name("v");
  v->set_description("d");
  return v;
}

// Replaces the expected effects with a single effect "e" holding v, matching what add_variable
// adds.
void expect_variable(SnapshotRequest& r, RenderEffectVariable v) {
  r.effects = {render_effect("e")};
  r.effects[0].variables = {std::move(v)};
}

struct Case {
  const char* name;
  std::function<void(Transformation&)> fill;
  std::function<void(SnapshotRequest&)> expect;
};

// GoogleTest calls this to print a Case in failure messages, so a failure shows the row name
// instead of the raw bytes of a struct that holds functions.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Every row starts from a present, all-default transformation, whose record
// is the input copied with `alpha` 2 and all else zero.
const Case kCases[] = {
    {"insets_left_first",
     [](Transformation& t) {
       t.set_insets_top(1);
       t.set_insets_left(2);
       t.set_insets_right(3);
       t.set_insets_bottom(4);
     },
     [](SnapshotRequest& r) {
       // The record lists left first: top 1, left 2, right 3 and bottom 4 come out as {2, 1, 3,
       // 4}.
       r.insets = {2, 1, 3, 4};
     }},
    {"scalars_unchanged",
     [](Transformation& t) {
       // These scalars are copied unchanged, rotation keeping its sign; the next row shows that
       // width keeps its bits too, so 0xffffffff reads as -1 in the record.
       t.set_position(2.5f);
       t.set_width(480);
       t.set_height(270);
       t.set_rotation(-90);
     },
     [](SnapshotRequest& r) {
       r.position = 2.5f;
       r.width = 480;
       r.height = 270;
       r.rotation = -90;
     }},
    {"width_bits_unchanged", [](Transformation& t) { t.set_width(0xffffffffu); },
     [](SnapshotRequest& r) { r.width = -1; }},
    {"flip_horizontal", [](Transformation& t) { t.set_flip_horizontally(true); },
     [](SnapshotRequest& r) { r.flip = 1; }},
    {"flip_vertical", [](Transformation& t) { t.set_flip_vertically(true); },
     [](SnapshotRequest& r) { r.flip = 2; }},
    {"flip_both",
     [](Transformation& t) {
       // Horizontal is bit 1 of flip and vertical is bit 2, so setting both gives 3.
       t.set_flip_horizontally(true);
       t.set_flip_vertically(true);
     },
     [](SnapshotRequest& r) { r.flip = 3; }},
    {"alpha_straight", [](Transformation& t) { t.set_alpha_type(qx::data::AlphaType(1)); },
     [](SnapshotRequest& r) { r.alpha = 0; }},
    {"alpha_premultiplied", [](Transformation& t) { t.set_alpha_type(qx::data::AlphaType(2)); },
     [](SnapshotRequest& r) { r.alpha = 1; }},
    {"alpha_unnamed", [](Transformation& t) { t.set_alpha_type(qx::data::AlphaType(7)); },
     [](SnapshotRequest& r) { r.alpha = 2; }},
    {"png", [](Transformation& t) { t.set_buffer_format(qx::data::BufferFormat(1)); },
     [](SnapshotRequest& r) { r.png = 1; }},
    {"buffer_format_unnamed",
     [](Transformation& t) { t.set_buffer_format(qx::data::BufferFormat(5)); },
     [](SnapshotRequest&) {}},
    {"disabled_effect_dropped_order_kept",
     [](Transformation& t) {
       // The disabled second effect is left out, and the enabled ones keep their order.
       add_effect(t, "first", true);
       add_effect(t, "second", false);
       add_effect(t, "third", true);
     },
     [](SnapshotRequest& r) {
       r.effects = {render_effect("first"), render_effect("third")};
     }},
    {"effect_texts_and_uuid",
     [](Transformation& t) {
       // Each text field, and the string inside the uuid, goes into the render effect under the
       // same name.
       auto* e = add_effect(t, "blur", true);
       e->mutable_uuid()->set_string("4f1c");
       e->set_render_id("rid");
       e->set_behavior_description("soft");
       e->set_category("cat");
     },
     [](SnapshotRequest& r) {
       r.effects = {RenderEffect{.name = "blur",
                                 .render_id = "rid",
                                 .uuid = "4f1c",
                                 .behavior_description = "soft",
                                 .category = "cat"}};
     }},
    {"int_variable",
     [](Transformation& t) {
       // An int variable has kind 0; value, default, min and max each go in the first component of
       // their slot, with the other three components zero.
       auto* v = add_variable(t)->mutable_int_();
       v->set_value(5);
       v->set_default_value(1);
       v->set_min(0);
       v->set_max(10);
     },
     [](SnapshotRequest& r) {
       expect_variable(r, variable(0, {5, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}));
     }},
    {"float_variable",
     [](Transformation& t) {
       // A float variable has kind 1 and is laid out like the int one.
       auto* v = add_variable(t)->mutable_float_();
       v->set_value(0.5f);
       v->set_default_value(0.25f);
       v->set_min(-1);
       v->set_max(1);
     },
     [](SnapshotRequest& r) {
       expect_variable(r,
                       variable(1, {0.5f, 0, 0, 0}, {0.25f, 0, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}));
     }},
    {"color_variable_without_default",
     [](Transformation& t) {
       // A color has kind 2 and fills all four components as red, green, blue, alpha; with no
       // default set, default, min and max stay zero.
       auto* c = add_variable(t)->mutable_color()->mutable_color();
       c->set_red(0.1f);
       c->set_green(0.2f);
       c->set_blue(0.3f);
       c->set_alpha(1.0f);
     },
     [](SnapshotRequest& r) {
       expect_variable(r, variable(2, {0.1f, 0.2f, 0.3f, 1.0f}));
     }},
    {"direction_variable",
     [](Transformation& t) {
       // A direction has kind 3: the direction and its default go in the first component, while
       // available_directions does not appear in the record.
       auto* d = add_variable(t)->mutable_direction();
       d->set_direction(qx::data::Direction(32));
       d->set_default_direction(qx::data::Direction(16));
       d->set_available_directions(0x1ff);
     },
     [](SnapshotRequest& r) {
       expect_variable(r, variable(3, {32, 0, 0, 0}, {16, 0, 0, 0}));
     }},
    {"double_variable_narrowed",
     [](Transformation& t) {
       // A double has kind 4 and is narrowed to float: 0.1 becomes the nearest float, and 1e300,
       // beyond float's range, becomes positive infinity.
       auto* v = add_variable(t)->mutable_double_();
       v->set_value(0.1);
       v->set_default_value(1e300);
       v->set_min(-2.5);
       v->set_max(3);
     },
     [](SnapshotRequest& r) {
       expect_variable(
           r, variable(4, {0.1f, 0, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0, 0},
                       {-2.5f, 0, 0, 0}, {3, 0, 0, 0}));
     }},
    {"variable_without_type", [](Transformation& t) { add_variable(t); },
     [](SnapshotRequest& r) { expect_variable(r, variable(0, {})); }},
};

class ConversionTest : public testing::TestWithParam<Case> {};

TEST_P(ConversionTest, FillsTheRecord) {
  ::brannic::Request request;
  request.set_input("in.mp4");
  request.set_output("out.jpg");
  // mutable_transformation makes the transformation present even when the row sets nothing, so its
  // defaults are converted.
  GetParam().fill(*request.mutable_transformation());

  // The expectation starts from the input alone; the row's expect then sets only the fields the
  // row changes.
  SnapshotRequest expected{.input = "in.mp4"};
  GetParam().expect(expected);
  EXPECT_EQ(make_snapshot_request(request), expected);
}

// The fourth argument names each instance after its row, for example
// Rows/ConversionTest.FillsTheRecord/insets_left_first; GoogleTest accepts only letters, digits
// and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Rows, ConversionTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionDefaultsTest, AbsentTransformationIsAllZero) {
  ::brannic::Request request;
  request.set_input("a.mov");
  // With no transformation at all, alpha is still 2, the value an unnamed alpha type gives, and
  // every other field stays zero.
  EXPECT_EQ(make_snapshot_request(request), (SnapshotRequest{.input = "a.mov", .alpha = 2}));
}

}  // namespace
}  // namespace qx::worker
