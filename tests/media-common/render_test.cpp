/*
 * Tests render_request, which prints a request and its nested transformation, effects and
 * variables as struct-like text. The text names each field, uses Some or None for optional members
 * and gives enumerations by name. The cases pin down float formatting (decimal or exponent, NaN,
 * infinities, negative zero), enum numbers with and without a name, and string quoting and
 * escaping, including malformed UTF-8 shown byte by byte. Results are compared whole or searched
 * for a fragment.
 */
#include "media_common/render.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx::messages {
namespace {

using namespace qx::data;
using namespace std::string_literals;

// Every field except width and height is at its default, and alpha_type 0 and buffer_format 0
// render by name.
const std::string kDefaultTransformation =
    "Transformation { effects: [], position: 0.0, rotation: 0, width: 480, height: 270, "
    "insets_top: 0.0, "
    "insets_left: 0.0, insets_right: 0.0, insets_bottom: 0.0, flip_horizontally: false, "
    "flip_vertically: false, "
    "alpha_type: Unknown, buffer_format: Raw }";

TEST(Render, RequestWithAndWithoutTransformation) {
  brannic::Request request;
  // Backslashes and quotes are escaped in the output, and an unset transformation renders as None.
  request.set_input("D:\\media\\clip.mov");
  request.set_output("out \"1\".jpg");
  EXPECT_EQ(
      render_request(request),
      R"(Request { input: "D:\\media\\clip.mov", output: "out \"1\".jpg", transformation: None })");
  request.mutable_transformation()->set_width(480);
  request.mutable_transformation()->set_height(270);
  EXPECT_EQ(render_request(request),
            R"(Request { input: "D:\\media\\clip.mov", output: "out \"1\".jpg", )"
            "transformation: Some(" +
                kDefaultTransformation + ") }");
}

// Renders a request whose transformation holds one effect and yields the
// effect's text alone.
std::string effect_text(const Effect& effect) {
  brannic::Request request;
  *request.mutable_transformation()->add_effects() = effect;
  const std::string text = render_request(request);
  // The 10 is the length of "effects: [", so begin lands just after the bracket; the text ends
  // before the "], position:" that closes the list.
  const auto begin = text.find("effects: [") + 10;
  const auto end = text.find("], position:");
  return text.substr(begin, end - begin);
}

TEST(Render, EffectsAndTheirVariables) {
  Effect effect;
  effect.mutable_uuid()->set_string("e-1");
  effect.set_enabled(true);
  effect.set_name("Blur");
  auto* count = effect.add_variables();
  count->set_name("n");
  auto* ints = count->mutable_int_();
  ints->set_value(3);
  ints->set_default_value(1);
  ints->set_min(0);
  ints->set_max(10);
  auto* shade = effect.add_variables()->mutable_color();
  shade->mutable_color()->set_red(1.0f);
  shade->mutable_color()->set_green(0.5f);
  shade->mutable_color()->set_alpha(1.0f);
  auto* way = effect.add_variables()->mutable_direction();
  way->set_direction(DIRECTION_LEFT);
  // The unnamed value 3 renders as a number, while Left renders by name.
  way->set_default_direction(static_cast<Direction>(3));
  way->set_available_directions(10);
  // A value this large renders in exponent form, as 2e20.
  effect.add_variables()->mutable_double_()->set_value(2e20);
  // A variable with no type set renders as type: None.
  effect.add_variables();

  EXPECT_EQ(effect_text(effect),
            "Effect { uuid: Some(Uuid { string: \"e-1\" }), enabled: true, name: \"Blur\", "
            "render_id: \"\", "
            "behavior_description: \"\", category: \"\", variables: ["
            "EffectVariable { name: \"n\", description: \"\", type: Some(Int(EffectInt { value: 3, "
            "default_value: 1, "
            "min: 0, max: 10 })) }, "
            "EffectVariable { name: \"\", description: \"\", type: Some(Color(EffectColor { color: "
            "Some(Color { red: "
            "1.0, green: 0.5, blue: 0.0, alpha: 1.0 }), default_color: None })) }, "
            "EffectVariable { name: \"\", description: \"\", type: Some(Direction(EffectDirection "
            "{ direction: Left, "
            "default_direction: 3, available_directions: 10 })) }, "
            "EffectVariable { name: \"\", description: \"\", type: Some(Double(EffectDouble { "
            "value: 2e20, "
            "default_value: 0.0, min: 0.0, max: 0.0 })) }, "
            "EffectVariable { name: \"\", description: \"\", type: None }] }");
}

TEST(Render, NumbersAndEnumerations) {
  struct Case {
    float position;
    int alpha_type;
    std::string position_text;
    std::string alpha_text;
  };
  // Small and large magnitudes switch to exponent form: 0.0001 stays decimal but 0.00001 becomes
  // 1e-5, and 1e15 prints in full while 1e16 does not. Whole numbers keep a trailing .0. Alpha
  // numbers 0, 1 and 2 have names; 7 and -1 print as numbers.
  const std::vector<Case> cases = {
      {0.0001f, 2, "0.0001", "Premultiplied"},
      {0.00001f, 7, "1e-5", "7"},
      {0.000015f, -1, "1.5e-5", "-1"},
      {std::numeric_limits<float>::quiet_NaN(), 1, "NaN", "Straight"},
      {std::numeric_limits<float>::infinity(), 0, "inf", "Unknown"},
      {-std::numeric_limits<float>::infinity(), 0, "-inf", "Unknown"},
      {-0.0f, 0, "-0.0", "Unknown"},
      {-2.5f, 0, "-2.5", "Unknown"},
      {0.1f, 0, "0.1", "Unknown"},
      {1e16f, 0, "1e16", "Unknown"},
      {1e15f, 0, "1000000000000000.0", "Unknown"},
      {3.4028235e38f, 0, "3.4028235e38", "Unknown"},
      {123.456f, 0, "123.456", "Unknown"},
      {0.00012f, 0, "0.00012", "Unknown"},
      {480.0f, 0, "480.0", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position_text);
    brannic::Request request;
    request.mutable_transformation()->set_position(c.position);
    request.mutable_transformation()->set_alpha_type(static_cast<AlphaType>(c.alpha_type));
    // With rotation fixed, position can be matched between known neighbours in the text.
    request.mutable_transformation()->set_rotation(-90);
    const std::string text = render_request(request);
    EXPECT_NE(text.find("position: " + c.position_text + ", rotation: -90,"), std::string::npos)
        << text;
    EXPECT_NE(text.find("alpha_type: " + c.alpha_text + ", buffer_format: Raw"), std::string::npos)
        << text;
  }
}

TEST(Render, TextEscapes) {
  brannic::Request request;
  request.set_input("tab\tcr\rlf\nnul\0bell\x07 del\x7f \xc2\x85 caf\xc3\xa9 \xe2\x82\xac"s);
  // A lone byte that is not valid UTF-8 is shown as \x{..}.
  request.set_output("bad \xff byte");
  EXPECT_EQ(render_request(request),
            "Request { input: \"tab\\tcr\\rlf\\nnul\\0bell\\u{7} del\\u{7f} \\u{85} caf\xc3\xa9 "
            "\xe2\x82\xac\", "
            "output: \"bad \\x{ff} byte\", transformation: None }");
}

// Each byte of a malformed sequence (cut short, surrogate, overlong, above
// U+10FFFF) is shown alone and the valid text around it is kept; U+009F is
// the last control escaped, U+00A0 passes as it is.
TEST(Render, MalformedTextByteByByte) {
  brannic::Request request;
  // The literal is split so that "A" does not join the preceding hex escape as one longer escape.
  request.set_input(
      "\xe2\x82"
      "A\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xc2\x9f\xc2\xa0 \xe2\x82"s);
  EXPECT_EQ(render_request(request),
            "Request { input: \"\\x{e2}\\x{82}A\\x{ed}\\x{a0}\\x{80} \\x{c0}\\x{af} "
            "\\x{f4}\\x{90}\\x{80}\\x{80} \\u{9f}\xc2\xa0 \\x{e2}\\x{82}\", output: \"\", "
            "transformation: None }");
}

}  // namespace
}  // namespace qx::messages
