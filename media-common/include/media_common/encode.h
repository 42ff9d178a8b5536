// Encoding of outgoing messages in the wire form the peers expect: a float or
// double field holding -0.0 is left out like 0.0 (libprotobuf would write it),
// NaN is written, present empty sub-messages are written.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <vector>

namespace qx::messages {

// The encoded bytes of `message`, in one buffer allocated at its exact size.
[[nodiscard]] std::vector<std::uint8_t> encode_to_vec(const google::protobuf::Message& message);

}  // namespace qx::messages
