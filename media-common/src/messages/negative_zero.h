// Finding and clearing -0.0 in float and double fields: the wire form leaves
// it out like 0.0, while libprotobuf would write it.
#pragma once

#include <google/protobuf/message.h>

namespace qx::messages::detail {

// True when some float or double field of `message`, or of a message inside
// it, holds -0.0.
[[nodiscard]] bool has_negative_zero(const google::protobuf::Message& message);

// Sets every such field to 0.0.
void clear_negative_zero(google::protobuf::Message& message);

}  // namespace qx::messages::detail
