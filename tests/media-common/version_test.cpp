/*
 * Checks the version handshake codec against ScriptedStream. write_command must send five magic
 * bytes and three version numbers, resume short writes, and report a stream that takes nothing as
 * WriteZero. read_command must parse each known magic, reject other magics with their bytes
 * listed, and report a stream that ends early. Each case builds a fresh stream and drives the
 * coroutine to completion with run().
 */
#include "media_common/version.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_stream.h"

namespace qx::version {
namespace {

using qx::testing::run;
using qx::testing::ScriptedStream;
using Bytes = std::vector<std::uint8_t>;

// Magic characters followed by the version numbers. For example, bytes_of("kzver", {1, 0, 7})
// gives eight bytes: the five magic ones, then 1, 0, 7.
Bytes bytes_of(std::string_view magic, std::initializer_list<std::uint8_t> numbers) {
  Bytes bytes(magic.begin(), magic.end());
  bytes.insert(bytes.end(), numbers);
  return bytes;
}

TEST(WriteCommand, WritesMagicAndVersionInOneWrite) {
  struct Case {
    Command command;
    Version version;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {Command::Ver, {1, 0, 7}, bytes_of("kzver", {1, 0, 7})},
      {Command::VerAck, LATEST_VERSION, bytes_of("kzvac", {1, 0, 0})},
      {Command::VerNack, {255, 2, 3}, bytes_of("kzvna", {255, 2, 3})},
  };
  // Each case gets a fresh stream, since a stream's output and write count only grow.
  for (const auto& c : cases) {
    boost::asio::io_context io;
    ScriptedStream stream(io);
    const auto written = run(io, write_command(stream, c.command, c.version));
    ASSERT_TRUE(written.has_value()) << written.error().diagnostic();
    EXPECT_EQ(stream.output, c.bytes);
    // The default stream takes any amount per write, so a single write_some call must carry all
    // eight bytes.
    EXPECT_EQ(stream.writes, 1);
  }
}

TEST(WriteCommand, ResumesPartialWritesAndReportsWriteZero) {
  boost::asio::io_context io;
  ScriptedStream partial(io);
  // Eight bytes go out as 3, 3 and 2, so write_command has to keep writing until the whole buffer
  // is taken.
  partial.write_chunk = 3;
  ASSERT_TRUE(run(io, write_command(partial, Command::VerAck, LATEST_VERSION)).has_value());
  EXPECT_EQ(partial.output, bytes_of("kzvac", {1, 0, 0}));

  ScriptedStream full(io);
  // The first write takes 4 bytes. The next takes 0 with no write_error set, and that must surface
  // as WriteZero.
  full.write_capacity = 4;
  const auto failed = run(io, write_command(full, Command::VerAck, LATEST_VERSION));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, pipes::IoErrorKind::WriteZero);
  EXPECT_EQ(failed.error().text(), "failed to write the buffered data");
}

TEST(ReadCommand, Cases) {
  struct Case {
    std::string name;
    Bytes input;
    std::optional<ReceivedCommand> command;
    std::string error_text;
  };
  const std::vector<Case> cases = {
      {"ver", bytes_of("kzver", {1, 0, 7}), ReceivedCommand{Command::Ver, {1, 0, 7}}, ""},
      {"ack", bytes_of("kzvac", {1, 0, 0}), ReceivedCommand{Command::VerAck, {1, 0, 0}}, ""},
      {"nack", bytes_of("kzvna", {2, 1, 0}), ReceivedCommand{Command::VerNack, {2, 1, 0}}, ""},
      {"unknown magic", bytes_of("kzvxx", {1, 0, 0}), std::nullopt,
       "Invalid command: [107, 122, 118, 120, 120]"},
      {"mixed magic", bytes_of("kzvea", {1, 0, 0}), std::nullopt,
       "Invalid command: [107, 122, 118, 101, 97]"},
      {"end inside the magic", bytes_of("kzv", {}), std::nullopt, "IO error: early eof"},
      {"end inside the version", bytes_of("kzver", {1}), std::nullopt,
       "IO error: unexpected end of file"},
      {"bad magic judged only after 8 bytes", bytes_of("xxxxx", {1}), std::nullopt,
       "IO error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    ScriptedStream stream(io);
    stream.input = c.input;
    // read_chunk stays at its default of 1, so read_command must gather the eight bytes from eight
    // separate reads.
    const auto result = run(io, read_command(stream));
    if (c.command) {
      ASSERT_TRUE(result.has_value()) << result.error().diagnostic();
      EXPECT_EQ(*result, *c.command);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error_text);
    }
  }
}

TEST(VersionText, Forms) {
  EXPECT_EQ(to_string(Version{1, 2, 3}), "Version { 1.2.3 }");
  EXPECT_EQ(to_string(LATEST_VERSION), "Version { 1.0.0 }");
  EXPECT_EQ(to_string(Command::Ver), "Ver (kzver: [107, 122, 118, 101, 114])");
  EXPECT_EQ(to_string(Command::VerAck), "VerAck (kzvac: [107, 122, 118, 97, 99])");
  EXPECT_EQ(to_string(Command::VerNack), "VerNack (kzvna: [107, 122, 118, 110, 97])");
}

}  // namespace
}  // namespace qx::version
