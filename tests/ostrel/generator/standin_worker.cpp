// A stand-in for the worker, for tests: it speaks the worker's packet
// protocol on its standard streams and behaves as the request's input asks:
//   "ok..."        answer with MediaInfo {url: input, codec: hex of the
//                  transformation's bytes, artist: "pid:<pid>"}
//   "slow:<ms>"    as "ok", after a pause; title tells whether the next
//                  request had already arrived before the answer ("overlap")
//                  or not ("serial")
//   "error:<text>" answer with a worker error carrying <text>
//   "noresult"     answer with an empty envelope
//   "nometa"       answer with a response without metadata
//   "garbage"      answer with a body that does not decode
//   "huge"         answer with a body above the packet limit, then serve on
//   "exit"         exit without an answer
//   "exit-while:<path> <name>"  exit without an answer while the file <path>
//                  exists, else as "ok" (<name> tells inputs apart)
//   "wait-while:<path> <name>"  answer as "ok" once the file <path> is gone
//                  (it holds the worker until a test lets it go)
//   "write..."     write a few bytes to the request's output, then as "ok";
//                  exit without an answer when that fails, as the real
//                  worker does when it cannot write its thumbnail
//   "hang"         never answer
// It exits when its standard input ends, like the real worker.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "brannic.pb.h"

namespace {

bool read_exact(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_exact(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n <= 0) std::_Exit(1);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_header(std::uint64_t length) {
  unsigned char header[8];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(length >> (8 * i));
  write_exact(header, sizeof header);
}

void write_body(const std::string& body) {
  write_header(body.size());
  write_exact(body.data(), body.size());
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool input_pending() {
  pollfd fd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

void answer_ok(const brannic::Request& request, const std::string& title) {
  brannic::ResponseEnvelope envelope;
  auto* info = envelope.mutable_response()->mutable_metadata();
  info->set_url(request.input());
  info->set_codec(hex(request.transformation().SerializeAsString()));
  info->set_artist("pid:" + std::to_string(::getpid()));
  info->set_title(title);
  write_body(envelope.SerializeAsString());
}

bool write_output(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fputs("thumbnail", file) >= 0;
  return std::fclose(file) == 0 && written;
}

void handle(const brannic::Request& request) {
  const std::string& input = request.input();
  brannic::ResponseEnvelope envelope;
  if (input.starts_with("ok")) {
    answer_ok(request, "");
  } else if (input.starts_with("exit-while:")) {
    const std::string flag = input.substr(11, input.find(' ') - 11);
    if (::access(flag.c_str(), F_OK) == 0) std::_Exit(1);
    answer_ok(request, "");
  } else if (input.starts_with("wait-while:")) {
    const std::string flag = input.substr(11, input.find(' ') - 11);
    while (::access(flag.c_str(), F_OK) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    answer_ok(request, "");
  } else if (input.starts_with("write")) {
    if (!write_output(request.output())) std::_Exit(1);
    answer_ok(request, "");
  } else if (input.starts_with("slow:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(input.substr(5))));
    answer_ok(request, input_pending() ? "overlap" : "serial");
  } else if (input.starts_with("error:")) {
    envelope.mutable_error()->set_message(input.substr(6));
    write_body(envelope.SerializeAsString());
  } else if (input == "noresult") {
    write_body("");
  } else if (input == "nometa") {
    write_body(std::string("\x0a\x00", 2));
  } else if (input == "garbage") {
    write_body(std::string("\x0a\x05\x01", 3));
  } else if (input == "huge") {
    write_body(std::string(1048577, 'a'));
  } else if (input == "exit") {
    std::_Exit(1);
  } else if (input == "hang") {
    for (;;) ::pause();
  } else {
    std::_Exit(2);
  }
}

}  // namespace

int main() {
  for (;;) {
    unsigned char header[8];
    if (!read_exact(header, sizeof header)) return 1;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
    std::string body(length, '\0');
    if (!read_exact(body.data(), body.size())) return 1;
    brannic::Request request;
    if (!request.ParseFromString(body)) return 1;
    handle(request);
  }
}
