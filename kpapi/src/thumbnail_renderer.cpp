// The renderer binding: translates the worker's records into the library's,
// checks and sizes snapshots, and turns every failure into an error text.
#include "kpapi/thumbnail_renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <new>

#include "kpAPI.h"
#include "platform/utf8.h"

namespace qx::kpapi {
namespace {

// Library codes of the values the binding passes.
constexpr std::int32_t kBackendCpu = 2;

// The binding's own failures go to the library's log before they are returned.
std::unexpected<RenderError> fail(std::string text) {
  // Logged at error level, which kpMessage writes to standard error as "[kpAPI] <text>"; the same
  // text is then returned, and take_snapshot prints it again through diagnostic.
  kpMessage(kpMessageError, text);
  return std::unexpected(RenderError{std::move(text)});
}

// Copies only name, description, kind and value; the library's displayName, ranges, defaults and
// stringValue stay empty or zero.
kpEffectVariable to_library(const RenderEffectVariable& variable) {
  kpEffectVariable out{};
  out.name = variable.name;
  out.description = variable.description;
  // Int, float and direction pass their kind code through unchanged; a kind not listed here leaves
  // type 0 and every value 0.
  switch (variable.kind) {
    case kVariableInt:
    case kVariableFloat:
    case kVariableDirection:
      out.type = variable.kind;
      out.value[0] = variable.value[0];
      break;
    case kVariableDouble:  // the library has one floating kind
      out.type = kVariableFloat;
      out.value[0] = variable.value[0];
      break;
    case kVariableColor:
      out.type = kVariableColor;
      // Colours copy every element of value, while scalars keep only element 0.
      std::copy(variable.value.begin(), variable.value.end(), out.value);
      break;
    default:
      break;
  }
  return out;
}

// One library effect per input effect, in the same order; the library only reports them through
// kpMessage and does not apply them.
std::vector<kpEffect> to_library(const std::vector<RenderEffect>& effects) {
  std::vector<kpEffect> out;
  out.reserve(effects.size());
  for (const auto& effect : effects) {
    kpEffect& e = out.emplace_back();
    e.name = effect.name;
    e.renderId = effect.render_id;
    e.uuid = effect.uuid;
    e.behaviorDescription = effect.behavior_description;
    e.category = effect.category;
    e.variables.reserve(effect.variables.size());
    for (const auto& variable : effect.variables) e.variables.push_back(to_library(variable));
  }
  return out;
}

// The request's 1 becomes kpFlipHorizontal and 2 becomes kpFlipVertical, so the codes are not
// passed through by number; 3 is both, and any other value, 0 included, means no flip.
kpFlipMode flip_mode(std::uint8_t flip) {
  switch (flip) {
    case 1:
      return kpFlipHorizontal;
    case 2:
      return kpFlipVertical;
    case 3:
      return kpFlipBoth;
    default:
      return kpFlipNone;
  }
}

// Request code 0 is straight alpha and 1 is premultiplied; any other value makes the library
// composite onto black with every alpha byte 255.
kpAlphaType alpha_type(std::uint8_t alpha) {
  switch (alpha) {
    case 0:
      return kpAlphaStraight;
    case 1:
      return kpAlphaPremultiplied;
    default:
      return kpAlphaIgnore;
  }
}

// Four bytes per requested pixel: never less than the library writes, and
// what the JPEG step reads. A side below zero reserves nothing (the library
// refuses such a size).
std::size_t pixel_bytes(const SnapshotParams& params) {
  // Clamping first keeps a negative side from becoming a huge unsigned count: width -5 gives 0
  // bytes, while 320 x 240 gives 307200.
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(params.width, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(params.height, 0));
  return w * h * 4;
}

}  // namespace

// Puts a backslash before each quote or backslash, then wraps the whole text in quotes: a"b
// becomes "a\"b" with its outer quotes.
std::string RenderError::diagnostic() const {
  std::string out = "\"";
  for (char c : message) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::expected<std::unique_ptr<ThumbnailRenderer>, RenderError> new_thumbnail_renderer(
    const std::string& resource_path) {
  try {
    kpRenderCreateOptions options;
    options.resourcePath = resource_path.c_str();  // the library copies it
    options.backend = kBackendCpu;
    options.hardwareDecoding = false;
    options.offscreen = true;
    options.sharedContext = nullptr;
    // The renderer lives in storage of the library's stated size; its
    // virtual destructor gives that storage back.
    void* storage = ::operator new(kpThumbnailRendererStorageSize);
    kpThumbnailRenderer* renderer = nullptr;
    try {
      // Built in place; if the constructor throws, the storage is released here and the exception
      // goes on to the outer catch, which turns any std::exception, a failed allocation included,
      // into a RenderError.
      renderer = new (storage) kpThumbnailRenderer(options);
    } catch (...) {
      ::operator delete(storage);
      throw;
    }
    return std::unique_ptr<ThumbnailRenderer>(new ThumbnailRenderer(renderer));
  } catch (const std::exception& e) {
    return std::unexpected(RenderError{e.what()});
  }
}

ThumbnailRenderer::~ThumbnailRenderer() {
  // The library's virtual destructor and its class operator delete give back the storage from
  // ::operator new; a null renderer_ makes this a no-op.
  delete renderer_;
}

std::expected<RenderMediaInfo, RenderError> ThumbnailRenderer::MediaFileOpen(
    std::string_view path, const std::vector<RenderEffect>& effects, bool audio) {
  try {
    const std::vector<kpEffect> library_effects = to_library(effects);
    // kpMessage drops info messages, so this line prints nothing; note that the conversion runs
    // before the null check.
    kpMessage(kpMessageInfo, "effect_list size: %i", static_cast<int>(library_effects.size()));
    if (renderer_ == nullptr) return fail("renderer is nullptr");

    // Reset by hand before the call; the library leaves data unspecified on failure, so nothing is
    // read from it in that case.
    kpMediaData data;
    data.width = data.height = data.audioChannels = 0;
    data.fps = data.duration = 0;
    data.rotation = data.contentType = 0;
    data.seekable = true;
    data.hasAlpha = false;
    // Cuts at the first NUL, so "a.mp4\0x" opens "a.mp4"; without a NUL, find gives npos and the
    // whole path is kept.
    const std::string url(path.substr(0, path.find('\0')));
    const int result = renderer_->MediaFileOpen(url, data, library_effects, audio ? 1 : 0);
    if (result != kpSuccess) {
      // Reports the full path, including any NUL and what follows it, together with the library's
      // integer result code.
      return fail(fmt::format("Failed to open media file: {}, Error: {}", path, result));
    }
    if (!platform::is_valid_utf8(data.codec) || !platform::is_valid_utf8(data.artist) ||
        !platform::is_valid_utf8(data.title)) {
      // The library did open it; nobody else will close it.
      renderer_->MediaFileClose(false);
      return std::unexpected(RenderError{"media file text is not valid UTF-8"});
    }
    return RenderMediaInfo{.width = data.width,
                           .height = data.height,
                           .fps = data.fps,
                           .duration = data.duration,
                           .audio_channels = data.audioChannels,
                           .codec = std::move(data.codec),
                           .artist = std::move(data.artist),
                           .title = std::move(data.title),
                           .rotation = data.rotation,
                           .content_type = data.contentType,
                           .has_alpha = data.hasAlpha};
  } catch (const std::exception& e) {
    return std::unexpected(RenderError{e.what()});
  }
}

std::expected<PixelBuffer, RenderError> ThumbnailRenderer::MediaFileSnapshot(
    const SnapshotParams& params) const {
  try {
    if (renderer_ == nullptr) return fail("renderer is nullptr");
    // Size failures go through fail so they reach the library log too; they are checked before the
    // PNG flag, so an oversized PNG request reports its size.
    if (auto size = check_snapshot_size(params); !size) return fail(size.error().message);
    const kpFlipMode flip = flip_mode(params.flip);
    const kpAlphaType alpha = alpha_type(params.alpha);
    if (params.png == 1) {
      return fail("kpThumbnailRenderer does not support generating snapshot in PNG format");
    }
    // Not zeroed: the library overwrites every byte on success.
    const std::size_t bytes = pixel_bytes(params);
    PixelBuffer buffer{std::make_unique_for_overwrite<std::uint8_t[]>(bytes), bytes};
    // Passes the requested width and height, not the scaled size; insets go as null and the
    // reserved argument as 0, as the library requires.
    const int result = renderer_->MediaFileSnapshot(params.time, buffer.data.get(), params.width,
                                                    params.height, nullptr, flip, 0, alpha);
    if (result != kpSuccess) return fail("Failed to generate snapshot");
    return buffer;
  } catch (const std::exception& e) {
    return std::unexpected(RenderError{e.what()});
  }
}

// Only logs here, since closing has no result to return.
void ThumbnailRenderer::MediaFileClose() {
  if (renderer_ == nullptr) {
    kpMessage(kpMessageError, std::string("renderer is nullptr"));
    return;
  }
  renderer_->MediaFileClose(false);
}

}  // namespace qx::kpapi
