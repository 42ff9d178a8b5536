// The one-line text form of a worker Request for log lines.
#pragma once

#include <string>

#include "brannic.pb.h"

namespace qx::messages {

// Renders `request` with every field, defaults included, in field order:
//   Request { input: "a.mov", output: "b.jpg", transformation: Some(Transformation { ... }) }
// An optional sub-message is "Some(...)" when present and "None" when absent;
// the choice of EffectVariable is the entry `type` with e.g.
// "Some(Int(EffectInt { value: 3, ... }))". Texts are quoted with \" \\ \t \r
// \n \0 escaped and other control characters (C0, DEL, C1) as \u{hex};
// enumerations by their short name (TopLeft, Premultiplied) or else as numbers.
[[nodiscard]] std::string render_request(const brannic::Request& request);

}  // namespace qx::messages
