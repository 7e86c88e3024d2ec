#include "nn/gpu/opencl/chain.h"
#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

Result QenN_ConcatOclEnv::createKernels(const Op<Layer>& op) {
  if (op.params.size() == 2) hasConstant = 1;
  tensorCount = op.inputs.size() + (hasConstant == 1 ? 1 : 0);
  if (op.layer.axis < Dims::kN || op.layer.axis > Dims::kH) return Result::kBadArgument;
  return createOclChain(kernels, tensorCount, op.output().dataType,
                        [](int /*step*/) { return "concat_common"; });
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

  // The inputs in order, then the constant.
  const auto tensorOf = [&](int i) -> const QenN_Tensor& {
    return i < op.inputs.size() ? op.input(i) : *constant;
  };
  const DevicePitches from = devicePitches(first);
  const DevicePitches to = devicePitches(output);
  return bindOclChain(
      op.net, kernels, tensorCount, tensorOf, {.whole = output, .axis = axis},
      [&](OclStep& step, const OclChainLink& link) {
        const QenN_Tensor& next = *link.next;
        const DevicePitches added = devicePitches(next);
        const Dims& offset = link.offset;
        return OclArguments(step)
            .memory(first, next, output)
            .slopes(op.params.find(0), activation.code, output.dims.c)
            .scalar(activation.limit)
            .words<16>({first.dims.w, first.dims.h, first.dims.d, first.dims.c, first.dims.n,
                        from.row, from.slice,                              //
                        next.dims.d, next.dims.c, added.row, added.slice,  //
                        output.dims.d, output.dims.c, to.row, to.slice, toInt(activation.code)})
            .words<8>({0, offset.h, 0, offset.c, offset.n, output.dims.d, link.extent.c, link.step})
            .over(workSizeOf(link.extent));
      });
}

}  // namespace zephyl::nn
