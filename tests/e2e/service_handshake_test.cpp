// The version handshake over the real socket, and who may connect at all.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "service_fixture.h"

namespace qx::e2e {
namespace {

using HandshakeTest = ServiceTest;

// The eight-byte answer expected when the service takes a handshake; kRefused below is the answer
// expected just before the service closes the connection.
const std::string kAccepted("kzvac\x01\x00\x00", 8);
const std::string kRefused("kzvna\x01\x00\x00", 8);

TEST_F(HandshakeTest, VersionOneZeroIsAcceptedWhateverThePatch) {
  // Patches 0 and 9 must both get the same accepted answer, so only a major of 1 and a minor of 0
  // are required for acceptance.
  for (std::uint8_t patch : {0, 9}) {
    auto client = TestClient::connect();
    ASSERT_TRUE(client);
    auto answer = client->handshake(1, 0, patch);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.bytes, kAccepted) << hex(answer.bytes);
    // The connection serves the client from here on.
    ASSERT_TRUE(client->send_packet(empty_request("a")));
    EXPECT_EQ(client->read_packet().bytes, error_reply_bytes("a", "Request is empty"));
  }
  EXPECT_TRUE(service_->wait_for_line(
      "ostrel::server: INFO New connection accepted. Version: Version { 1.0.0 }"));
}

TEST_F(HandshakeTest, OtherVersionsAreRefusedAndClosed) {
  struct Case {
    std::uint8_t major, minor, patch;
    const char* log;
  };
  const Case cases[] = {
      {1, 1, 0, "Invalid version Version { 1.1.0 }, latest available Version { 1.0.0 }"},
      {2, 0, 0, "Invalid version Version { 2.0.0 }, latest available Version { 1.0.0 }"},
  };
  // For each refused version the answer arrives first and the close follows; the log line names
  // the version the client asked for.
  for (const auto& c : cases) {
    auto client = TestClient::connect();
    ASSERT_TRUE(client);
    auto answer = client->handshake(c.major, c.minor, c.patch);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.bytes, kRefused) << hex(answer.bytes);
    EXPECT_TRUE(client->wait_closed());
    EXPECT_TRUE(service_->wait_for_line(
        std::string("ostrel::server: ERROR Error exchanging versions on connection "
                    "initialization: ") +
        c.log));
  }
}

TEST_F(HandshakeTest, BadFirstCommandsCloseWithoutAnswer) {
  struct Case {
    std::string sent;
    const char* log;
  };
  const Case cases[] = {
      {std::string("kzvxx\x01\x00\x00", 8),
       "Version error: Invalid command: [107, 122, 118, 120, 120]"},
      {std::string("kzvac\x01\x00\x00", 8),
       "Invalid command VerAck (kzvac: [107, 122, 118, 97, 99]), expected VER ('kzver') command "
       "Version { 1.0.0 }"},
      {"kzv", "Version error: IO error: early eof"},
      {std::string("kzver\x01", 6), "Version error: IO error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    auto client = TestClient::connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(c.sent));
    // A send under eight bytes leaves the service waiting for the rest, so the write side is shut
    // down; the service then reads end of file and logs the eof errors instead of waiting forever.
    if (c.sent.size() < 8) ::shutdown(client->fd(), SHUT_WR);
    // One byte is asked for, and none may come: the result must be kClosed with empty bytes, not a
    // timeout.
    auto answer = client->receive(1, kPatience);
    EXPECT_EQ(answer.status, Received::Status::kClosed) << hex(answer.bytes);
    EXPECT_TRUE(answer.bytes.empty());
    EXPECT_TRUE(service_->wait_for_line(std::string("Error exchanging versions on connection "
                                                    "initialization: ") +
                                        c.log))
        << c.log;
  }
}

TEST_F(HandshakeTest, AStalledHandshakeHoldsUpNobody) {
  auto stalled = TestClient::connect();
  ASSERT_TRUE(stalled);
  // The stalled client sends three bytes and stops; if handshakes were read one after another, the
  // three later clients would time out behind it.
  ASSERT_TRUE(stalled->send("kzv"));
  for (int i = 0; i < 3; ++i) {
    auto client = TestClient::connect_v1();
    ASSERT_TRUE(client) << "client " << i;
    ASSERT_TRUE(client->send_packet(ping_request("p")));
    EXPECT_TRUE(client->read_packet().ok());
  }
  // The stalled client is still connected and still unanswered.
  EXPECT_EQ(stalled->receive(1, 200ms).status, Received::Status::kTimeout);
}

TEST_F(HandshakeTest, APacketRightBehindTheCommandIsReadWhole) {
  const std::string command("kzver\x01\x00\x00", 8);
  const std::string together = command + packet(empty_request("x"));
  // In one write, then in small pieces.
  for (std::size_t piece : {together.size(), std::size_t{3}}) {
    auto client = TestClient::connect();
    ASSERT_TRUE(client);
    for (std::size_t at = 0; at < together.size(); at += piece) {
      ASSERT_TRUE(client->send(std::string_view(together).substr(at, piece)));
      if (piece < together.size()) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(client->receive(8).bytes, kAccepted);
    EXPECT_EQ(client->read_packet().bytes, error_reply_bytes("x", "Request is empty"));
  }
}

// Runs in a forked child as `uid`: connects, sends a handshake, and exits 0
// when the service closes the connection without a byte of answer.
[[noreturn]] void connect_as(uid_t uid, gid_t gid, const std::string& name) {
  // The group is set first, because after setuid to another user the process could no longer
  // change it. Exit codes 10, 11 and 12 tell the parent which step failed.
  if (setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  // The address length counts only the bytes of the name, with no trailing zero added.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(11);
  (void)send(fd, "kzver\x01\x00\x00", 8, MSG_NOSIGNAL);
  // If the service neither answers nor closes, SIGALRM ends the child after ten seconds. waitpid
  // then returns, and WIFEXITED is false.
  alarm(10);
  char byte;
  ssize_t n = recv(fd, &byte, 1, 0);
  // recv returns zero on an orderly close, and ECONNRESET marks an abortive one; both count as
  // closed unanswered. Any byte received gives exit code 12.
  _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
}

TEST_F(HandshakeTest, ClientsOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string name = service_socket_name();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // connect_as never returns, so the child cannot run the rest of the test.
  if (child == 0) connect_as(uid, gid, name);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the service must close the connection unanswered";
  EXPECT_TRUE(service_->wait_for_line(
      "ostrel::server: ERROR Refused a client of another user (uid " + std::to_string(uid)));

  // The service's own user is still served.
  EXPECT_TRUE(TestClient::connect_v1().has_value());
}

}  // namespace
}  // namespace qx::e2e
