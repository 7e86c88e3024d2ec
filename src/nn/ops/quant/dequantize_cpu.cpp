#include <cmath>

#include "nn/core/tensor_copy.h"
#include "nn/ops/quant/dequantize.h"

namespace zephyl::nn {

Result QenN_DequantizeCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (input.dataType != QenN_DataType::kUint8 || output.dataType != QenN_DataType::kFloat32 ||
      input.dims != output.dims) {
    return Result::kBadArgument;
  }
  const float scale = input.scale;
  // Only the low byte of the zero point counts, as 8-bit peers store it.
  const float offset = -(scale * static_cast<float>(static_cast<uint8_t>(input.zeroPoint)));
  convertElements(viewOf<const uint8_t>(input), viewOf<float>(output),
                  [=](uint8_t q) { return std::fma(static_cast<float>(q), scale, offset); });
  return Result::kOk;
}

}  // namespace zephyl::nn
