#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {
namespace {

// Reads the input through a view whose axes are already those of the output.
template <class T>
Result mf_QenN_Transpose5D_OpEnv_forward(const Op<QenN_TransposeLayer>& op) {
  const auto input = viewOf<const T>(op.input());
  const auto output = viewOf<T>(op.output());
  if (op.layer.axisCount() != Dims::kCount || output.dims != op.layer.permuted(input.dims, {})) {
    return Result::kBadArgument;
  }
  const auto pitch = [&](int axis) {
    return input.pitches.along(Dims::storedAxis(op.layer.perm[axis]));
  };
  const Pitches pitches{pitch(0), pitch(1), pitch(2), pitch(3), pitch(4)};
  copyElements(TensorView<const T>{input.data, output.dims, pitches}, output);
  return Result::kOk;
}

}  // namespace

Result QenN_Transpose5DCpuEnv::forwardFloat(const Op<Layer>& op) const {
  return mf_QenN_Transpose5D_OpEnv_forward<float>(op);
}

Result QenN_Transpose5DCpuEnv::forwardU8(const Op<Layer>& op) const {
  return mf_QenN_Transpose5D_OpEnv_forward<uint8_t>(op);
}

}  // namespace zephyl::nn
