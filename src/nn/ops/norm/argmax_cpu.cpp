/*
 * Finds the index of the largest float along the channels or the width on the CPU. The forward
 * checks the mode and types and picks the index type from the output's; writeIndices then scans
 * the input once for each output position.
 */
#include <cstdio>
#include <limits>

#include "nn/ops/norm/argmax.h"

namespace zephyl::nn {
namespace {

template <class Index>
void writeIndices(const Op<QenN_ArgmaxLayer>& op) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<Index> out = viewOf<Index>(op.output());
  const Dims& dims = in.dims;
  // A later value takes over only when strictly greater, so ties keep the first index.
  const auto better = [](float value, float& best) {
    return value > best ? (best = value, true) : false;
  };
  for (int n = 0; n < dims.n; ++n) {
    if (op.layer.mode == ArgAxis::kWidth) {
      for (int c = 0; c < dims.c; ++c) {
        for (int y = 0; y < dims.h; ++y) {
          const float* row = in.row(n, c, y);
          // A NaN never compares greater, so it is passed over; a row with nothing above this
          // start keeps index 0.
          float best = std::numeric_limits<float>::lowest();
          int index = 0;
          for (int x = 0; x < dims.w; ++x) {
            // The row {1, 4, 4, 2} gives 1: the 4 at x = 1 takes over, the equal one at x = 2 does
            // not.
            if (better(row[x], best)) index = x;
          }
          out.row(n, c, y)[0] = static_cast<Index>(index);
        }
      }
      continue;
    }
    for (int y = 0; y < dims.h; ++y) {
      for (int x = 0; x < dims.w; ++x) {
        float best = std::numeric_limits<float>::lowest();
        int index = 0;
        for (int c = 0; c < dims.c; ++c) {
          if (better(in.row(n, c, y)[x], best)) index = c;
        }
        out.row(n, 0, y)[x] = static_cast<Index>(index);
      }
    }
  }
}

}  // namespace

Result QenN_ArgMaxCpuEnv::forward(const Op<Layer>& op) const {
  const ArgAxis mode = op.layer.mode;
  // kVolume is refused here, so writeIndices may take whatever is not kWidth as channels.
  if ((mode != ArgAxis::kChannels && mode != ArgAxis::kWidth) ||
      op.input().dataType != QenN_DataType::kFloat32) {
    return Result::kUnsupported;
  }
  switch (op.output().dataType) {
    case QenN_DataType::kInt32:
      std::printf("argmax: out:%d in:%d  axis: %d \n", 4, 1, toInt(mode));
      writeIndices<int32_t>(op);
      return Result::kOk;
    case QenN_DataType::kFloat32:
      writeIndices<float>(op);
      return Result::kOk;
    default:
      return Result::kUnsupported;
  }
}

}  // namespace zephyl::nn
