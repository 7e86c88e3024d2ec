// The Input and Output layers: the only place where a net meets its caller.
// Each describes one caller buffer; the device's Input and Output OpEnvs do the moving.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/core/window.h"

namespace zephyl::nn {

struct CallerBuffer {
  Unaligned<void*> data;
  QenN_DataType dataType = QenN_DataType::kFloat32;
  Layout layout = Layout::kNchw;
  // Powers of two that pad the layout's pitches, innermost first. The fifth stays 1.
  Alignment alignment = kUnpadded;
  Dims dims;
};

// The pitches, in elements, of a buffer of the planar and channel-last orders (NCHW, NCDHW, NHWC,
// NDHWC), as the CPU and Vulkan lay out a caller's buffer: each alignment word pads the next pitch
// outwards from the innermost, and four-dimensional orders have no word for the depth. A planar
// image so pads its rows, planes and batch items; a planar volume its rows, planes, channels and
// batch items. Worked out in 64 bits, held at the largest int64 where stored words would pass it;
// a word below 1 pads as 1.
struct BufferPitches {
  int64_t batch = 0;
  int64_t channel = 0;
  int64_t slice = 0;
  int64_t row = 0;
  int64_t column = 1;
};

constexpr BufferPitches bufferPitches(const Dims& dims, Layout layout, Alignment alignment) {
  alignment = paddingWords(alignment);
  size_t word = 0;
  const auto padded = [&](int64_t size, int64_t extent) {
    return saturatingAlignUp(saturatingProduct(size, extent), alignment[word++]);
  };
  const auto volume = [&](int64_t slice) {
    return isFiveDimensional(layout) ? padded(slice, dims.d) : saturatingProduct(slice, dims.d);
  };
  BufferPitches p;
  if (layout == Layout::kNhwc || layout == Layout::kNdhwc) {
    p.channel = 1;
    p.column = padded(1, dims.c);
    p.row = padded(p.column, dims.w);
    p.slice = padded(p.row, dims.h);
    p.batch = volume(p.slice);
    return p;
  }
  p.row = padded(1, dims.w);
  p.slice = padded(p.row, dims.h);
  p.channel = volume(p.slice);
  p.batch = padded(p.channel, dims.c);
  return p;
}

// What both layers begin with.
struct QenN_IoLayer {
  QenN_Layer base;
  CallerBuffer caller;
};

struct QenN_InputLayer {
  static constexpr ClassId kClassId = 7;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kInput;
  static constexpr Count kInputs = Count::atLeast(0);
  static constexpr Count kOutputs = Count::atLeast(0);

  QenN_Layer base;
  CallerBuffer caller;
  Unaligned<uint64_t> reserved;
  float scale = 0.0F;
  uint32_t zeroPoint = 0;

  // The caller's dims, from the image or from the caller, must make a tensor: an empty axis
  // would have the Input hand on a buffer of no bytes that the next layer reads all the same.
  Result inferShape(const LayerView& op) const {
    if (op.outputs.empty()) return Result::kOk;
    const Dims& d = caller.dims;
    return setCheckedDims(op.output().dims, d.n, d.c, d.h, d.w, d.d);
  }
};

static_assert(sizeof(QenN_InputLayer) == 104);
QENN_ASSERT_OFFSET(QenN_InputLayer, caller.dataType, 40);
QENN_ASSERT_OFFSET(QenN_InputLayer, caller.alignment, 48);
QENN_ASSERT_OFFSET(QenN_InputLayer, caller.dims, 68);
QENN_ASSERT_OFFSET(QenN_InputLayer, scale, 96);

struct QenN_OutputLayer {
  static constexpr ClassId kClassId = 8;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kOutput;
  static constexpr Count kInputs = Count::atLeast(0);
  static constexpr Count kOutputs = Count::atLeast(0);

  QenN_Layer base;
  CallerBuffer caller;

  Result inferShape(const LayerView& op) {
    if (!op.inputs.empty()) caller.dims = op.input().dims;
    return Result::kOk;
  }
};

static_assert(sizeof(QenN_OutputLayer) == 88);
QENN_ASSERT_OFFSET(QenN_OutputLayer, caller, 32);

// Whether an input of the size `dims` fits a net that was planned for `planned`: no larger along
// any axis, and with the same channels. A plan with a zero in it sets no bound.
constexpr bool fitsPlan(const Dims& dims, const Dims& planned) {
  // A zero along any axis, looked for without the product, which stored dims can overflow.
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    if (planned[axis] == 0) return true;
  }
  return dims.c == planned.c && dims.n <= planned.n && dims.d <= planned.d && dims.h <= planned.h &&
         dims.w <= planned.w;
}

}  // namespace zephyl::nn
