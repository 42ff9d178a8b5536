// A bounded soak: 32 clients at once for about ten seconds, each running one
// short session after another with valid, mutated, random, truncated and
// oversize packets, bad and partial handshakes and abrupt closes. Afterwards
// the service still answers, holds as many descriptors as before and stops
// in order on Ctrl-C. Prints its traffic figures to standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "descriptors.h"
#include "service_fixture.h"

namespace qx::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;
constexpr auto kSoakTime = 10s;
// No single session outlives this, so the soak ends even if the service stalls.
constexpr auto kSessionLimit = 5s;
// Afterwards the descriptor count must keep coming back: it may not stand
// still for kSettleStall, nor take longer than kSettleLimit in all.
constexpr auto kSettleStall = 5s;
constexpr auto kSettleLimit = 120s;

// What the clients did, counted across all of them.
enum Event : std::size_t {
  kConnection,
  kHandshakeOk,
  kHandshakeBadMagic,
  kHandshakeBadVersion,
  kHandshakePartial,
  kStart,
  kPing,
  kAddValid,
  kAddInvalid,
  kDuplicate,
  kMutated,
  kRandom,
  kTruncated,
  kOversize,
  kEndAbrupt,
  kEndStopReceiving,
  kEndDrained,
  kAnswer,
  kEventCount
};

constexpr std::array<const char*, kEventCount> kEventNames = {
    "connections",       "handshake ok",    "bad magic",    "bad version",
    "partial handshake", "Start",           "Ping",         "Add (valid uuid)",
    "Add (bad uuid)",    "Duplicate",       "mutated",      "random",
    "truncated",         "oversize length", "abrupt close", "close after SHUT_RD",
    "drained close",     "answers read"};

struct Traffic {
  std::array<std::atomic<std::uint64_t>, kEventCount> counts{};
  void add(Event event) { counts[event].fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t operator[](Event event) const { return counts[event].load(); }
};

// A show directory in a fresh temporary folder, removed at the end.
class ShowDirectory {
 public:
  ShowDirectory() {
    std::string pattern = (fs::temp_directory_path() / "qx-soak-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(path() / "Media" / "Assets");
  }
  ~ShowDirectory() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  [[nodiscard]] fs::path path() const { return root_ / "show"; }

 private:
  fs::path root_;
};

// One client's side of one session on a non-blocking socket: writes wait
// for room while reading whatever arrives (so the service never stalls on
// us), answers are counted as they arrive, and every wait ends at the
// session's deadline.
class Session {
 public:
  Session(TestClient client, Clock::time_point deadline, Traffic& traffic)
      : client_(std::move(client)), deadline_(deadline), traffic_(traffic) {
    ::fcntl(client_.fd(), F_SETFL, ::fcntl(client_.fd(), F_GETFL) | O_NONBLOCK);
  }

  // Sends all of `bytes`; false when the service closed or the time is up.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (!wait(receiving_ ? POLLIN | POLLOUT : POLLOUT)) return false;
      if (receiving_ && !read_available()) return false;
      ssize_t n = ::send(client_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The 8-byte answer to the handshake, or nothing when it did not come.
  std::optional<std::string> handshake_answer() {
    while (handshake_.size() < 8 && wait(POLLIN) && read_available()) {
    }
    if (handshake_.size() < 8) return std::nullopt;
    return handshake_;
  }

  // Reads until the service has been quiet for `quiet` or has closed.
  void drain(std::chrono::milliseconds quiet) {
    while (Clock::now() < deadline_) {
      pollfd entry{client_.fd(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(quiet.count())) <= 0) return;
      if (!read_available()) return;
    }
  }

  // Reads nothing more; the service's writes to us fail from now on.
  void stop_receiving() {
    ::shutdown(client_.fd(), SHUT_RD);
    receiving_ = false;
  }

 private:
  bool wait(short events) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{client_.fd(), events, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
  }

  // Takes what has arrived: the handshake answer first, then packets, each
  // whole one counted as an answer. False once the service has closed.
  bool read_available() {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(client_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n <= 0) return false;
      std::string_view bytes(buffer, static_cast<std::size_t>(n));
      const std::size_t to_handshake = std::min(bytes.size(), 8 - handshake_.size());
      handshake_.append(bytes.substr(0, to_handshake));
      packets_.append(bytes.substr(to_handshake));
      count_answers();
    }
  }

  void count_answers() {
    std::size_t used = 0;
    while (packets_.size() >= used + 8) {
      std::uint64_t length = 0;
      for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<std::uint8_t>(packets_[used + i]);
      if (packets_.size() - used - 8 < length) break;
      used += 8 + length;
      traffic_.add(kAnswer);
    }
    packets_.erase(0, used);
  }

  TestClient client_;
  Clock::time_point deadline_;
  Traffic& traffic_;
  bool receiving_ = true;
  std::string handshake_;  // the first 8 bytes received
  std::string packets_;    // what followed, not yet counted
};

// Client-chosen UUIDs: random version-4 texts in the four accepted forms, and
// texts that are no UUID.
std::string random_uuid(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    char digit = kHex[rng() % 16];
    if (i == 12) digit = '4';
    if (i == 16) digit = kHex[8 + rng() % 4];
    text += digit;
  }
  switch (rng() % 4) {
    case 0:
      return text;
    case 1:
      std::erase(text, '-');
      return text;
    case 2:
      return "{" + text + "}";
    default:
      return "urn:uuid:" + text;
  }
}

std::string invalid_uuid(std::mt19937_64& rng) {
  const char* kTexts[] = {"", "not-a-uuid", "1234", "00000000-0000-4000-8000-00000000000g",
                          "{00000000-0000-4000-8000-000000000001"};
  return kTexts[rng() % std::size(kTexts)];
}

std::string add_request(std::string_view id, const std::string& uuid, const std::string& url) {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id(std::string(id));
  auto* add = message.mutable_payload()->mutable_add_media_reference();
  add->set_uuid(uuid);
  add->set_url(url);
  return message.SerializeAsString();
}

std::string duplicate_request(std::string_view id, const std::string& source,
                              const std::string& dest) {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id(std::string(id));
  auto* duplicate = message.mutable_payload()->mutable_duplicate_media_reference();
  duplicate->set_source_uuid(source);
  duplicate->set_dest_uuid(dest);
  return message.SerializeAsString();
}

// A valid body with one to three bytes flipped, dropped or added.
std::string mutated(std::string body, std::mt19937_64& rng) {
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
    const std::size_t at = body.empty() ? 0 : rng() % body.size();
    switch (rng() % 3) {
      case 0:
        if (!body.empty()) body[at] = static_cast<char>(body[at] ^ (1 + rng() % 255));
        break;
      case 1:
        if (!body.empty()) body.erase(at, 1);
        break;
      default:
        body.insert(at, 1, static_cast<char>(rng()));
    }
  }
  return body;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t max) {
  std::string bytes(rng() % (max + 1), '\0');
  for (auto& byte : bytes) byte = static_cast<char>(rng());
  return bytes;
}

// A session that fails its handshake on purpose: a wrong magic, a version
// the service refuses, or a handshake cut short by the close.
void bad_handshake(Session& session, std::mt19937_64& rng, Traffic& traffic) {
  const std::string good("kzver\x01\x00\x00", 8);
  switch (rng() % 3) {
    case 0:
      traffic.add(kHandshakeBadMagic);
      if (session.send(std::string("kzvxx\x01\x00\x00", 8))) session.drain(200ms);
      break;
    case 1:
      traffic.add(kHandshakeBadVersion);
      if (session.send(std::string("kzver\x02\x00\x00", 8))) session.drain(200ms);
      break;
    default:
      traffic.add(kHandshakePartial);
      (void)session.send(good.substr(0, 1 + rng() % 7));
  }
}

// The packets of one session after its Start, then its ending.
void requests(Session& session, std::mt19937_64& rng, Traffic& traffic, const fs::path& show) {
  std::vector<std::string> added;
  const int count = 5 + static_cast<int>(rng() % 36);
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    // A few media files, so that most references share an asset.
    const std::string url =
        (show / "Media" / ("clip" + std::to_string(rng() % 4) + ".mov")).string();
    std::string body;
    const auto roll = rng() % 100;
    if (roll < 20) {
      traffic.add(kPing);
      body = ping_request(id, static_cast<std::int32_t>(rng()));
    } else if (roll < 35) {
      traffic.add(kAddValid);
      added.push_back(random_uuid(rng));
      body = add_request(id, added.back(), url);
    } else if (roll < 45) {
      traffic.add(kAddInvalid);
      body = add_request(id, invalid_uuid(rng), url);
    } else if (roll < 55) {
      traffic.add(kDuplicate);
      const std::string source = added.empty() ? random_uuid(rng) : added[rng() % added.size()];
      body = duplicate_request(id, source, random_uuid(rng));
    } else if (roll < 85) {
      traffic.add(kMutated);
      const std::string valid[] = {ping_request(id, 7), add_request(id, random_uuid(rng), url),
                                   duplicate_request(id, random_uuid(rng), random_uuid(rng))};
      body = mutated(valid[rng() % 3], rng);
    } else {
      traffic.add(kRandom);
      body = random_bytes(rng, 64);
    }
    if (!session.send(packet(body))) return;
  }

  const auto ending = rng() % 100;
  if (ending < 25) {
    traffic.add(kEndAbrupt);  // answers still in flight
  } else if (ending < 40) {
    traffic.add(kEndStopReceiving);
    session.stop_receiving();
    (void)session.send(packet(ping_request("late")) + packet(ping_request("later")));
  } else if (ending < 55) {
    // Cut inside the body, or inside the header.
    traffic.add(kTruncated);
    const std::string header = packet_header(100 + rng() % 1000);
    (void)session.send(rng() % 2 ? header + random_bytes(rng, 50)
                                 : header.substr(0, 1 + rng() % 7));
  } else if (ending < 65) {
    traffic.add(kOversize);
    if (session.send(packet_header(1048577 + rng() % 1000000))) session.drain(500ms);
  } else {
    traffic.add(kEndDrained);
    session.drain(100ms);
  }
}

void one_session(std::mt19937_64& rng, Clock::time_point end, Traffic& traffic,
                 const fs::path& show) {
  auto client = TestClient::connect();
  if (!client) return;
  traffic.add(kConnection);
  Session session(std::move(*client), std::min(Clock::now() + kSessionLimit, end + 2s), traffic);
  if (rng() % 100 < 15) return bad_handshake(session, rng, traffic);

  if (!session.send(std::string("kzver\x01\x00\x00", 8))) return;
  if (session.handshake_answer() != std::string("kzvac\x01\x00\x00", 8)) return;
  traffic.add(kHandshakeOk);
  traffic.add(kStart);
  if (!session.send(packet(start_request("start", show.string())))) return;
  requests(session, rng, traffic, show);
}

std::uint64_t soak_seed() {
  if (const char* text = std::getenv("QX_SOAK_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

// True when the answer to request `id` arrives; notifications that come
// first (a workspace's broadcasts) are skipped.
bool answer_to(TestClient& client, std::string_view id) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    auto message = client.read_message();
    if (!message) return false;
    if (message->has_response()) return message->response().header().id() == id;
  }
  return false;
}

using SoakTest = ServiceTest;

TEST_F(SoakTest, ThirtyTwoMisbehavingClientsLeaveTheServiceAsItWas) {
  ShowDirectory show;
  const pid_t pid = service_->pid();
  const auto at_start = open_descriptors(pid);
  ASSERT_TRUE(at_start.has_value());

  // A client that stays for the whole soak, on the same show directory: what
  // it holds open (its connection, a workspace) is in both counts.
  auto keeper = connect_v1();
  ASSERT_TRUE(keeper.send_packet(start_request("keeper", show.path().string())));
  ASSERT_TRUE(answer_to(keeper, "keeper"));
  // Files inside the show directory are the store's, which opens more of
  // them as it grows; every other descriptor must come back to its count.
  const std::string show_prefix = show.path().string() + "/";
  const DescriptorFilter outside_show = [show_prefix](std::string_view target) {
    return !target.starts_with(show_prefix);
  };
  const auto before = open_descriptors(pid, outside_show);
  const auto before_all = open_descriptors(pid);
  ASSERT_TRUE(before && before_all);

  const std::uint64_t seed = soak_seed();
  Traffic traffic;
  const auto started = Clock::now();
  const auto end = started + kSoakTime;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937_64 rng(seed + static_cast<std::uint64_t>(c));
      while (Clock::now() < end) one_session(rng, end, traffic, show.path());
    });
  }
  for (auto& client : clients) client.join();
  const auto joined = Clock::now();

  // The service may still be working off requests the departed clients left
  // queued; a count that stops coming back is a leak.
  const auto after = wait_for_descriptors(pid, *before, kSettleStall, kSettleLimit, outside_show);
  const auto after_all = open_descriptors(pid);
  const auto seconds = [](auto duration) {
    return std::chrono::duration<double>(duration).count();
  };

  std::cout << "soak: " << kClients << " clients, " << seconds(joined - started) << " s, seed "
            << seed << " (QX_SOAK_SEED)\n";
  for (std::size_t e = 0; e < kEventCount; ++e)
    std::cout << "soak:   " << kEventNames[e] << ": " << traffic[static_cast<Event>(e)] << "\n";
  const auto shown = [](const std::optional<std::size_t>& n) {
    return n ? std::to_string(*n) : std::string("unreadable");
  };
  std::cout << "soak: descriptors at service start " << *at_start << "; before the soak "
            << *before_all << " (" << *before << " outside the show directory, keeper included)"
            << "; after it " << shown(after_all) << " (" << shown(after)
            << " outside the show directory), settled in " << seconds(Clock::now() - joined) << " s"
            << std::endl;

  EXPECT_EQ(after, before) << "descriptors left open behind the soak's clients";
  EXPECT_GT(traffic[kConnection], static_cast<std::uint64_t>(kClients));
  EXPECT_FALSE(service_->wait_exit(0ms).has_value()) << "the service must keep running";

  // The keeper and a fresh client are both still answered.
  ASSERT_TRUE(keeper.send_packet(ping_request("keeper-ping", 1)));
  EXPECT_TRUE(answer_to(keeper, "keeper-ping"));
  auto fresh = connect_v1();
  ASSERT_TRUE(fresh.send_packet(start_request("fresh", show.path().string())));
  EXPECT_TRUE(answer_to(fresh, "fresh"));

  service_->interrupt();
  const auto code = service_->wait_exit();
  std::cout << "soak: exit code after SIGINT " << (code ? std::to_string(*code) : "none")
            << std::endl;
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qx::e2e
