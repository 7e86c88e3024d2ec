/*
 * Copies a tensor's elements into a second buffer when input and output have separate memory,
 * demanding equal types and dims before it writes.
 */
#include "nn/core/tensor_copy.h"
#include "nn/ops/quant/arrangement.h"
#include "nn/ops/quant/identity_copy.h"

namespace zephyl::nn {

Result QenN_IdentityCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  // Tested first, so tensors that start at the same address succeed without their types or dims
  // being compared.
  if (input.data.get() == output.data.get()) return Result::kOk;
  if (input.dataType != output.dataType) {
    return QENN_FAIL(Result::kBadArgument, "Error: data types differ (%d, %d).",
                     toInt(input.dataType), toInt(output.dataType));
  }
  if (input.dims != output.dims) return QENN_FAIL(Result::kBadArgument, "Error size don't match.");

  // Each tensor keeps its own pitches: an 8-bit one pads its rows.
  const bool copied = withElementBits(
      input.dataType, [&]<class T>(T) { copyElements(viewOf<const T>(input), viewOf<T>(output)); });
  // A false result means that the type's element width had no copy to run.
  if (!copied) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type %d.",
                     toInt(input.dataType));
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
