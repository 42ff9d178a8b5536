#include "media_common/encode.h"

#include <memory>

#include "media_common/decode.h"
#include "messages/negative_zero.h"

namespace qx::messages {
namespace {

std::vector<std::uint8_t> serialise(const google::protobuf::Message& message) {
  // The length is known before the buffer is made: one allocation, exact size.
  const std::size_t size = message.ByteSizeLong();
  std::vector<std::uint8_t> bytes(size);
  if (size > 0) message.SerializeWithCachedSizesToArray(bytes.data());
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> encode_to_vec(const google::protobuf::Message& message) {
  // Texts that are not UTF-8 are written as they are; libprotobuf would
  // complain on stderr about them.
  silence_protobuf_logging();
  if (!detail::has_negative_zero(message)) return serialise(message);
  std::unique_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  detail::clear_negative_zero(*copy);
  return serialise(*copy);
}

}  // namespace qx::messages
