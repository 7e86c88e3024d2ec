// The three-dimensional convolution layer over five-dimensional tensors (N, C, D, H, W in memory),
// with its CPU implementation for float and 8-bit data.
//
// Params: the weights, packed as their layout word says (see Conv3DPacking); the bias when
// `bias_term` is set (float, or int32 for 8-bit); the prelu slopes last.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/core/padding.h"

namespace zephyl::nn {

// How the CPU finds the weights of a 3-D convolution; the weight tensor's layout word.
enum class Conv3DPacking : uint32_t {
  // [output][input][27]: 3x3x3 kernels only.
  kSlide = 20,
  // [group][block of 4 outputs][input of the group][taps][4 outputs]; depthwise
  // [block of 4 channels][taps][4 channels].
  kTile = 32,
  // [64 transform elements][block of 4 outputs][input][4 outputs], kernels already transformed
  // for 2x2x2 outputs from 4x4x4 inputs (8-bit: int16, scaled by 8).
  kWinograd = 44,
  // Float [output][input x taps]; 8-bit [block of 4 outputs][input x taps][4 outputs].
  kColumns = 45,
};

// The stored pad type of the CPU layer: 3-D numbers its border rules in its own order.
inline constexpr QenN_PadType kConv3DCpuPadTypes[] = {
    QenN_PadType::kConstant, QenN_PadType::kReplicate, QenN_PadType::kReflect,
    QenN_PadType::kSymmetric};

struct Extent3 {
  int32_t d = 0;
  int32_t h = 0;
  int32_t w = 0;

  constexpr int32_t volume() const { return d * h * w; }
  constexpr bool operator==(const Extent3&) const = default;
};

// The six pads of a volume, before and after along each axis.
struct Pads3 {
  PadPair d;
  PadPair h;
  PadPair w;

  constexpr bool any() const {
    return d.before != 0 || d.after != 0 || h.before != 0 || h.after != 0 || w.before != 0 ||
           w.after != 0;
  }
};

struct QenN_Conv3DLayer {
  static constexpr ClassId kClassId = 0x1BA;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kConv3d;

  QenN_Layer base;
  uint32_t reserved32 = 0;
  PadMode pad_mode = PadMode::kExplicit;
  float pad_value = 0.0F;  // 8-bit layers take its lowest byte
  uint32_t pad_type = 0;   // CPU: 0 constant, 1 replicate, 2 reflect, 3 symmetric
  int32_t group = 1;
  int32_t num_output = 1;
  // Depth first; the depth defaults are 0, which the shape rule refuses.
  Extent3 kernel{0, 1, 1};
  Extent3 stride{0, 1, 1};
  Extent3 dilation{0, 1, 1};
  int32_t pad_h_begin = 0;  // shape inference rewrites the pads in the SAME and VALID modes
  int32_t pad_w_begin = 0;
  int32_t pad_d_begin = 0;
  int32_t pad_h_end = 0;
  int32_t pad_w_end = 0;
  int32_t pad_d_end = 0;
  uint32_t bias_term = 0;
  uint32_t flag = 1;
  std::array<uint32_t, 3> reserved124{};
  int32_t requant_multiplier = 0;
  std::array<uint8_t, 3> reserved140{};
  uint8_t requant_shift = 0;
  std::array<uint32_t, 3> reserved144{};
  Activation activation = Activation::kNone;
  std::array<uint32_t, 8> reserved160{};

  // kBadArgument, with nothing changed, for an unknown pad mode, a kernel, stride or dilation below
  // 1, a negative pad, a dilated kernel larger than the padded input or an output no tensor holds.
  Result inferShape(const LayerView& op);
  // The output that the window rule gives an input with these pads, or kBadArgument as above.
  Result outputOf(const Dims& input, const Pads3& pads, Dims& output) const;
  // Whether the stored words give the stored output's C, H, W and D from the stored input: 2
  // otherwise, before any scratch is sized or any device asked for anything.
  Result checkStoredWindow(const LayerView& op) const;

  Pads3 pads() const {
    return {{pad_d_begin, pad_d_end}, {pad_h_begin, pad_h_end}, {pad_w_begin, pad_w_end}};
  }
  void setPads(const Pads3& pads);
  uint8_t padByte() const { return static_cast<uint8_t>(std::bit_cast<uint32_t>(pad_value)); }
};

static_assert(sizeof(QenN_Conv3DLayer) == 192);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, pad_mode, 36);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, pad_type, 44);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, kernel, 56);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, stride, 68);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, dilation, 80);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, pad_h_begin, 92);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, pad_d_end, 112);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, bias_term, 116);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, requant_multiplier, 136);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, requant_shift, 143);
QENN_ASSERT_OFFSET(QenN_Conv3DLayer, activation, 156);

using Conv3DOp = Op<QenN_Conv3DLayer>;

struct QenN_Conv3DCpuEnv {
  static constexpr ClassId kClassId = 0x363;
  using Layer = QenN_Conv3DLayer;

  ClassTag tag;
  WorkspaceOffset scratch;
  uint32_t workspace_bytes = 0;  // what the plan set aside; a call that needs more fails
  std::array<uint32_t, 7> reserved{};

  // A stored layer whose output does not follow from its input by the window rule is refused.
  Result init(const Conv3DOp& op) const;
  Result forward(const Conv3DOp& op) const;
  // 2 for weights, a bias or slopes shorter than the kernels read at the present shape.
  static Result reach(const Conv3DOp& op);

  // The scratch of one batch item, every area counted, for the layer's packing, type and shapes.
  static size_t scratchBytes(const Conv3DOp& op);
};
static_assert(sizeof(QenN_Conv3DCpuEnv) == 40);
QENN_ASSERT_OFFSET(QenN_Conv3DCpuEnv, workspace_bytes, 8);

}  // namespace zephyl::nn
