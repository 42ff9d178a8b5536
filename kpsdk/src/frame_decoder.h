// Finds the frame shown at a time: seek to the keyframe at or before it, decode forward.
#pragma once

#include <expected>

#include "failure.h"
#include "ffmpeg_handles.h"

namespace kp {

class FrameDecoder {
 public:
  // Starts a decoder for stream `stream` of `format`, which must outlive the decoder.
  [[nodiscard]] static std::expected<FrameDecoder, Failure> create(AVFormatContext& format,
                                                                   int stream);

  // The frame shown at `seconds` from the start of the stream: the last one that starts at or
  // before it, the first one when none does, the last one of the stream when the time lies past
  // its end. The frame stays valid until the next call.
  [[nodiscard]] std::expected<const AVFrame*, Failure> frame_at(double seconds);

 private:
  FrameDecoder(AVFormatContext& format, int stream, CodecHandle codec, PacketHandle packet,
               FrameHandle decoded, FrameHandle kept);

  // The stream's first timestamp; 0 when it states none.
  [[nodiscard]] std::int64_t start_time() const;
  // Target timestamp of `seconds` in the stream's time base.
  [[nodiscard]] std::int64_t timestamp_of(double seconds) const;
  void seek(std::int64_t target);
  // Feeds the next packet of the stream to the decoder, or the end of the stream; false once the
  // decoder has been told the stream has ended.
  [[nodiscard]] bool feed();

  AVFormatContext* format_;
  AVStream* stream_;
  CodecHandle codec_;
  PacketHandle packet_;
  FrameHandle decoded_;
  FrameHandle kept_;
  bool fresh_ = true;     // nothing read since the file was opened
  bool drained_ = false;  // the decoder was told the stream has ended
  int last_error_ = 0;    // the last read or decode error, for the diagnostic
};

}  // namespace kp
