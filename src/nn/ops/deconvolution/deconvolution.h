// Transposed two-dimensional convolution. The full result, (length - 1) x stride + kernel along
// each axis, is cropped by the pads and extended again by the output padding.
//
// Params: weights [output channel][input channel of the group][row][column], bias, slopes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/core/padding.h"

namespace zephyl::nn {

struct QenN_DeconvLayer {
  static constexpr ClassId kClassId = 0x3d;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDeconvolution;
  static constexpr Count kInputs = {1, 2};  // only the first is read
  static constexpr uint32_t kObjectSize = 171;

  struct OutputPadding {
    uint8_t top = 0, left = 0, bottom = 0, right = 0;
  };

  QenN_Layer base;
  uint32_t reserved32 = 0;
  PadMode pad_mode = PadMode::kExplicit;
  float pad_value = 0.0F;  // around the input, and where the output reaches beyond the full result
  QenN_PadType pad_type = QenN_PadType::kConstant;
  int32_t group = 1;
  int32_t num_output = 1;
  int32_t kernel_h = 1;
  int32_t kernel_w = 1;
  int32_t stride_h = 1;
  int32_t stride_w = 1;
  int32_t dilation_h = 1;
  int32_t dilation_w = 1;
  Pads pads;
  uint32_t bias_term = 0;
  std::array<uint32_t, 3> reserved100{};
  int32_t requant_multiplier = 0;
  std::array<uint8_t, 3> reserved116{};
  Unaligned<int32_t> requant_shift;
  std::array<uint8_t, 12> reserved123{};
  Unaligned<Activation> activation;
  OutputPadding output_extra;
  std::array<uint8_t, 28> reserved143{};

  // What each side of the full result loses; negative where the output reaches beyond it.
  constexpr Pads netCrop() const {
    return {pads.top - output_extra.top, pads.left - output_extra.left,
            pads.bottom - output_extra.bottom, pads.right - output_extra.right};
  }

  Result inferShape(const LayerView& op);
  // The output that the stored pads give an input, or kBadArgument for a word below 1 or an
  // output, full or cut, that no tensor holds.
  Result outputOf(const Dims& input, Dims& output) const;
  // Whether the stored words give the stored output's C, H and W from the stored input.
  Result checkStoredWindow(const LayerView& op) const;

  // The weights that the present shape reads: a window of taps for each output channel and each
  // input channel of its group.
  int64_t weightCount(const LayerView& op) const;
  // 2 unless the params' stored dims count exactly what the kernels read at the present shape, as
  // one of another count would have them take the taps of other channels: the weights (param 0,
  // unless an input brings them) `weightCount` values, and the params at `bias` and `slopes`
  // (indices, or -1 for one not read) a value for each output channel. Whether those values lie in
  // the param block is each back end's to ask, at the sizes its kernels read them.
  Result checkParams(const LayerView& op, int bias, int slopes) const;
};

QENN_ASSERT_OFFSET(QenN_DeconvLayer, group, 48);
QENN_ASSERT_OFFSET(QenN_DeconvLayer, pads, 80);
QENN_ASSERT_OFFSET(QenN_DeconvLayer, requant_shift, 119);
QENN_ASSERT_OFFSET(QenN_DeconvLayer, activation, 135);
QENN_ASSERT_OFFSET(QenN_DeconvLayer, output_extra, 139);

using DeconvOp = Op<QenN_DeconvLayer>;

}  // namespace zephyl::nn
