#include "nn/gpu/opencl/padding_stage.h"

#include "nn/core/tensor_view.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

std::string_view oclPaddingKernel(QenN_PadType type) {
  constexpr std::string_view kNames[] = {"padding_constant", "padding_reflect", "padding_symmetric",
                                         "padding_replicate"};
  const auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string_view();
}

Result bindOclPadding(OclStep& step, const QenN_Tensor& from, const QenN_Tensor& to, float fill,
                      int32_t left, int32_t top) {
  const DevicePitches source = devicePitches(from);
  const DevicePitches result = devicePitches(to);
  return OclArguments(step)
      .memory(from, to)
      .scalar(fill)
      .words<8>(
          {from.dims.w, from.dims.h, source.row, source.slice, result.row, result.slice, left, top})
      .over(to);
}

Result OclPaddingStage::create(std::string_view name, QenN_DataType type) {
  return enabled != 0 ? step.create(name, type) : Result::kOk;
}

void OclPaddingStage::surround(const QenN_Tensor& inner, const Pads& pads) {
  tensor.dataType = inner.dataType;
  tensor.dims = inner.dims;
  tensor.dims.w += pads.left + pads.right;
  tensor.dims.h += pads.top + pads.bottom;
  tensor.alignment[0] = alignUp(tensor.dims.w, kOclQuad);
  tensor.alignment[1] = alignUp(tensor.dims.h, kOclQuad);
  tensor.alignment[2] = alignUp(tensor.dims.c, kOclQuad);
}

void OclPaddingStage::attach(QenN_Net& net) { tensor.data = QenN_OclMemCtx_GetBuffer(net, block); }

Result OclPaddingStage::preparePadding(QenN_Net& net, const QenN_Tensor& input, const Pads& pads,
                                       float fill) {
  if (enabled == 0) return Result::kOk;
  surround(input, pads);
  attach(net);
  return bindOclPadding(step, input, tensor, fill, pads.left, pads.top);
}

}  // namespace zephyl::nn
