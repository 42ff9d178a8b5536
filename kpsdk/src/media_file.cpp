/*
 * Opens a local media file behind two gates. url_scheme refuses every protocol except file, and
 * the regular-file opener plus the protocol whitelist confine FFmpeg, including for resources a
 * format opens itself. open_media_file then probes the streams, picks the main video and audio
 * streams and classifies the content. describe copies a MediaFile into the public kpMediaData;
 * codec, duration and tags come from the video stream, or from the audio stream when there is no
 * video.
 */
#include "media_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "local_io.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace kp {
namespace {

// The characters FFmpeg accepts in a protocol name.
constexpr std::string_view kSchemeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

// Errors about an unreachable path, including ENODEV from the regular-file opener, become
// file-not-found. Any error not listed counts as an unsupported format.
Failure open_failure(int error) {
  switch (error) {
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(EISDIR):
    case AVERROR(ENOTDIR):
    case AVERROR(ENAMETOOLONG):
    case AVERROR(ELOOP):
    case AVERROR(EPERM):
    case AVERROR(ENODEV):
      return {kpErrorFileNotFound, av_error_text(error)};
    case AVERROR(ENOMEM):
      return {kpErrorOutOfMemory, av_error_text(error)};
    case AVERROR_PROTOCOL_NOT_FOUND:
      return {kpErrorProtocolNotAllowed, av_error_text(error)};
    default:
      return {kpErrorUnsupportedFormat, av_error_text(error)};
  }
}

// A default-disposition video stream wins; without one, the first picture stream is used. For
// example, streams cover, video, video(default) give 2, and no picture stream gives -1.
int main_video_stream(const AVFormatContext& format) {
  int found = -1;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art is no picture
    if (found < 0 || (stream.disposition & AV_DISPOSITION_DEFAULT)) found = static_cast<int>(i);
    if (stream.disposition & AV_DISPOSITION_DEFAULT) break;
  }
  return found;
}

bool is_still_image(const AVFormatContext& format) {
  const std::string_view name = format.iformat->name;
  // Single pictures are read by the image-file reader or one of the piped image readers.
  return name == "image2" || name.ends_with("_pipe");
}

// Audio decides the type only when there is no picture stream; a video stream read by an image
// reader makes an image.
kpContentType content_of(const MediaFile& file) {
  if (file.video_stream >= 0) return is_still_image(*file.format) ? kpContentImage : kpContentVideo;
  if (file.audio_stream >= 0) return kpContentAudio;
  return kpContentOther;
}

// The container duration, in AV_TIME_BASE units, comes first; then the main stream's duration in
// its own time base. The result is 0 when neither is known and positive.
float duration_of(const AVFormatContext& format, const AVStream* main) {
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    return static_cast<float>(static_cast<double>(format.duration) / AV_TIME_BASE);
  }
  if (main != nullptr && main->duration != AV_NOPTS_VALUE && main->duration > 0) {
    return static_cast<float>(static_cast<double>(main->duration) * av_q2d(main->time_base));
  }
  return 0;
}

// Container tags win over the main stream's. Without AV_DICT_MATCH_CASE the key matches regardless
// of case. The result is empty when neither level has the key.
std::string tag(const AVFormatContext& format, const AVStream* main, const char* key) {
  if (const AVDictionaryEntry* entry = av_dict_get(format.metadata, key, nullptr, 0)) {
    return entry->value;
  }
  if (main != nullptr) {
    if (const AVDictionaryEntry* entry = av_dict_get(main->metadata, key, nullptr, 0)) {
      return entry->value;
    }
  }
  return {};
}

// Uses the declared pixel format; an unknown format gives no descriptor and so reports no alpha.
bool has_alpha(const AVCodecParameters& parameters) {
  const AVPixFmtDescriptor* descriptor =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

}  // namespace

std::int32_t display_rotation(const AVStream& stream) {
  std::size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // Side data too short for a 3x3 matrix of 32-bit values is treated as absent.
  if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) return 0;
  // The matrix turns counter-clockwise; the record reports clockwise degrees in [0, 360).
  const double degrees = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (!std::isfinite(degrees)) return 0;
  // Folds the angle into [0, 360) before rounding: -90 gives 270. Rounding can reach 360 (359.7
  // does), and the modulo turns that into 0.
  const long rounded = std::lround(degrees - 360.0 * std::floor(degrees / 360.0));
  return static_cast<std::int32_t>(rounded % 360);
}

std::optional<std::string_view> url_scheme(std::string_view url) {
  if (url.starts_with("subfile,")) return "subfile";
  const std::size_t length = url.find_first_not_of(kSchemeChars);
  if (length == 0 || length == std::string_view::npos || url[length] != ':') return std::nullopt;
  return url.substr(0, length);
}

std::expected<MediaFile, Failure> open_media_file(const std::string& url) {
  // A "file:" url passes here; local_path strips the prefix for the stat check.
  if (const auto scheme = url_scheme(url); scheme && *scheme != "file") {
    return std::unexpected(Failure{kpErrorProtocolNotAllowed, std::string(*scheme)});
  }
  // The check runs before any FFmpeg allocation; the installed opener repeats it at each open.
  if (!is_regular_file(url)) {
    return std::unexpected(Failure{kpErrorFileNotFound, "no such regular file"});
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return std::unexpected(Failure{kpErrorOutOfMemory, {}});
  restrict_to_regular_files(*raw);
  AVDictionary* options = nullptr;
  // The whitelist also binds every resource a format opens by itself (playlists, references).
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // On failure avformat_open_input frees the context itself, so nothing is owned yet; av_dict_free
  // releases the options it left unused.
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::unexpected(open_failure(opened));

  MediaFile file;
  // From here the handle owns the context, so each early return closes it.
  file.format.reset(raw);
  if (const int found = avformat_find_stream_info(raw, nullptr); found < 0) {
    return std::unexpected(Failure{kpErrorUnsupportedFormat, av_error_text(found)});
  }
  file.video_stream = main_video_stream(*raw);
  // av_find_best_stream returns a negative error code when there is no audio; that is normalised
  // to -1.
  const int audio = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  file.audio_stream = audio >= 0 ? audio : -1;
  file.content = content_of(file);
  return file;
}

void describe(const MediaFile& file, kpMediaData& data) {
  const AVFormatContext& format = *file.format;
  const AVStream* video = file.video_stream >= 0 ? format.streams[file.video_stream] : nullptr;
  const AVStream* audio = file.audio_stream >= 0 ? format.streams[file.audio_stream] : nullptr;
  const AVStream* main = video != nullptr ? video : audio;

  // Every field is reset first, so absent streams leave zeros and empty strings.
  data = kpMediaData{};
  if (video != nullptr) {
    // Negative dimensions are clamped to 0 before the unsigned cast.
    data.width = static_cast<std::uint32_t>(std::max(video->codecpar->width, 0));
    data.height = static_cast<std::uint32_t>(std::max(video->codecpar->height, 0));
    const AVRational rate = video->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0) data.fps = static_cast<float>(av_q2d(rate));
    data.rotation = display_rotation(*video);
    data.hasAlpha = has_alpha(*video->codecpar);
  }
  if (audio != nullptr) {
    data.audioChannels =
        static_cast<std::uint32_t>(std::max(audio->codecpar->ch_layout.nb_channels, 0));
  }
  if (main != nullptr) data.codec = avcodec_get_name(main->codecpar->codec_id);
  data.duration = duration_of(format, main);
  data.artist = tag(format, main, "artist");
  data.title = tag(format, main, "title");
  data.contentType = file.content;
  // The file counts as seekable only when the I/O layer can seek normally and the format does not
  // mark itself unseekable.
  data.seekable = format.pb != nullptr && (format.pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
                  (format.ctx_flags & AVFMTCTX_UNSEEKABLE) == 0;
}

}  // namespace kp
