// The worker's render request in plain records: what the request loop builds
// from a protocol Request and what the renderer binding hands to the library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::kpapi {

// Four numbers of one effect variable: a scalar sits in element 0 with the
// others at 0, a colour fills red, green, blue and alpha.
using VariableSlot = std::array<float, 4>;

// Kinds of an effect variable as the binding understands them.
inline constexpr std::uint8_t kVariableInt = 0;
inline constexpr std::uint8_t kVariableFloat = 1;
inline constexpr std::uint8_t kVariableColor = 2;
inline constexpr std::uint8_t kVariableDirection = 3;
inline constexpr std::uint8_t kVariableDouble = 4;

struct RenderEffectVariable {
  std::string name{};
  std::string description{};
  std::uint8_t kind = kVariableInt;
  VariableSlot min{};
  VariableSlot max{};
  VariableSlot default_value{};
  VariableSlot value{};

  bool operator==(const RenderEffectVariable&) const = default;
};

struct RenderEffect {
  std::string name{};
  std::string render_id{};
  std::string uuid{};  // empty when the effect has no identifier
  std::string behavior_description{};
  std::string category{};
  std::vector<RenderEffectVariable> variables{};

  bool operator==(const RenderEffect&) const = default;
};

// The largest width or height of a snapshot: the JPEG encoder refuses longer
// sides, so such a frame is refused before it is rendered.
inline constexpr std::int32_t kMaxJpegSide = 65500;

struct SnapshotRequest {
  std::string input{};
  std::vector<RenderEffect> effects{};
  std::array<float, 4> insets{};  // left, top, right, bottom
  float position = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rotation = 0;
  std::uint8_t flip = 0;   // 1 horizontal, 2 vertical, 3 both
  std::uint8_t alpha = 2;  // 0 straight, 1 premultiplied, 2 unknown
  std::uint8_t png = 0;    // 1 when a PNG buffer is asked for

  bool operator==(const SnapshotRequest&) const = default;
};

}  // namespace qx::kpapi
