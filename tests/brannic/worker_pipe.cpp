/*
 * Frames protobuf messages over a child process's pipes. start spawns the worker, and the
 * constructor takes the child's standard input and output descriptors out of its handle. send and
 * send_raw write an 8-byte little-endian length and then the body; receive reads such a header,
 * then exactly that many bytes, and parses them as a ResponseEnvelope. close_input, close_output
 * and the destructor all go through close_fd, which sets each descriptor to -1, so a second close
 * does nothing. wait reaps the child and gives its exit code.
 */
#include "worker_pipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace qx::brannic_support {
namespace {

// read may return fewer bytes than asked for, so this loops until size bytes arrive; end of file
// (0) or an error (-1) before then gives false.
bool read_exact(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The same loop for write: any call that writes nothing or fails gives false.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<WorkerPipe, std::error_code> WorkerPipe::start(
    const std::filesystem::path& program, const std::filesystem::path& stderr_file) {
  auto child = platform::ChildProcess::spawn(program, stderr_file);
  if (!child) return std::unexpected(child.error());
  return WorkerPipe(std::move(*child));
}

// child_ is declared before both descriptors, so it is moved in before release_stdin and
// release_stdout are called on it.
WorkerPipe::WorkerPipe(platform::ChildProcess child)
    : child_(std::move(child)),
      to_worker_(child_.release_stdin()),
      from_worker_(child_.release_stdout()) {}

// The source's descriptors become -1, so its destructor closes nothing.
WorkerPipe::WorkerPipe(WorkerPipe&& other) noexcept
    : child_(std::move(other.child_)),
      to_worker_(std::exchange(other.to_worker_, -1)),
      from_worker_(std::exchange(other.from_worker_, -1)) {}

WorkerPipe::~WorkerPipe() {
  close_fd(to_worker_);
  close_fd(from_worker_);
}

bool WorkerPipe::send_raw(std::uint64_t declared_length, const std::string& body) {
  std::array<unsigned char, 8> header{};
  // Byte i holds bits 8i to 8i+7, so a length of 300 is written as 2C 01 followed by six zero
  // bytes.
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(declared_length >> (8 * i));
  return write_all(to_worker_, header.data(), header.size()) &&
         write_all(to_worker_, body.data(), body.size());
}

bool WorkerPipe::send(const brannic::Request& request) {
  const std::string body = request.SerializeAsString();
  return send_raw(body.size(), body);
}

std::optional<brannic::ResponseEnvelope> WorkerPipe::receive() {
  std::array<unsigned char, 8> header{};
  if (!read_exact(from_worker_, header.data(), header.size())) return std::nullopt;
  std::uint64_t length = 0;
  // Rebuilds the length from the last byte down, so 2C 01 00 00 00 00 00 00 gives 0x012C = 300
  // again; the body is then sized to whatever the header declares.
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  std::string body(length, '\0');
  if (!read_exact(from_worker_, body.data(), body.size())) return std::nullopt;
  brannic::ResponseEnvelope envelope;
  if (!envelope.ParseFromString(body)) return std::nullopt;
  return envelope;
}

void WorkerPipe::close_input() {
  close_fd(to_worker_);
}

void WorkerPipe::close_output() {
  close_fd(from_worker_);
}

int WorkerPipe::wait() {
  const auto status = child_.wait();
  // Gives -1 when the wait fails or when the child did not exit normally, as after a signal.
  if (!status || !WIFEXITED(status->wait_status)) return -1;
  return WEXITSTATUS(status->wait_status);
}

}  // namespace qx::brannic_support
