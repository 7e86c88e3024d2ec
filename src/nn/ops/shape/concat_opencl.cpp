#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

Result QenN_ConcatOclEnv::createKernels(const Op<Layer>& op) {
  if (op.params.size() == 2) hasConstant = 1;
  tensorCount = op.inputs.size() + (hasConstant == 1 ? 1 : 0);
  if (op.layer.axis < Dims::kN || op.layer.axis > Dims::kH || tensorCount > kMaxTensors) {
    return Result::kBadArgument;
  }
  for (int i = 0; i + 1 < tensorCount; ++i) {
    QENN_TRY(kernels[i].create("concat_common", op.output().dataType));
  }
  return Result::kOk;
}

Result QenN_ConcatOclEnv::prepare(const Op<Layer>& op) {
  const int axis = op.layer.axis;
  const QenN_Tensor& first = op.input();
  const QenN_Tensor& output = op.output();
  const QenN_Tensor* constant =
      hasConstant == 1 ? op.params.find(op.params.size() > 1 ? 1 : 0) : nullptr;
  if (axis < Dims::kN || axis > Dims::kH || tensorCount < 2 ||
      (hasConstant == 1 && constant == nullptr) ||
      joinedLength(op, constant, axis) != output.dims[axis]) {
    return Result::kBadArgument;
  }

  const DevicePitches from = devicePitches(first);
  const DevicePitches to = devicePitches(output);
  Dims offset{0, 0, 0, 0, 0};
  offset[axis] = first.dims[axis];
  for (int i = 0; i + 1 < tensorCount; ++i) {
    const QenN_Tensor& next = i + 1 < op.inputs.size() ? op.input(i + 1) : *constant;
    const DevicePitches added = devicePitches(next);
    Dims extent = output.dims;
    extent[axis] = next.dims[axis] + (i == 0 ? first.dims[axis] : 0);
    QENN_TRY(
        OclArguments(kernels[i])
            .memory(first, next, output)
            .slopes(op.params.find(0), activation.code, output.dims.c)
            .scalar(activation.limit)
            .words<16>({first.dims.w, first.dims.h, first.dims.d, first.dims.c, first.dims.n,
                        from.row, from.slice,                              //
                        next.dims.d, next.dims.c, added.row, added.slice,  //
                        output.dims.d, output.dims.c, to.row, to.slice, toInt(activation.code)})
            .words<8>({0, offset.h, 0, offset.c, offset.n, output.dims.d, extent.c, i})
            .over(workSizeOf(extent)));
    offset[axis] += next.dims[axis];
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
