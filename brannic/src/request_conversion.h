// Turns a worker Request into the renderer's SnapshotRequest: insets
// reordered, flip/alpha/png codes, enabled effects only.
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include <vector>

#include "brannic.pb.h"
#include "kpapi/snapshot_request.h"

namespace qx::worker {

// A request without a transformation is rendered as an all-zero one.
[[nodiscard]] kpapi::SnapshotRequest make_snapshot_request(const ::brannic::Request& request);

// The enabled effects, in their order.
[[nodiscard]] std::vector<kpapi::RenderEffect> convert_effects(
    const google::protobuf::RepeatedPtrField<qx::data::Effect>& effects);

// Exactly one record per variable, in order.
[[nodiscard]] std::vector<kpapi::RenderEffectVariable> collect_effect_variables(
    const google::protobuf::RepeatedPtrField<qx::data::EffectVariable>& variables);

[[nodiscard]] kpapi::RenderEffectVariable convert_effect_variables(
    const qx::data::EffectVariable& variable);

}  // namespace qx::worker
