#include "nn/ops/quant/arrangement.h"
#include "nn/ops/quant/data_type_convert.h"

namespace zephyl::nn {

Result QenN_DataTypeConvertCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (op.layer.mode != Layer::kFloatToInt32 || input.dataType != QenN_DataType::kFloat32 ||
      output.dataType != QenN_DataType::kInt32) {
    return QENN_FAIL(Result::kBadArgument,
                     "[Error]: do not support DataTypeConvert input : %d  output: %d  \n",
                     toInt(input.dataType), toInt(output.dataType));
  }
  if (input.dims != output.dims) return QENN_FAIL(Result::kBadArgument, "Error size don't match.");

  // The padding of each plane is converted too: the peer reads whole planes, which must lie in
  // both tensors' memory, and the input must have been written in that form.
  const Dims& dims = output.dims;
  const int64_t elements = plainElements(4, dims);
  if (!holdsPlainForm(op.net, input, dims) || !holdsElements(op.net, output, elements)) {
    return QENN_FAIL(Result::kBadArgument,
                     "Error size in DataTypeConvert: the planes leave their memory.");
  }
  const auto count = static_cast<size_t>(elements);
  const float* from = input.dataAs<const float>();
  auto* to = output.dataAs<int32_t>();
  for (size_t i = 0; i < count; ++i) to[i] = saturateCast<int32_t>(from[i]);
  return Result::kOk;
}

}  // namespace zephyl::nn
