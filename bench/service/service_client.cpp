/*
 * Starts the service as a child process and talks to it over its per-user Unix socket for the
 * benchmark. ServiceProcess::start spawns the program with its output in a log file, then polls
 * the socket until it answers while the child is still alive. The destructor asks the child to
 * stop with SIGINT and falls back to SIGKILL. ServiceClient::connect opens the socket and swaps an
 * eight-byte version handshake; after it, send and read frame each protobuf message with an
 * eight-byte little-endian length. The /proc readers give a process's processor time, first child
 * and resident memory.
 */
#include "service_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "media_common/pipe_name.h"

extern char** environ;

namespace qx::bench {
namespace {

using namespace std::chrono_literals;

int connect_socket() {
  auto name = qx::pipe_name("qx_kz");
  if (!name) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address length counts only the name's bytes past sun_path, with no terminating null added.
  std::memcpy(address.sun_path, name->data(), std::min(name->size(), sizeof address.sun_path));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name->size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; EINTR is
    // retried, and zero or any other error ends with false.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ServiceProcess> ServiceProcess::start(const std::filesystem::path& program,
                                                    const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error both go to the log, which each start truncates.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // NO_COLOR=1 is placed ahead of every inherited entry.
  std::vector<std::string> environment = {"NO_COLOR=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  ServiceProcess process(pid);
  // Up to 300 tries 100 ms apart (about 30 seconds), ending early once the child has exited.
  for (int attempt = 0; attempt < 300 && process.running(); ++attempt) {
    if (const int fd = connect_socket(); fd >= 0) {
      ::close(fd);
      // A second service fails to bind and ends: make sure ours is the one.
      std::this_thread::sleep_for(200ms);
      if (process.running()) return process;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool ServiceProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG reaps an exited child without blocking; pid_ then becomes -1, so later calls never
  // wait on that pid again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ServiceProcess::kill_now() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ServiceProcess::~ServiceProcess() {
  if (!running()) return;
  ::kill(pid_, SIGINT);
  // 100 checks 100 ms apart give the service about ten seconds to close its stores after SIGINT
  // before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (!running()) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<ServiceClient> ServiceClient::connect() {
  const int fd = connect_socket();
  if (fd < 0) return std::nullopt;
  ServiceClient client(fd);
  // The handshake fails unless these eight bytes are answered by exactly the expected eight within
  // 10 seconds.
  const char command[] = {'k', 'z', 'v', 'e', 'r', 1, 0, 0};
  char answer[8];
  if (!write_all(fd, command, sizeof command) || !client.read_exact(answer, 8, 10s) ||
      std::memcmp(answer, "kzvac\x01\x00\x00", 8) != 0) {
    return std::nullopt;
  }
  return client;
}

ServiceClient::~ServiceClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool ServiceClient::send(const qx::data::ClientMessage& message) {
  const std::string body = message.SerializeAsString();
  std::string packet(8, '\0');
  // Low byte first: a 300-byte body gets the header 2C 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) packet[i] = static_cast<char>((body.size() >> (8 * i)) & 0xff);
  packet += body;
  return write_all(fd_, packet.data(), packet.size());
}

bool ServiceClient::read_exact(char* data, std::size_t size, std::chrono::seconds timeout) {
  while (size > 0) {
    pollfd entry{fd_, POLLIN, 0};
    // The timeout bounds each wait for data, not the whole read, so a steady stream may take
    // longer in total.
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count() * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<qx::data::ServerMessage> ServiceClient::read(std::size_t* bytes,
                                                           std::chrono::seconds timeout) {
  unsigned char header[8];
  if (!read_exact(reinterpret_cast<char*>(header), 8, timeout)) return std::nullopt;
  std::uint64_t length = 0;
  // The length is rebuilt from the high byte down; no upper bound is applied, so a body above 1
  // MiB is read whole.
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  std::string body(static_cast<std::size_t>(length), '\0');
  if (!read_exact(body.data(), body.size(), timeout)) return std::nullopt;
  // Only the body's size is reported, without the eight-byte header.
  if (bytes != nullptr) *bytes = body.size();
  qx::data::ServerMessage message;
  if (!message.ParseFromString(body)) return std::nullopt;
  return message;
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  // The fields after the command name, which is in parentheses and may hold
  // blanks: state is field 3, utime 14 and stime 15.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  // Skipping ") " starts the stream at the state, field 3.
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 250 ticks
  // give 2.5 seconds. An unreadable file gives 0.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t first_child(pid_t pid) {
  // The first pid listed among the main thread's children is returned, or -1 when none can be
  // read.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // stol skips the blanks after "VmRSS:" and stops at " kB"; a missing line gives 0.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

qx::data::ClientMessage start_message(const std::string& id, const std::string& show_directory) {
  qx::data::ClientMessage message;
  message.mutable_payload()->mutable_header()->set_id(id);
  message.mutable_payload()->mutable_start()->set_show_directory(show_directory);
  return message;
}

qx::data::ClientMessage add_message(const std::string& uuid, const std::string& url) {
  qx::data::ClientMessage message;
  // The uuid also serves as the message id, so answers can be matched to their add.
  message.mutable_payload()->mutable_header()->set_id(uuid);
  message.mutable_payload()->mutable_add_media_reference()->set_uuid(uuid);
  message.mutable_payload()->mutable_add_media_reference()->set_url(url);
  return message;
}

}  // namespace qx::bench
