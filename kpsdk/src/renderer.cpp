// The public renderer: checks arguments, contains every failure and reports it.
#include <mutex>
#include <new>

#include "kpAPI.h"
#include "renderer_impl.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg would otherwise write its own warnings and per-packet complaints to standard error;
// the library reports what matters itself.
void quiet_ffmpeg() {
  static std::once_flag once;
  // call_once sets FFmpeg's global log level only once, even when renderers are constructed
  // concurrently, leaving only fatal messages.
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

// `text` with control characters escaped, so that an url cannot forge further log lines.
std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Bytes from 0x20 up, other than DEL, pass unchanged, so bytes of 0x80 and above (UTF-8
    // sequences included) are kept; only C0 controls and DEL are escaped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      out.push_back(c);
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Each escaped byte becomes four characters, high nibble first: a newline (0x0a) becomes \x0a.
    out.append("\\x").push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xf]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

// Logs one error line with the operation, the escaped subject, and the failure's text and
// diagnostic, then returns the failure's code for the caller to pass on.
int report(const kp::Failure& failure, const char* operation, const std::string& subject) {
  kpMessage(kpMessageError, "%s \"%s\" failed: %s: %s", operation, printable(subject).c_str(),
            std::string(failure.text()).c_str(), failure.diagnostic().c_str());
  return failure.code;
}

// Runs `body` (returning std::expected<void, kp::Failure>) with every exception contained.
template <typename Body>
int guarded(const char* operation, const std::string& subject, Body&& body) {
  try {
    const auto done = body();
    return done ? kpSuccess : report(done.error(), operation, subject);
  } catch (const std::bad_alloc&) {
    return report({kpErrorOutOfMemory, {}}, operation, subject);
  } catch (const std::exception& error) {
    return report({kpErrorInternal, error.what()}, operation, subject);
  } catch (...) {
    return report({kpErrorInternal, {}}, operation, subject);
  }
}

// Accepts only values in the inclusive enumerator range, so an out-of-range integer cast to the
// enum is refused.
bool known_flip(kpFlipMode flip) {
  return flip >= kpFlipNone && flip <= kpFlipBoth;
}
bool known_alpha(kpAlphaType alpha) {
  return alpha >= kpAlphaStraight && alpha <= kpAlphaIgnore;
}

}  // namespace

kpThumbnailRenderer::kpThumbnailRenderer(const kpRenderCreateOptions& options)
    : impl_(new kpThumbnailRendererImpl(options)) {
  quiet_ffmpeg();
}

kpThumbnailRenderer::~kpThumbnailRenderer() {
  delete impl_;
}

void kpThumbnailRenderer::operator delete(void* storage) noexcept {
  ::operator delete(storage);
}

int kpThumbnailRenderer::MediaFileOpen(const std::string& url, kpMediaData& data,
                                       const std::vector<kpEffect>& effects, int isAudio) {
  // Any nonzero isAudio opens the file for its properties only; the url becomes the escaped
  // subject of any log line.
  return guarded("opening", url, [&] { return impl_->open(url, data, effects, isAudio != 0); });
}

int kpThumbnailRenderer::MediaFileSnapshot(double time, std::uint8_t* pixels, int width, int height,
                                           const kpINSETSf* /*insets*/, kpFlipMode flip,
                                           int reserved, kpAlphaType alphaType) {
  static const std::string kSubject = "snapshot";
  return guarded("taking", kSubject, [&]() -> std::expected<void, kp::Failure> {
    // The arguments the implementation does not take are checked here; insets is ignored.
    if (reserved != 0 || !known_flip(flip) || !known_alpha(alphaType)) {
      return std::unexpected(
          kp::Failure{kpErrorInvalidArgument, "flip, alpha type or reserved argument"});
    }
    return impl_->snapshot(time, pixels, width, height, flip, alphaType);
  });
}

void kpThumbnailRenderer::MediaFileClose(bool /*reserved*/) {
  // Closing is not guarded and reports nothing.
  impl_->close();
}
