// Chains of kernels that join several tensors two at a time, as concat, slice, eltwise and the
// shuffle-channel concat do. A chain of K operands runs K - 1 steps, and step i joins what the
// steps before it hold with operand i + 1. There are two ways to hold it:
//
// - In place, along an axis (concat, slice). Every step works on operand 0 and the whole tensor,
//   and places its own operand at a running offset along the axis: step 0 covers operands 0 and 1
//   from the origin, each later step its operand alone. Concat writes the whole, slice reads it.
// - Through intermediates (eltwise, shuffle-channel concat). Step i writes a block of the net's
//   memory context, step i + 1 reads it in place of operand 0, and the last step writes the whole.
//   With an axis an intermediate holds the operands joined so far along it; without, it has the
//   whole's dims.
//
// The OpEnv names the kernel of each step and binds its arguments; the chain decides what each
// step reads and writes, the offsets and the extents, and checks the room there is.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "nn/core/result.h"
#include "nn/core/tensor.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/memory_context.h"

namespace zephyl::nn {

// What one step works on.
struct OclChainLink {
  int step = 0;
  bool last = false;
  const QenN_Tensor* before = nullptr;  // operand 0, or the intermediate of the step before
  const QenN_Tensor* next = nullptr;    // operand step + 1
  const QenN_Tensor* result = nullptr;  // the intermediate this step writes, or the whole
  Dims offset{0, 0, 0, 0, 0};           // where `next` starts along the axis; zero elsewhere
  Dims extent{0, 0, 0, 0, 0};           // what the step covers: from the origin at step 0
};

// Records of the OpEnv for the intermediates, and the memory context's block of each. A record
// is rewritten when its step is bound; with fewer records than intermediates the later steps
// share the last record, which is free again once the step before it has its arguments.
struct OclChainIntermediates {
  std::span<QenN_Tensor> records;
  std::span<const int32_t> blocks;
};

// The blocks of a chain of `operands` whose intermediates all take the shape of `whole`: one for
// each step but the last.
template <size_t Count>
std::array<BlockUse, Count> oclChainBlockUses(const std::array<int32_t, Count>& blocks,
                                              int operands, const QenN_Tensor* whole) {
  std::array<BlockUse, Count> uses{};
  for (int i = 0; whole != nullptr && i < std::min<int>(operands - 2, Count); ++i) {
    uses[static_cast<size_t>(i)] = {blocks[static_cast<size_t>(i)], whole};
  }
  return uses;
}

struct OclChainShape {
  const QenN_Tensor& whole;
  int axis = -1;                          // the dims word the operands line up along; -1 for none
  OclChainIntermediates intermediates{};  // none: every step works on the whole in place
};

// Creates the kernel of every step, `nameOf(step)` by name. A chain of fewer than two operands
// has no step; one longer than the steps there are gives kBadArgument.
template <class NameOf>
Result createOclChain(std::span<OclStep> steps, int operands, QenN_DataType type, NameOf nameOf) {
  if (operands - 1 > static_cast<int>(steps.size())) return Result::kBadArgument;
  for (int i = 0; i + 1 < operands; ++i) QENN_TRY(steps[i].create(nameOf(i), type));
  return Result::kOk;
}

// Binds every step through `bind(step, link)` in run order and stops at the first refusal.
// `operandOf(i)` gives operand i. kBadArgument for fewer than two operands, more than the steps,
// or an intermediate without its block.
template <class OperandOf, class Bind>
Result bindOclChain(QenN_Net& net, std::span<OclStep> steps, int operands, OperandOf operandOf,
                    const OclChainShape& shape, Bind bind) {
  const int links = operands - 1;
  const auto& [records, blocks] = shape.intermediates;
  const bool through = !records.empty();
  if (links < 1 || links > static_cast<int>(steps.size()) ||
      (through && links - 1 > static_cast<int>(blocks.size()))) {
    return Result::kBadArgument;
  }

  // A copy: the record it came from may be rewritten by the next step.
  QenN_Tensor before = operandOf(0);
  Dims offset{0, 0, 0, 0, 0};
  if (shape.axis >= 0) offset[shape.axis] = before.dims[shape.axis];
  for (int i = 0; i < links; ++i) {
    const QenN_Tensor& next = operandOf(i + 1);
    OclChainLink link{.step = i, .last = i + 1 == links, .before = &before, .next = &next};
    link.offset = offset;
    link.extent = shape.whole.dims;
    if (shape.axis >= 0) {
      link.extent[shape.axis] = next.dims[shape.axis] + (i == 0 ? before.dims[shape.axis] : 0);
    }

    QenN_Tensor* intermediate = nullptr;
    if (through && !link.last) {
      intermediate = &records[std::min<size_t>(static_cast<size_t>(i), records.size() - 1)];
      *intermediate = shape.whole;
      if (shape.axis >= 0)
        intermediate->dims[shape.axis] = offset[shape.axis] + next.dims[shape.axis];
      intermediate->data = QenN_OclMemCtx_GetBuffer(net, blocks[static_cast<size_t>(i)]);
      if (intermediate->data == nullptr) return Result::kBadArgument;
    }
    link.result = intermediate != nullptr ? intermediate : &shape.whole;
    QENN_TRY(bind(steps[static_cast<size_t>(i)], link));

    if (shape.axis >= 0) offset[shape.axis] += next.dims[shape.axis];
    if (intermediate != nullptr) before = *intermediate;
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
