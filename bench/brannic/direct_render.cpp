/*
 * Decodes one frame of a video in process with the FFmpeg libraries, scales it to BGRA and writes
 * it as a JPEG with TurboJPEG, the benchmark's in-process baseline. render_direct opens the file
 * and the best video stream's decoder, seeks to the keyframe at or before the target time, and
 * decode_at feeds packets until a decoded frame reaches that time. The unique_ptr deleters free
 * each FFmpeg object on every early return.
 */
#include "direct_render.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qx::bench {
namespace {

// The deleters take the pointer by value and pass its address, because these FFmpeg free functions
// take a pointer to the pointer.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The first decoded frame at or after `target` (in stream time base).
bool decode_at(AVFormatContext* format, AVCodecContext* codec, int stream, std::int64_t target,
               AVFrame* frame) {
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  bool draining = false;
  for (;;) {
    if (!draining) {
      if (av_read_frame(format, packet.get()) < 0) {
        // End of input: a null packet puts the decoder into drain mode so the frames it still
        // buffers come out.
        draining = true;
        avcodec_send_packet(codec, nullptr);
      } else {
        // Packets of other streams are never sent; every packet is unreferenced so the next read
        // can reuse it.
        if (packet->stream_index == stream) avcodec_send_packet(codec, packet.get());
        av_packet_unref(packet.get());
      }
    }
    for (;;) {
      const int rc = avcodec_receive_frame(codec, frame);
      // The decoder needs more input before it can yield a frame, so go back and read another
      // packet.
      if (rc == AVERROR(EAGAIN)) break;
      // Covers end of stream after draining: no frame reached the target, so the render fails.
      if (rc < 0) return false;
      // While draining, the first frame that comes out is taken whatever its timestamp.
      if (frame->best_effort_timestamp >= target || draining) return true;
      av_frame_unref(frame);
    }
  }
}

bool write_jpeg(const std::string& output, const std::vector<unsigned char>& bgra, int width,
                int height) {
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool encoded = tjCompress2(encoder, bgra.data(), width, 0, height, TJPF_BGRA, &jpeg, &size,
                                   TJSAMP_420, 70, 0) == 0;
  tjDestroy(encoder);
  bool written = false;
  if (encoded) {
    if (std::FILE* file = std::fopen(output.c_str(), "wb")) {
      written = std::fwrite(jpeg, 1, size, file) == size;
      written = std::fclose(file) == 0 && written;
    }
  }
  tjFree(jpeg);
  return written;
}

}  // namespace

bool render_direct(const std::string& input, double seconds, int width, int height,
                   const std::string& output) {
  AVFormatContext* raw_format = nullptr;
  if (avformat_open_input(&raw_format, input.c_str(), nullptr, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw_format);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0) return false;
  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
  if (avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    return false;
  }

  const AVRational base = format->streams[stream]->time_base;
  // Seconds go to AV_TIME_BASE units, then to the stream's base: 1.0 s is 1000000, which becomes
  // 12800 for a 1/12800 time base.
  const std::int64_t target =
      av_rescale_q(static_cast<std::int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, base);
  // The backward flag lands on a keyframe at or before the target; decode_at then skips forward to
  // the target frame.
  av_seek_frame(format.get(), stream, target, AVSEEK_FLAG_BACKWARD);
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!decode_at(format.get(), codec.get(), stream, target, frame.get())) return false;

  // Scales from the frame's own size and pixel format straight to the requested size, 640x360 to
  // 480x270 here.
  std::unique_ptr<SwsContext, ScalerFree> scaler(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                     height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return false;
  // One packed plane of width*4 bytes per row, the same row length that pitch 0 means in
  // write_jpeg.
  std::vector<unsigned char> bgra(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* planes[] = {bgra.data()};
  const int strides[] = {width * 4};
  sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
  return write_jpeg(output, bgra, width, height);
}

}  // namespace qx::bench
