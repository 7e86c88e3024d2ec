// The optional kernel that window operators run beside their own: it copies the input into a
// larger intermediate, or cuts the output out of one. The intermediate lies in a block of the
// memory context.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "nn/core/padding.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/memory_context.h"

namespace zephyl::nn {

// The name of the padding program; empty for an unknown type.
std::string_view oclPaddingKernel(QenN_PadType type);

// Gives a padding program its arguments. It puts `from` at (left, top) of `to`, except for
// "padding_remove", which takes `to` from there.
Result bindOclPadding(OclStep& step, const QenN_Tensor& from, const QenN_Tensor& to, float fill,
                      int32_t left, int32_t top);

struct OclPaddingStage {
  OclStep step;
  QenN_Tensor tensor;  // the intermediate
  int32_t block = kNoOclBlock;
  uint32_t enabled = 0;

  auto runWords() { return std::tie(step, tensor); }
  // Its block, as the writer planned it for the stored intermediate.
  BlockUse use() const { return {block, &tensor}; }

  // Nothing to do for a stage that is not enabled.
  Result create(std::string_view name, QenN_DataType type);

  // Makes the intermediate the planes of `inner` with `pads` around each: 2, with the intermediate
  // left as it was, for a size that no tensor holds.
  Result surround(const QenN_Tensor& inner, const Pads& pads);
  // The same with the pads before and after summed for each axis, the depth's too.
  Result grow(const QenN_Tensor& inner, int64_t width, int64_t height, int64_t depth);
  // Gives the intermediate its block. Binding it fails if that is missing or too small.
  void attach(QenN_Net& net);

  // Prepares the stage as the padding of `input`.
  Result preparePadding(QenN_Net& net, const QenN_Tensor& input, const Pads& pads, float fill);

  // The intermediate if the stage runs, else the tensor that it would be copied from or to.
  const QenN_Tensor& tensorOr(const QenN_Tensor& own) const { return enabled != 0 ? tensor : own; }
};

static_assert(sizeof(OclPaddingStage) == 192);
QENN_ASSERT_OFFSET(OclPaddingStage, tensor, 72);

}  // namespace zephyl::nn
