/*
 * Builds the worker's reply envelopes: an error carrying only a message, or a response whose
 * metadata copies the request's URL, the media's numbers and flags, and three length-limited
 * texts.
 */
#include "reply.h"

#include "platform/utf8.h"

namespace qx::worker {

::brannic::ResponseEnvelope error_reply(const char* message) {
  ::brannic::ResponseEnvelope envelope;
  envelope.mutable_error()->set_message(message);
  return envelope;
}

::brannic::ResponseEnvelope media_reply(const std::string& url,
                                        const kpapi::RenderMediaInfo& media) {
  ::brannic::ResponseEnvelope envelope;
  qx::data::MediaInfo& info = *envelope.mutable_response()->mutable_metadata();
  info.set_url(url);
  info.set_width(media.width);
  info.set_height(media.height);
  info.set_fps(media.fps);
  info.set_duration(media.duration);
  info.set_num_audio_channels(media.audio_channels);
  // Each of codec, artist and title keeps at most 65,536 bytes, so together they add no more than
  // 192 KiB to the reply, whatever the file's tags hold.
  info.set_codec(std::string(platform::utf8_prefix(media.codec, kMaxMediaTextBytes)));
  info.set_artist(std::string(platform::utf8_prefix(media.artist, kMaxMediaTextBytes)));
  info.set_title(std::string(platform::utf8_prefix(media.title, kMaxMediaTextBytes)));
  info.set_rotation(media.rotation);
  info.set_content_type(media.content_type);
  info.set_has_alpha_channel(media.has_alpha);
  return envelope;
}

}  // namespace qx::worker
