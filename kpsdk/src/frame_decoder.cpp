#include "frame_decoder.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kp {

std::expected<FrameDecoder, Failure> FrameDecoder::create(AVFormatContext& format, int stream) {
  const AVCodecParameters& parameters = *format.streams[stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
  if (decoder == nullptr) {
    return std::unexpected(
        Failure{kpErrorDecoderUnavailable, avcodec_get_name(parameters.codec_id)});
  }
  CodecHandle codec(avcodec_alloc_context3(decoder));
  PacketHandle packet(av_packet_alloc());
  FrameHandle decoded(av_frame_alloc());
  FrameHandle kept(av_frame_alloc());
  if (!codec || !packet || !decoded || !kept) {
    return std::unexpected(Failure{kpErrorOutOfMemory, {}});
  }
  if (const int copied = avcodec_parameters_to_context(codec.get(), &parameters); copied < 0) {
    return std::unexpected(Failure{kpErrorDecoderUnavailable, av_error_text(copied)});
  }
  codec->pkt_timebase = format.streams[stream]->time_base;
  // One decoding thread. A snapshot decodes a few dozen frames at most: frame threads first need
  // a packet in flight per thread and slice threads synchronise on every frame, which costs more
  // than it saves (measured on a busy 8-core machine with FFmpeg's automatic thread count: a
  // 640x360 H.264 snapshot took 8 to 15 times as long, a 1920x1080 one 1.5 to 5 times).
  codec->thread_count = 1;
  if (const int opened = avcodec_open2(codec.get(), decoder, nullptr); opened < 0) {
    return std::unexpected(Failure{kpErrorDecoderUnavailable, av_error_text(opened)});
  }
  return FrameDecoder(format, stream, std::move(codec), std::move(packet), std::move(decoded),
                      std::move(kept));
}

FrameDecoder::FrameDecoder(AVFormatContext& format, int stream, CodecHandle codec,
                           PacketHandle packet, FrameHandle decoded, FrameHandle kept)
    : format_(&format),
      stream_(format.streams[stream]),
      codec_(std::move(codec)),
      packet_(std::move(packet)),
      decoded_(std::move(decoded)),
      kept_(std::move(kept)) {}

std::int64_t FrameDecoder::start_time() const {
  return stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
}

std::int64_t FrameDecoder::timestamp_of(double seconds) const {
  const std::int64_t start = start_time();
  if (!(seconds > 0)) return start;  // negative or not a number: the start
  const double ticks = seconds / av_q2d(stream_->time_base);
  // Far beyond any real stream, yet far from overflowing when the start is added.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);
  return start + static_cast<std::int64_t>(std::llround(std::min(ticks, kLimit)));
}

void FrameDecoder::seek(std::int64_t target) {
  // A file just opened is read from its start anyway, and some formats cannot seek at all.
  if (!(fresh_ && target <= start_time())) {
    if (av_seek_frame(format_, stream_->index, target, AVSEEK_FLAG_BACKWARD) < 0) {
      // Before the first keyframe: take the first one there is.
      (void)av_seek_frame(format_, stream_->index, target, 0);
    }
  }
  if (!fresh_) avcodec_flush_buffers(codec_.get());
  fresh_ = false;
  drained_ = false;
}

bool FrameDecoder::feed() {
  if (drained_) return false;
  for (;;) {
    const int read = av_read_frame(format_, packet_.get());
    if (read < 0) {
      if (read != AVERROR_EOF) last_error_ = read;
      // The end, or an unreadable rest: let the decoder hand out what it still holds.
      (void)avcodec_send_packet(codec_.get(), nullptr);
      drained_ = true;
      return true;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // A damaged packet is skipped; the frames around it may still decode.
    if (sent < 0 && sent != AVERROR(EAGAIN)) last_error_ = sent;
    return true;
  }
}

std::expected<const AVFrame*, Failure> FrameDecoder::frame_at(double seconds) {
  const std::int64_t target = timestamp_of(seconds);
  seek(target);
  av_frame_unref(kept_.get());
  bool have_frame = false;
  while (feed()) {
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), decoded_.get());
      // Wants more input; or, at the end, has none left and the next feed() stops the loop.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) {
        last_error_ = received;
        break;
      }
      const std::int64_t pts = decoded_->best_effort_timestamp;
      if (have_frame && pts != AV_NOPTS_VALUE && pts > target) {
        av_frame_unref(decoded_.get());
        return kept_.get();
      }
      av_frame_unref(kept_.get());
      av_frame_move_ref(kept_.get(), decoded_.get());
      have_frame = true;
      // Exactly on time, later than asked with nothing earlier, or without timestamps to compare.
      if (pts == AV_NOPTS_VALUE || pts >= target) return kept_.get();
    }
  }
  if (have_frame) return kept_.get();
  return std::unexpected(Failure{kpErrorDecodeFailed, last_error_ != 0 ? av_error_text(last_error_)
                                                                       : "no frame in the stream"});
}

}  // namespace kp
