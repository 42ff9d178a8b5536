/*
 * Checks that encode_to_vec turns protobuf messages into exact byte strings, which the cases build
 * with the hex, join and text_bytes helpers. Small builders make server replies, reference
 * notifications and a 480 by 270 transformation that several cases share. The table tests compare
 * each case under SCOPED_TRACE. Two further tests check that a negative zero nested deep in a
 * request is left out of the output while the message still holds it. They also check that
 * decoding and then re-encoding gives the same bytes, even for enum numbers with no name and for
 * NaN.
 */
#include "media_common/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hex.h"
#include "media_common/decode.h"

namespace qx::messages {
namespace {

using qx::testing::hex;
using qx::testing::join;
using qx::testing::text_bytes;
using Bytes = std::vector<std::uint8_t>;
using namespace qx::data;

// Copied byte for byte into the expected output of the notification cases through text_bytes, so
// its exact text matters.
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The header is set even when the id is empty, which gives the "empty header id" case.
ServerMessage reply_to(std::string id) {
  ServerMessage message;
  message.mutable_response()->mutable_header()->set_id(std::move(id));
  return message;
}

ServerMessage pong(int id) {
  auto message = reply_to("a");
  message.mutable_response()->mutable_reply()->mutable_ping()->set_id(id);
  return message;
}

// Zero picks the pending status and any other value picks an error carrying that code; the two
// branches set different members of the reference status.
ServerMessage notification(int error_code) {
  ServerMessage message;
  auto* reference = message.mutable_notification()->mutable_reference();
  reference->set_uuid(kUuid);
  if (error_code == 0) {
    reference->mutable_pending();
  } else {
    reference->mutable_error()->set_code(error_code);
  }
  return message;
}

// Only width and height differ from their defaults, so only those two fields appear wherever this
// transformation is encoded.
Transformation default_transformation() {
  Transformation transformation;
  transformation.set_width(480);
  transformation.set_height(270);
  return transformation;
}

TEST(Encode, ServerMessages) {
  struct Case {
    std::string name;
    ServerMessage message;
    Bytes bytes;
  };
  // Each mutable_* call with no setter marks an empty submessage as present, and protobuf still
  // writes it as a field of length zero. That is what tells the add, duplicate and start replies
  // apart.
  auto add = reply_to("a");
  add.mutable_response()->mutable_reply()->mutable_add_media_reference();
  auto duplicate = reply_to("a");
  duplicate.mutable_response()->mutable_reply()->mutable_duplicate_media_reference();
  auto start = reply_to("a");
  start.mutable_response()->mutable_reply()->mutable_start();
  auto error = reply_to("a");
  error.mutable_response()->mutable_error()->set_code(500);
  error.mutable_response()->mutable_error()->set_message("Request is empty");
  auto anonymous = reply_to("");
  anonymous.mutable_response()->mutable_reply()->mutable_add_media_reference();
  // Metadata is created but left empty, and only the thumbnail URL is set.
  ServerMessage ready;
  auto* status = ready.mutable_notification()->mutable_reference();
  status->mutable_ready()->mutable_metadata();
  status->mutable_ready()->mutable_thumbnail()->set_url("t");

  const std::vector<Case> cases = {
      {"pong 7", pong(7), hex("0a 0b 0a 03 0a 01 61 12 04 3a 02 08 07")},
      {"pong 0", pong(0), hex("0a 09 0a 03 0a 01 61 12 02 3a 00")},
      {"pong -1", pong(-1),
       hex("0a 14 0a 03 0a 01 61 12 0d 3a 0b 08 ff ff ff ff ff ff ff ff ff 01")},
      {"add reply", add, hex("0a 09 0a 03 0a 01 61 12 02 1a 00")},
      {"duplicate reply", duplicate, hex("0a 09 0a 03 0a 01 61 12 02 22 00")},
      {"start reply without references", start, hex("0a 09 0a 03 0a 01 61 12 02 0a 00")},
      {"error reply", error,
       join({hex("0a 1c 0a 03 0a 01 61 1a 15 08 f4 03 12 10"), text_bytes("Request is empty")})},
      {"empty header id", anonymous, hex("0a 06 0a 00 12 02 1a 00")},
      {"pending", notification(0),
       join({hex("12 2a 0a 28 0a 24"), text_bytes(kUuid), hex("22 00")})},
      {"error 501", notification(501),
       join({hex("12 2d 0a 2b 0a 24"), text_bytes(kUuid), hex("1a 03 08 f5 03")})},
      {"ready with empty metadata", ready, hex("12 0b 0a 09 12 07 0a 00 12 03 0a 01 74")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = encode_to_vec(c.message);
    EXPECT_EQ(bytes, c.bytes);
    // The returned vector must carry no spare capacity beyond the encoded bytes.
    EXPECT_EQ(bytes.capacity(), bytes.size());
  }
}

TEST(Encode, TransformationsAndMediaInfo) {
  struct Case {
    std::string name;
    const google::protobuf::Message* message;
    Bytes bytes;
  };
  // A transformation with every field at its default encodes to no bytes at all.
  Transformation zero;
  const Transformation standard = default_transformation();
  Transformation rotated;
  // Protobuf sign-extends a negative int32 to 64 bits in its varint, so -90 fills ten bytes here
  // and in MediaInfo.
  rotated.set_rotation(-90);
  // Both floats are -0.0, and encode_to_vec treats them as the default, so neither is written and
  // the expected output is empty.
  Transformation negative_zero;
  negative_zero.set_position(-0.0f);
  negative_zero.set_insets_left(-0.0f);
  // NaN does not count as the default, so it is written as a four-byte fixed float.
  Transformation nan;
  nan.set_position(std::numeric_limits<float>::quiet_NaN());
  Effect empty_uuid;
  empty_uuid.mutable_uuid();
  EffectColor black;
  black.mutable_color();
  EffectVariable int_zero;
  int_zero.mutable_int_();
  EffectDirection all;
  all.set_available_directions(0x1ff);
  // The -0.0 value is dropped, as in the float case, while the max of 0.5 is written as an
  // eight-byte fixed double.
  EffectDouble tiny;
  tiny.set_value(-0.0);
  tiny.set_max(0.5);
  MediaInfo info;
  // The largest uint32, so the width varint needs five bytes.
  info.set_width(4294967295u);
  info.set_rotation(-90);
  info.set_fps(-0.0f);
  brannic::Request request;
  request.set_input("a");
  request.set_output("b");
  *request.mutable_transformation() = standard;
  brannic::ResponseEnvelope invalid;
  invalid.mutable_error()->set_message("Invalid File");
  brannic::ResponseEnvelope no_metadata;
  no_metadata.mutable_response();
  brannic::ResponseEnvelope empty_metadata;
  empty_metadata.mutable_response()->mutable_metadata();
  brannic::ResponseEnvelope empty_error;
  empty_error.mutable_error();

  const std::vector<Case> cases = {
      {"all defaults", &zero, {}},
      {"480 x 270", &standard, hex("20 e0 03 28 8e 02")},
      {"rotation -90", &rotated, hex("18 a6 ff ff ff ff ff ff ff ff 01")},
      {"-0.0 not written", &negative_zero, {}},
      {"NaN written", &nan, hex("15 00 00 c0 7f")},
      {"empty uuid", &empty_uuid, hex("0a 00")},
      {"black colour", &black, hex("0a 00")},
      {"int member at zero", &int_zero, hex("1a 00")},
      {"all directions", &all, hex("18 ff 03")},
      {"double -0.0", &tiny, hex("21 00 00 00 00 00 00 e0 3f")},
      {"media info", &info, hex("10 ff ff ff ff 0f 50 a6 ff ff ff ff ff ff ff ff 01")},
      {"request", &request, hex("0a 01 61 12 01 62 1a 06 20 e0 03 28 8e 02")},
      {"worker error", &invalid, join({hex("12 0e 0a 0c"), text_bytes("Invalid File")})},
      {"response without metadata", &no_metadata, hex("0a 00")},
      {"metadata at defaults", &empty_metadata, hex("0a 02 0a 00")},
      {"empty error", &empty_error, hex("12 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_to_vec(*c.message), c.bytes);
  }
}

TEST(Encode, NegativeZeroDeepInsideIsDroppedWithoutTouchingTheMessage) {
  brannic::Request request;
  // Four levels of nesting down to a single colour, so the -0.0 check also runs inside nested and
  // repeated submessages.
  auto* color = request.mutable_transformation()
                    ->add_effects()
                    ->add_variables()
                    ->mutable_color()
                    ->mutable_color();
  // Red is -0.0 and gets dropped; only green at 0.5 reaches the output.
  color->set_red(-0.0f);
  color->set_green(0.5f);
  EXPECT_EQ(encode_to_vec(request), hex("1a 0d 0a 0b 3a 09 2a 07 0a 05 15 00 00 00 3f"));
  // The sign bit is still set after encoding, so -0.0 is left out only of the bytes and the
  // message is not changed.
  EXPECT_TRUE(std::signbit(color->red()));
}

TEST(Encode, RoundTripKeepsNumbersWithoutNames) {
  brannic::Request request;
  auto* transformation = request.mutable_transformation();
  // These numbers are cast into enum types without checking for a name, to show that unnamed
  // values survive the round trip as plain numbers.
  transformation->set_buffer_format(static_cast<BufferFormat>(2));
  transformation->set_alpha_type(static_cast<AlphaType>(-1));
  transformation->add_effects()->add_variables()->mutable_direction()->set_direction(
      static_cast<Direction>(3));
  transformation->set_position(std::numeric_limits<float>::quiet_NaN());
  const auto bytes = encode_to_vec(request);
  const auto decoded = decode_request(bytes);
  // A hard assert keeps the lines below from dereferencing an empty result.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->transformation().buffer_format(), 2);
  EXPECT_EQ(decoded->transformation().alpha_type(), -1);
  EXPECT_EQ(decoded->transformation().effects(0).variables(0).direction().direction(), 3);
  EXPECT_TRUE(std::isnan(decoded->transformation().position()));
  // Re-encoding the decoded request must give identical bytes, NaN position included.
  EXPECT_EQ(encode_to_vec(*decoded), bytes);
}

}  // namespace
}  // namespace qx::messages
