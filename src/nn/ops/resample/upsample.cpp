#include "nn/ops/resample/upsample.h"

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_UpsampleLayer::inferShape(const LayerView& op) const {
  if (factor < 1) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  return setCheckedNchw(op.output().dims, in.n, in.c, int64_t{in.h} * factor,
                        int64_t{in.w} * factor);
}

Result QenN_Upsample3dLayer::inferShape(const LayerView& op) const {
  if (depthFactor < 1 || widthFactor < 1 || heightFactor < 1) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  return setCheckedDims(op.output().dims, in.n, in.c, int64_t{in.h} * heightFactor,
                        int64_t{in.w} * widthFactor, int64_t{in.d} * depthFactor);
}

Result QenN_UnpoolingLayer::inferShape(const LayerView& op) {
  const Dims& data = op.input().dims;
  int64_t height = outputHeight;
  int64_t width = outputWidth;
  if (height < 1 || width < 1) {
    height = int64_t{heightFactor} * data.h - heightReduction;
    width = int64_t{widthFactor} * data.w - widthReduction;
  }
  // An empty output cannot be written, nor one that no tensor holds.
  QENN_TRY(setCheckedNchw(op.output().dims, data.n, data.c, height, width));
  outputHeight = op.output().dims.h;
  outputWidth = op.output().dims.w;
  return Result::kOk;
}

Result QenN_GridSampleLayer::inferShape(const LayerView& op) const {
  const QenN_Tensor* grid = op.inputs.size() == 2 ? &op.input(1) : op.params.find(0);
  if (grid == nullptr) return Result::kBadArgument;  // nothing to sample at
  const Dims& in = op.input().dims;
  // Batch item n samples at grid item n: a grid of fewer items would be read past its end.
  if (grid->dims.n != in.n) return Result::kBadArgument;
  Dims& out = op.output().dims;
  out.n = in.n;
  out.c = in.c;
  if (grid->dims.w == 2) {
    out.h = grid->dims.c;
    out.w = grid->dims.h;
  } else if (grid->dims.w == 3) {
    out.d = grid->dims.c;
    out.h = grid->dims.d;
    out.w = grid->dims.h;
  } else {
    return Result::kBadArgument;
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
