#include "nn/gpu/opencl/padding_stage.h"

#include "nn/core/tensor_view.h"
#include "nn/core/window.h"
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

Result OclPaddingStage::surround(const QenN_Tensor& inner, const Pads& pads) {
  return grow(inner, int64_t{pads.left} + pads.right, int64_t{pads.top} + pads.bottom, 0);
}

Result OclPaddingStage::grow(const QenN_Tensor& inner, int64_t width, int64_t height,
                             int64_t depth) {
  // The pads are stored words: the sums are made in 64 bits and narrowed once they make a tensor,
  // which also keeps the rounded pitches within an int32. A pad below 0 cuts the plane, which the
  // program reads within its bounds.
  const Dims& dims = inner.dims;
  Dims grown;
  QENN_TRY(setCheckedDims(grown, dims.n, dims.c, dims.h + height, dims.w + width, dims.d + depth));
  tensor.dataType = inner.dataType;
  tensor.dims = grown;
  tensor.alignment[0] = alignUp(grown.w, kOclQuad);
  tensor.alignment[1] = alignUp(grown.h, kOclQuad);
  tensor.alignment[2] = alignUp(grown.c, kOclQuad);
  return Result::kOk;
}

void OclPaddingStage::attach(QenN_Net& net) { tensor.data = QenN_OclMemCtx_GetBuffer(net, block); }

Result OclPaddingStage::preparePadding(QenN_Net& net, const QenN_Tensor& input, const Pads& pads,
                                       float fill) {
  if (enabled == 0) return Result::kOk;
  QENN_TRY(surround(input, pads));
  attach(net);
  return bindOclPadding(step, input, tensor, fill, pads.left, pads.top);
}

}  // namespace zephyl::nn
