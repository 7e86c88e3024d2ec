// The memory context of an OpenCL net: one device object for each block that the net's writer
// planned. Tensors whose lifetimes do not overlap share a block, which may be larger than they are.
#pragma once

#include <array>
#include <cstdint>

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

// The object of a block, for an operator's intermediate. Null when there is no such block.
OclData* QenN_OclMemCtx_GetBuffer(QenN_Net& net, int32_t index);

extern const MemCtxClass kOclMemCtxClass;

}  // namespace zephyl::nn
