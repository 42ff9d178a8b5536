// The requests of a connection after its Start, over the real socket: Ping,
// UUID texts in every accepted form and the exact parse errors, the
// workspace's refusals, and the requests this service does not serve. Each
// answer comes under its request's header and the connection goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;

using RequestsTest = WorkspaceServiceTest;

// The key of the reference each test settles first; later requests reuse it as a taken key, a
// Duplicate source or a payload UUID.
constexpr std::string_view kBase = "6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7c10";
// No reference is ever added under this key, so as a Duplicate source it names nothing; the
// taken-key refusal also shows it as the reference's transformation_uuid.
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";
// The parser's messages append the offending character and its 1-based position, e.g. `z` at 45
// for the last character after the 9-character urn:uuid: prefix and 36 UUID characters.
const std::string kInvalidCharacter =
    "Uuid error: invalid character: expected an optional prefix of `urn:uuid:` followed by "
    "[0-9a-fA-F-], found ";

// Each test starts on a connection whose Start on the fixture's show directory was already
// accepted.
class RequestsAfterStart : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    // Runs after the base SetUp because it needs the service and show_ that SetUp provides; the
    // optional lets the client be built only then.
    client_.emplace(started(show_->path()));
  }
  void TearDown() override {
    // The connection is closed before the base teardown runs.
    client_.reset();
    RequestsTest::TearDown();
  }

  // The error text of the answer to `body` (sent under `header`), after
  // checking that the answer carries that header and code 500.
  std::string refusal(const std::string& body, const std::string& header) {
    auto answer = client_->request(body, header);
    // Returning text instead of failing here lets the caller's EXPECT_EQ show what was expected.
    if (!answer) return "no answer";
    EXPECT_EQ(answer->header().id(), header);
    EXPECT_EQ(answer->error().code(), 500) << describe(answer);
    return error_of(*answer);
  }
  // The connection still serves: a Ping is answered with its own id.
  void expect_pong(std::int32_t id) {
    // The header is derived from the id, so id -7 is sent and matched under "ping--7".
    const std::string header = "ping-" + std::to_string(id);
    auto answer = client_->request(ping_request(header, id), header);
    ASSERT_TRUE(answer && answer->reply().has_ping()) << describe(answer);
    EXPECT_EQ(answer->reply().ping().id(), id);
  }

  std::optional<WorkspaceClient> client_;
};

TEST_F(RequestsAfterStart, PingIsAnsweredWithAPongOfItsId) {
  expect_pong(42);
  // Zero and negative ids come back unchanged too.
  expect_pong(0);
  expect_pong(-7);
}

TEST_F(RequestsAfterStart, UuidsInEveryFormAreAcceptedAndPushedHyphenatedLowerCase) {
  const std::string url = copy_clip(show_->assets() / "clip.mp4");
  // Settling kBase first makes clip.mp4 a known file, so each case below is pushed without waiting
  // for a new render.
  ASSERT_TRUE(add_and_settle(*client_, kBase, url));
  struct Case {
    const char* text;
    const char* pushed;
  };
  // Adds of a known file: each is pushed at once.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"1123456789ABCDEF0123456789ABCDEF", "11234567-89ab-cdef-0123-456789abcdef"},
      {"21234567-89AB-cdef-0123-456789abcdef", "21234567-89ab-cdef-0123-456789abcdef"},
      {"{31234567-89ab-cdef-0123-456789abcdef}", "31234567-89ab-cdef-0123-456789abcdef"},
      {"urn:uuid:41234567-89ab-CDEF-0123-456789abcdef", "41234567-89ab-cdef-0123-456789abcdef"},
  };
  // Each case's text is at once the request id, the header awaited and the UUID sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = client_->request(add_request(c.text, c.text, url), c.text);
    ASSERT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
    // The push is awaited under the canonical lower-case hyphenated form, not under the text that
    // was sent.
    auto status = client_->settled(c.pushed, kRenderWait);
    ASSERT_TRUE(status) << "not pushed as " << c.pushed;
    EXPECT_TRUE(status->has_ready()) << state_of(*status);
  }
  // After the five pushes nothing else arrives for this connection.
  EXPECT_TRUE(client_->take_notifications(300ms).empty());
}

TEST_F(RequestsAfterStart, UuidTextsThatDoNotParseAreRefusedWithTheParsersText) {
  struct Case {
    std::string uuid;
    std::string text;
  };
  // The empty and 16-character texts are judged against the simple format's length of 32; brace
  // and urn forms keep the position counting from their first character.
  const Case cases[] = {
      {"nope", kInvalidCharacter + "`n` at 1"},
      {"0123456789abcdef0123456789abcdeg", kInvalidCharacter + "`g` at 32"},
      {"urn:uuid:01234567-89ab-cdef-0123-456789abcdez", kInvalidCharacter + "`z` at 45"},
      {"{01234567-89ab-cdef-0123-456789abcdef", kInvalidCharacter + "`{` at 1"},
      {"0123456789abcdef-\xc3\xa9", kInvalidCharacter + "`\xc3\xa9` at 18"},
      {"", "Uuid error: invalid length: expected length 32 for simple format, found 0"},
      {"0123456789abcdef",
       "Uuid error: invalid length: expected length 32 for simple format, found 16"},
      {"01234567-89ab-cdef-0123", "Uuid error: invalid group count: expected 5, found 4"},
      {"{0-1-2-3-4-5}", "Uuid error: invalid group count: expected 5, found 6"},
      {"0123456-89ab-cdef-0123-456789abcdef",
       "Uuid error: invalid group length in group 0: expected 8, found 7"},
      {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef0",
       "Uuid error: invalid group length in group 4: expected 12, found 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    // The url does not exist, but the UUID parse error is answered first.
    EXPECT_EQ(refusal(add_request("add", c.uuid, "/none.mp4"), "add"), c.text);
  }
  // A duplicate reports the first faulty UUID, before the workspace would
  // find the source missing.
  EXPECT_EQ(refusal(duplicate_request("dup", "nope", ""), "dup"), kInvalidCharacter + "`n` at 1");
  // A valid source with a faulty destination reports the destination's character at position 1.
  EXPECT_EQ(refusal(duplicate_request("dup", kBase, "zz"), "dup"), kInvalidCharacter + "`z` at 1");
  expect_pong(1);
}

TEST_F(RequestsAfterStart, TheWorkspacesRefusalsAreAnsweredAndTheConnectionGoesOn) {
  auto first = add_and_settle(*client_, kBase, copy_clip(show_->assets() / "clip.mp4"));
  ASSERT_TRUE(first && first->has_ready());
  // The asset UUID is the first 36 characters of the thumbnail's file name, needed to build the
  // exact refusal text below.
  const std::string asset =
      fs::path(first->ready().thumbnail().url()).filename().string().substr(0, 36);

  // Whatever the url: the key is taken.
  EXPECT_EQ(refusal(add_request("again", kBase, "/other.mp4"), "again"),
            "Workspace error: Reference with the specified ID already exists: Reference { key: " +
                std::string(kBase) + ", asset_uuid: " + asset +
                ", transformation_uuid: " + std::string(kNil) + " }");
  // kNil was never added, so the source lookup fails in the database.
  EXPECT_EQ(refusal(duplicate_request("dup", kNil, kBase), "dup"),
            "Workspace error: Database error: Source reference missing");
  expect_pong(2);
  // Refusals push no notifications to the connection.
  EXPECT_TRUE(client_->take_notifications(300ms).empty());
}

TEST_F(RequestsAfterStart, RequestsThisServiceDoesNotServeAreRefusedPlainly) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Each body is refused under header "r" without closing the connection.
  const Case cases[] = {
      {start_request("r", show_->path().string()),
       "Invalid request: Start was already accepted on this connection; open a new connection "
       "to work on another show directory"},
      {request_with("r", [](auto& e) { e.mutable_change_show_directory()->set_path("/tmp"); }),
       "Invalid request: ChangeShowDirectory is not supported by this service"},
      {request_with(
           "r", [](auto& e) { e.mutable_apply_transformation()->set_uuid(std::string(kBase)); }),
       "Invalid request: ApplyTransformation is not supported by this service"},
      {request_with(
           "r", [](auto& e) { e.mutable_remove_media_references()->add_uuid(std::string(kBase)); }),
       "Invalid request: RemoveMediaReferences is not supported by this service"},
      {empty_request("r"), "Request is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.body, "r"), c.text);
    // The Ping after each refusal shows the connection still serves.
    expect_pong(3);
  }
}

}  // namespace
}  // namespace qx::e2e
