#include "media.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace qx::e2e {

namespace {

// Encodes `seconds` of the test pattern at `width` x `height` into `path`;
// `more_input` names a further input (with its options) and how it is used.
std::expected<void, std::string> encode_test_pattern(const std::filesystem::path& path, int width,
                                                     int height, int seconds,
                                                     std::string_view more_input) {
  // libx264 would pick yuv444p for testsrc without -pix_fmt, which players
  // and the worker's tests do not expect.
  const std::string command = fmt::format(
      "ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc=size={}x{}:rate=25 {} -t {} "
      "-pix_fmt yuv420p -c:v libx264 '{}'",
      width, height, more_input, seconds, path.string());
  if (std::system(command.c_str()) != 0) return std::unexpected(command);
  return {};
}

}  // namespace

std::expected<void, std::string> make_video(const std::filesystem::path& path, int width,
                                            int height, int seconds) {
  return encode_test_pattern(path, width, height, seconds, "");
}

std::expected<void, std::string> make_titled_video(const std::filesystem::path& path,
                                                   std::string_view title) {
  // The tag goes through a metadata file: it may be far longer than a command line.
  const std::filesystem::path metadata = path.string() + ".ffmetadata";
  {
    std::ofstream out(metadata, std::ios::binary);
    out << ";FFMETADATA1\ntitle=";
    for (const char c : title) {
      if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out.put('\\');
      out.put(c);
    }
    out << '\n';
    if (!out.flush()) return std::unexpected("cannot write " + metadata.string());
  }
  auto made = encode_test_pattern(
      path, 64, 36, 1, fmt::format("-f ffmetadata -i '{}' -map_metadata 1", metadata.string()));
  std::filesystem::remove(metadata);
  return made;
}

bool make_garbage(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 37 + 11) % 251));
  return static_cast<bool>(out.flush());
}

std::expected<JpegFacts, std::string> read_jpeg_facts(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  JpegFacts facts;
  const std::size_t n = bytes.size();
  facts.starts_with_soi = n >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8;
  facts.ends_with_eoi = n >= 2 && bytes[n - 2] == 0xff && bytes[n - 1] == 0xd9;
  if (!facts.starts_with_soi) return facts;
  // Walk the marker segments up to the first frame header; every segment
  // before the scan carries a two-byte length that includes itself.
  for (std::size_t at = 2; at + 4 <= n;) {
    if (bytes[at] != 0xff) return std::unexpected(fmt::format("no marker at byte {}", at));
    const unsigned char marker = bytes[at + 1];
    const std::size_t length = bytes[at + 2] << 8 | bytes[at + 3];
    if (marker == 0xc0) {
      if (at + 9 > n) return std::unexpected("truncated SOF0");
      facts.height = bytes[at + 5] << 8 | bytes[at + 6];
      facts.width = bytes[at + 7] << 8 | bytes[at + 8];
      return facts;
    }
    if (marker == 0xda) break;  // the scan came first: no SOF0
    at += 2 + length;
  }
  return facts;
}

}  // namespace qx::e2e
