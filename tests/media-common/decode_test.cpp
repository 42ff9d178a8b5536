/*
 * Tests the three Protobuf entry points decode_client_message, decode_request and
 * decode_response_envelope on hand-written hex bodies. decode_as routes a body to one of them and
 * turns success into ShortDebugString text, so tables of cases can compare either that text or the
 * exact error text. Error cases pin down the field path built outward from the failing field, the
 * recursion limit and each malformed-wire case. Further tests cover oneof replacement, merging of
 * repeated message records, integer truncation, unnamed enum values, NaN, dropping unknown fields
 * on re-encode, a random-mutation check that the walk never passes a body the generated parser
 * refuses, and silence on standard error.
 */
#include "media_common/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "hex.h"
#include "media_common/encode.h"

namespace qx::messages {
namespace {

using qx::testing::hex;
using qx::testing::join;
using Bytes = std::vector<std::uint8_t>;

// Every decode error text starts with this; the cases list only what follows it.
constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

enum class Target { ClientMessage, Request, ResponseEnvelope };

// Errors pass through unchanged, so the tests can read both the kind and the text.
std::expected<std::string, DecodeError> decode_as(Target target, const Bytes& body) {
  const auto debug = [](const auto& result) -> std::expected<std::string, DecodeError> {
    if (!result) return std::unexpected(result.error());
    return result->ShortDebugString();
  };
  switch (target) {
    case Target::ClientMessage:
      return debug(decode_client_message(body));
    case Target::Request:
      return debug(decode_request(body));
    case Target::ResponseEnvelope:
      return debug(decode_response_envelope(body));
  }
  // Reached only for a value outside the three Target members.
  return "";
}

// `depth` unknown groups of field 9, one inside the other.
Bytes nested_groups(int depth) {
  // depth opening bytes followed by depth closing bytes, so depth 3 gives 6 bytes. The tables
  // accept 100 levels and refuse 101.
  Bytes bytes(static_cast<std::size_t>(depth), 0x4b);
  bytes.insert(bytes.end(), static_cast<std::size_t>(depth), 0x4c);
  return bytes;
}

// The path lists the innermost field first, then each enclosing field outward, each followed by ":
// ". Errors at the top level, such as a bad key, carry no path.
TEST(Decode, ErrorTextsWithTheirPaths) {
  struct Case {
    std::string name;
    Target target;
    Bytes body;
    std::string text;  // after the common prefix
  };
  const std::vector<Case> cases = {
      {"uuid not UTF-8", Target::ClientMessage, hex("0a 05 22 03 0a 01 ff"),
       "AddMediaReference.uuid: RequestEnvelope.request: ClientMessage.payload: "
       "invalid string value: data is not UTF-8 encoded"},
      {"Color.red as a varint deep in a request", Target::Request,
       hex("1a 0a 0a 08 3a 06 2a 04 0a 02 08 00"),
       "Color.red: EffectColor.color: EffectVariable.type: Effect.variables: "
       "Transformation.effects: "
       "Request.transformation: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"101 nested unknown groups", Target::Request, nested_groups(101), "recursion limit reached"},
      {"101 nested groups inside a field", Target::ClientMessage,
       join({hex("0a ca 01"), nested_groups(101)}),
       "ClientMessage.payload: recursion limit reached"},
      {"text longer than the body", Target::Request, hex("0a 05 61 62"),
       "Request.input: buffer underflow"},
      {"float cut off", Target::Request, hex("1a 03 15 00 00"),
       "Transformation.position: Request.transformation: buffer underflow"},
      {"end group without its group", Target::Request, hex("4c"), "unexpected end group tag"},
      {"group closed by another field", Target::Request, hex("4b 54"), "unexpected end group tag"},
      {"declared field as end group", Target::Request, hex("0c"),
       "Request.input: invalid wire type: EndGroup (expected LengthDelimited)"},
      {"message field as start group", Target::ResponseEnvelope, hex("0b 0c"),
       "ResponseEnvelope.result: invalid wire type: StartGroup (expected LengthDelimited)"},
      {"field number 0", Target::Request, hex("00"), "invalid tag value: 0"},
      {"wire type 6", Target::ClientMessage, hex("0e"), "invalid wire type value: 6"},
      {"key above 32 bits", Target::Request, hex("ff ff ff ff 1f"),
       "invalid key value: 8589934591"},
      {"varint cut off", Target::Request, hex("1a 02 18 ff"),
       "Transformation.rotation: Request.transformation: invalid varint"},
      {"varint of 11 bytes", Target::Request, hex("20 ff ff ff ff ff ff ff ff ff ff 01"),
       "invalid varint"},
      {"records past the message's length", Target::Request, hex("1a 01 18 05"),
       "Request.transformation: delimited length exceeded"},
      {"error text not UTF-8", Target::ResponseEnvelope, hex("12 03 0a 01 c0"),
       "Error.message: ResponseEnvelope.result: invalid string value: data is not UTF-8 encoded"},
      {"fps as a varint", Target::ResponseEnvelope, hex("0a 04 0a 02 20 00"),
       "MediaInfo.fps: Response.metadata: ResponseEnvelope.result: invalid wire type: Varint "
       "(expected ThirtyTwoBit)"},
      {"surrogate in a header id", Target::ClientMessage, hex("0a 07 0a 05 0a 03 ed a0 80"),
       "Header.id: RequestEnvelope.header: ClientMessage.payload: invalid string value: data is "
       "not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decode_as(c.target, c.body);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), std::string(kPrefix) + c.text);
  }
}

TEST(Decode, AcceptedBodies) {
  struct Case {
    std::string name;
    Target target;
    Bytes body;
    std::string debug;  // the decoded message, ShortDebugString
  };
  // An empty body decodes to a message at all defaults, whose ShortDebugString is empty.
  const std::vector<Case> cases = {
      {"empty body", Target::ClientMessage, {}, ""},
      {"payload without header", Target::ClientMessage, hex("0a 00"), "payload { }"},
      {"later member replaces ping", Target::ClientMessage, hex("0a 08 42 02 08 05 22 02 12 00"),
       "payload { add_media_reference { } }"},
      {"negative ping id", Target::ClientMessage,
       hex("0a 0d 42 0b 08 ff ff ff ff ff ff ff ff ff 01"), "payload { ping { id: -1 } }"},
      {"three uuids in order", Target::ClientMessage, hex("0a 0b 3a 09 0a 01 61 0a 01 62 0a 01 63"),
       "payload { remove_media_references { uuid: \"a\" uuid: \"b\" uuid: \"c\" } }"},
      {"100 nested unknown groups", Target::Request, nested_groups(100), ""},
      {"unknown fields of every wire type", Target::Request,
       hex("48 01 51 00 00 00 00 00 00 00 00 5a 01 ff 63 08 01 64 6d 00 00 00 00 0a 01 61"),
       "input: \"a\""},
      {"key and length padded past 5 bytes", Target::Request,
       hex("8a 80 80 80 80 00 81 80 80 80 80 00 61"), "input: \"a\""},
      {"response then error", Target::ResponseEnvelope, hex("0a 00 12 03 0a 01 78"),
       "error { message: \"x\" }"},
      {"response without metadata", Target::ResponseEnvelope, hex("0a 00"), "response { }"},
      {"success at all defaults", Target::ResponseEnvelope, hex("0a 02 0a 00"),
       "response { metadata { } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decode_as(c.target, c.body);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, c.debug);
  }
}

// A later oneof member replaces an earlier one of another type, while repeated records of the same
// message type merge field by field.
TEST(Decode, OneofAndMergeRules) {
  // An int member, then a float member: the float wins.
  auto replaced = decode_request(hex("1a 0f 0a 0d 3a 0b 1a 02 08 03 22 05 0d 00 00 80 3f"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  const auto& variable = replaced->transformation().effects(0).variables(0);
  EXPECT_TRUE(variable.has_float_());
  EXPECT_EQ(variable.float_().value(), 1.0f);

  // Two float records merge field by field.
  auto merged =
      decode_request(hex("1a 14 0a 12 3a 10 22 05 0d 00 00 80 3f 22 05 15 00 00 00 40 22 00"));
  ASSERT_TRUE(merged.has_value()) << merged.error().text();
  const auto& value = merged->transformation().effects(0).variables(0).float_();
  EXPECT_EQ(value.value(), 1.0f);
  EXPECT_EQ(value.default_value(), 2.0f);

  // uint32 takes the low 32 bits of 2^32 + 5.
  auto width = decode_request(hex("1a 06 20 85 80 80 80 10"));
  ASSERT_TRUE(width.has_value()) << width.error().text();
  EXPECT_EQ(width->transformation().width(), 5u);

  // Enumeration numbers without a name are kept.
  auto numbers = decode_request(hex("1a 04 60 05 68 02"));
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->transformation().alpha_type(), 5);
  EXPECT_EQ(numbers->transformation().buffer_format(), 2);

  // NaN survives.
  auto nan = decode_response_envelope(hex("0a 07 0a 05 25 00 00 c0 7f"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->response().metadata().fps()));
}

// Re-encoding keeps only the known input and transformation width, so neither unknown record is
// written back.
TEST(Decode, UnknownFieldsAreNotWrittenBack) {
  // An unknown varint and an unknown group inside the transformation.
  const auto decoded = decode_request(hex("0a 01 61 1a 08 70 01 7b 08 01 7c 20 02"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(encode_to_vec(*decoded), hex("0a 01 61 1a 02 20 02"));
}

// Whatever the walk accepts, the generated parser must accept too: a
// body must never be refused as Rejected. Mutations of valid bodies probe
// the corners (lengths, keys, groups, truncation).
TEST(Decode, WalkNeverPassesWhatTheParserRefuses) {
  const std::vector<Bytes> seeds = {
      hex("0a 01 61 12 01 62 1a 1c 0a 14 0a 02 0a 00 10 01 3a 0c 0a 01 6e 2a 07 0a 05 0d 00 00 80 "
          "3f 20 e0 03 28 8e "
          "02"),
      hex("0a 12 0a 03 0a 01 61 22 0b 0a 03 61 62 63 12 04 2f 61 2f 62"),
      hex("0a 0f 0a 0d 0a 01 61 10 80 04 25 00 00 c0 7f 60 01"),
  };
  std::mt19937 random(20240611);
  int accepted = 0;
  // Rounds cycle through the seeds; each takes one to three edits: overwrite a byte, flip one bit,
  // insert a byte, or cut the body at a position. Cutting to zero ends the edits because of the
  // empty check.
  for (int round = 0; round < 20000; ++round) {
    Bytes body = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !body.empty(); ++e) {
      const std::size_t at = random() % body.size();
      switch (random() % 4) {
        case 0:
          body[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          body[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
        case 2:
          body.insert(body.begin() + static_cast<std::ptrdiff_t>(at),
                      static_cast<std::uint8_t>(random()));
          break;
        default:
          body.resize(at);
          break;
      }
    }
    // Each body is tried as all three targets; errors of any other kind are allowed.
    for (const auto target : {Target::ClientMessage, Target::Request, Target::ResponseEnvelope}) {
      const auto result = decode_as(target, body);
      if (result) {
        ++accepted;
      } else {
        ASSERT_NE(result.error().kind, DecodeErrorKind::Rejected) << ::testing::PrintToString(body);
      }
    }
  }
  // Guards against a loop that refuses everything and so checks nothing.
  EXPECT_GT(accepted, 0);
}

// 2000 random bodies of 0 to 63 bytes go through every decoder, then a request whose input is not
// UTF-8 is encoded; none of this may print.
TEST(Decode, NothingReachesStderr) {
  ::testing::internal::CaptureStderr();
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes garbage(random() % 64);
    for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
    (void)decode_client_message(garbage);
    (void)decode_request(garbage);
    (void)decode_response_envelope(garbage);
  }
  brannic::Request request;
  request.set_input("\xff\xfe not UTF-8");
  (void)encode_to_vec(request);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qx::messages
