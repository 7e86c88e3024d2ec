// The two-dimensional convolution layer: plain, grouped or depthwise, with stride, dilation,
// padding, a bias and a fused activation. Every back end reads the same parameter block.
//
// Params: the weights, [output][input of the group][row][column]; the bias; the prelu slopes.
// A second input supplies the weights at run time.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/core/padding.h"

namespace zephyl::nn {

struct QenN_ConvParam {
  uint32_t unused = 0;
  PadMode pad_mode = PadMode::kExplicit;
  float pad_value = 0.0F;  // 8-bit layers take its lowest byte
  QenN_PadType pad_type = QenN_PadType::kConstant;
  int32_t group = 1;
  int32_t num_output = 1;
  int32_t kernel_h = 1;
  int32_t kernel_w = 1;
  int32_t stride_h = 1;
  int32_t stride_w = 1;
  int32_t dilation_h = 1;
  int32_t dilation_w = 1;
  int32_t pad_top = 0;  // shape inference rewrites the pads in the SAME and VALID modes
  int32_t pad_left = 0;
  int32_t pad_bottom = 0;
  int32_t pad_right = 0;
  int32_t bias_term = 0;
  int32_t split_count = 1;  // CPU: slices of a group's output channels
  std::array<uint32_t, 3> reserved104{};
  int32_t requant_multiplier = 0;
  std::array<uint8_t, 3> reserved120{};
  uint8_t requant_shift = 0;
  std::array<uint32_t, 3> reserved124{};
  Activation activation = Activation::kNone;
  uint32_t per_channel = 0;  // CPU, 8-bit: 1 for a quantization of each output channel
  std::array<uint32_t, 7> reserved144{};

  Pads pads() const { return {pad_top, pad_left, pad_bottom, pad_right}; }
  void setPads(const Pads& pads) {
    pad_top = pads.top;
    pad_left = pads.left;
    pad_bottom = pads.bottom;
    pad_right = pads.right;
  }
  uint8_t padByte() const { return static_cast<uint8_t>(std::bit_cast<uint32_t>(pad_value)); }
};

// Where a back end's kernels find a convolution's bias and PReLU slopes: a param's index, or -1
// where they read none.
struct ConvParamReads {
  int bias = -1;
  int slopes = -1;
};

struct QenN_ConvLayer {
  static constexpr ClassId kClassId = 0x2;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kConvolution;
  static constexpr Count kInputs = {1, 3};

  QenN_Layer base;
  QenN_ConvParam param;

  // kBadArgument, with nothing changed, for an unknown pad mode, a kernel, stride or dilation below
  // 1, a negative pad, a dilated kernel larger than the padded input, an output that no tensor
  // holds, or a group that does not divide the channels.
  Result inferShape(const LayerView& op);
  // What the window rule gives an input with these pads, or kBadArgument as above.
  Result outputOf(const Dims& input, const Pads& pads, Dims& output) const;
  // Whether the stored words give the stored output from the stored input: 2 otherwise, before
  // any device is asked for anything.
  Result checkStoredWindow(const LayerView& op) const;

  // The weights that the present shape reads, [output][input of the group][row][column] however
  // they are packed; -1 when the group divides neither the input's nor the output's channels.
  int64_t weightCount(const LayerView& op) const;
  // 2 unless the params' stored dims count what the kernels read at the present shape: the weights
  // (param 0, unless an input brings them) exactly `weightCount` values, since a row of another
  // length would mix the taps of two outputs, and the bias and slopes that `reads` names a value
  // for each output channel. Whether those values lie in the param block is each back end's to
  // ask, at the sizes its kernels read them.
  Result checkParams(const LayerView& op, ConvParamReads reads) const;

  // Even a single channel counts.
  bool isDepthwise(const LayerView& op) const {
    return param.group == op.input().dims.c && param.group == op.output().dims.c;
  }
};

static_assert(sizeof(QenN_ConvLayer) == 172);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.pad_mode, 36);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.group, 48);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.pad_top, 80);

// The layer class's constructor and its shape inference (0, or 2 when the shape is refused).
void QenN_ConvLayer_Init(QenN_Net& net, void* layer);
Result QenN_ConvLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.bias_term, 96);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.requant_multiplier, 116);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.requant_shift, 123);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.activation, 136);
QENN_ASSERT_OFFSET(QenN_ConvLayer, param.per_channel, 140);

}  // namespace zephyl::nn
