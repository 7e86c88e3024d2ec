#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {

Result QenN_UpsampleLayer::inferShape(const LayerView& op) const {
  if (factor < 1) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  op.output().dims.setNchw({in.n, in.c, in.h * factor, in.w * factor});
  return Result::kOk;
}

Result QenN_Upsample3dLayer::inferShape(const LayerView& op) const {
  if (depthFactor < 1 || widthFactor < 1 || heightFactor < 1) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  op.output().dims = {in.n, in.c, in.h * heightFactor, in.w * widthFactor, in.d * depthFactor};
  return Result::kOk;
}

Result QenN_UnpoolingLayer::inferShape(const LayerView& op) {
  const Dims& data = op.input().dims;
  if (outputHeight < 1 || outputWidth < 1) {
    const int32_t height = heightFactor * data.h - heightReduction;
    const int32_t width = widthFactor * data.w - widthReduction;
    if (height < 1 || width < 1) return Result::kBadArgument;  // an empty output cannot be written
    outputHeight = height;
    outputWidth = width;
  }
  op.output().dims.setNchw({data.n, data.c, outputHeight, outputWidth});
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
