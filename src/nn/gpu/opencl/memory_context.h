// The memory context of an OpenCL net: one device object for each block that the net's writer
// planned. Tensors whose lifetimes do not overlap share a block, which may be larger than they are.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "nn/core/class_desc.h"
#include "nn/core/tensor.h"
#include "nn/gpu/opencl/device_memory.h"

namespace zephyl::nn {

struct QenN_OclMemCtx {
  static constexpr ClassId kClassId = 0x82;

  struct Block {
    std::array<uint32_t, 2> reserved{};
    // Data type, layout and, in the first three alignment words, the extents.
    QenN_Tensor tensor;
  };

  ClassTag tag = ClassTag::of(kClassId);
  QenN_Vector<Ref<uint32_t>> slotCells;  // by slot: where the index of its block is stored
  QenN_Vector<Ref<Block>> blocks;
};

static_assert(sizeof(QenN_OclMemCtx) == 28 && sizeof(QenN_OclMemCtx::Block) == 120);
QENN_ASSERT_OFFSET(QenN_OclMemCtx, blocks, 16);

inline constexpr int32_t kNoOclBlock = -1;

// The extents of a block that holds `contents`, a stack of planes: the row pitch and the rows that
// its alignment words give, and its planes. The writer plans each block as the largest of its
// users in every extent, so a stored block that goes past all of them only costs memory.
std::array<int64_t, 3> oclBlockExtents(const QenN_Tensor& contents);

// kBadArgument when a block is larger in an extent than every user asks for: the activations that
// reach it through their slots and `intermediates`, which the OpEnvs name. Damaged extents would
// otherwise have the device make memory that nothing uses, gigabytes of it. An activation whose
// layout makes no stack of planes gives kUnsupported for a camera frame's layout, else
// kBadArgument. Before allocate.
Result QenN_OclMemCtx_CheckSizes(QenN_Net& net, Ref<QenN_MemCtx> context,
                                 std::span<const BlockUse> intermediates);

// The object of a block, for an operator's intermediate. Null when there is no such block.
OclData* QenN_OclMemCtx_GetBuffer(QenN_Net& net, int32_t index);

extern const MemCtxClass kOclMemCtxClass;

}  // namespace zephyl::nn
