/*
 * Makes the test media on demand by spawning the ffmpeg command-line tool into one temporary
 * folder per process, and decodes reference frames the same way. media checks the folder first, so
 * each file is built at most once per process; derived files call media for their source, which
 * builds it first. reference_frame writes raw BGRA into the same folder and reads the wanted frame
 * back. The pixel and difference helpers work on those byte vectors, and make_renderer points the
 * renderer's resource path at the same folder.
 */
#include "test_media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

extern char** environ;

namespace kptest {
namespace {

namespace fs = std::filesystem;

// mkdtemp rewrites the XXXXXX of the pattern in place, which is why the string's own buffer is
// passed; creation failure throws. Removal on destruction ignores errors.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kpsdk-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Four one-second solid colour sources of {w} x {h} are stacked two by two, red and lime over blue
// and white, so the whole picture is 2w x 2h in yuv420p.
const std::string kQuadFilter =
    "color=c=red:s={w}x{h}:d=1[a];color=c=lime:s={w}x{h}:d=1[b];"
    "color=c=blue:s={w}x{h}:d=1[c];color=c=white:s={w}x{h}:d=1[d];"
    "[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack,format=yuv420p";

// Replaces every placeholder; quad_filter(320, 180) gives a 640 x 360 picture.
std::string quad_filter(int half_width, int half_height) {
  std::string filter = kQuadFilter;
  for (std::size_t at; (at = filter.find("{w}")) != std::string::npos;) {
    filter.replace(at, 3, std::to_string(half_width));
  }
  for (std::size_t at; (at = filter.find("{h}")) != std::string::npos;) {
    filter.replace(at, 3, std::to_string(half_height));
  }
  return filter;
}

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  // -nostdin keeps ffmpeg from reading the test's input, -loglevel error limits its log to errors,
  // -y overwrites an existing output.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> recipe(const std::string& name, const std::string& out) {
  if (name == "clip.mp4") {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "2", "-pix_fmt",
                   "yuv420p", "-c:v", "libx264", "-g", "12", "-metadata", "artist=Test Artist",
                   "-metadata", "title=Test Title", out});
  }
  if (name == "quad.mp4") {
    return ffmpeg({"-filter_complex", quad_filter(320, 180), "-r", "25", "-c:v", "libx264", out});
  }
  if (name == "quad43.mp4") {
    return ffmpeg({"-filter_complex", quad_filter(240, 180), "-r", "25", "-c:v", "libx264", out});
  }
  if (name == "quad_wide_pixels.mp4") {
    return ffmpeg({"-filter_complex", quad_filter(160, 180) + ",setsar=2", "-r", "25", "-c:v",
                   "libx264", out});
  }
  if (name.starts_with("quad_tag")) {
    // Drops the 8-character prefix and the 4-character ".mp4": "quad_tag90.mp4" has 14 characters,
    // so substr(8, 2) gives "90". The video is stream-copied from quad.mp4, only tagged.
    const std::string degrees = name.substr(8, name.size() - 8 - 4);
    return ffmpeg(
        {"-i", media("quad.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=" + degrees, out});
  }
  if (name == "quad.png") {
    return ffmpeg(
        {"-filter_complex", quad_filter(32, 18) + ",format=rgb24", "-frames:v", "1", out});
  }
  if (name == "alpha.png") {
    return ffmpeg(
        {"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64,format=rgba", "-frames:v", "1", out});
  }
  if (name == "tone.wav") {
    return ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2", out});
  }
  // Any name without a recipe throws rather than yielding a missing file.
  throw std::invalid_argument("unknown test media " + name);
}

}  // namespace

const fs::path& temp_dir() {
  // A function-local static: made on first call and removed with its contents at static
  // destruction.
  static TempDir dir;
  return dir.path;
}

bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The spawn interface wants char*; the strings stay alive in argv until the child has been
  // started.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to /dev/null; standard error is inherited, so ffmpeg's error lines still
  // show.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  // False also when the child is ended by a signal, since WIFEXITED then fails.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string media(const std::string& name) {
  const fs::path path = temp_dir() / name;
  if (fs::exists(path)) return path.string();
  // The existence check above means special files are written once, like recipe output.
  if (name == "notmedia.txt") {
    std::ofstream(path) << "This is a plain text file, not a media file.\n";
  } else if (name == "damaged.mp4") {
    // clip.mp4 with a stretch of its frame data overwritten.
    fs::copy_file(media("clip.mp4"), path);
    // Overwrites size / 4 marker bytes from offset size / 3; a 300000-byte file loses bytes 100000
    // to 174999. Building clip.mp4 first is done by the nested media call.
    const auto size = fs::file_size(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 3));
    const std::string junk(size / 4, '\x5a');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  } else if (!run(recipe(name, path.string()))) {
    throw std::runtime_error("ffmpeg failed to make " + name);
  }
  return path.string();
}

std::vector<std::uint8_t> reference_frame(const std::string& file,
                                          const std::vector<std::string>& seek_args, int width,
                                          int height, bool last) {
  // The counter gives each call its own output file, so no reference overwrites an earlier one.
  static int counter = 0;
  const fs::path out = temp_dir() / ("reference-" + std::to_string(counter++) + ".bgra");
  std::vector<std::string> args = seek_args;
  args.insert(args.end(),
              {"-i", file, "-vf",
               "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear",
               "-pix_fmt", "bgra", "-f", "rawvideo"});
  // Without -frames:v 1 every decoded frame is written, and the slice below returns the last one.
  if (!last) args.insert(args.end(), {"-frames:v", "1"});
  args.push_back(out.string());
  if (!run(ffmpeg(args))) throw std::runtime_error("ffmpeg failed to decode " + file);
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), {});
  const std::size_t frame = static_cast<std::size_t>(width) * height * 4;
  if (all.size() < frame) throw std::runtime_error("short reference frame");
  // The final width * height * 4 bytes: the only frame in the one-frame case, the last frame
  // otherwise.
  return {all.end() - static_cast<std::ptrdiff_t>(frame), all.end()};
}

Bgra pixel(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
  // Rows are width * 4 bytes apart: x 2, y 1 in a 480-wide frame starts at (480 + 2) * 4 = 1928.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

double mean_abs_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Unequal or empty inputs give 1e9, far above the thresholds the tests compare against.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

RendererPtr make_renderer() {
  // Static, so the c_str pointer handed to the renderer stays valid for every renderer made.
  static const std::string resources = (temp_dir()).string();
  kpRenderCreateOptions options;
  options.resourcePath = resources.c_str();
  options.backend = kpRenderBackendCpu;
  options.hardwareDecoding = false;
  options.offscreen = true;
  options.sharedContext = nullptr;
  // Raw storage of kpThumbnailRendererStorageSize bytes with the renderer built in it by placement
  // new; RendererDeleter later calls delete on it.
  void* storage = ::operator new(kpThumbnailRendererStorageSize);
  return RendererPtr(new (storage) kpThumbnailRenderer(options));
}

}  // namespace kptest
