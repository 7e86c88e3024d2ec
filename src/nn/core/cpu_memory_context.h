// The memory context of a CPU net: its blocks are ranges of one pool inside the workspace.
// Tensors whose lifetimes do not overlap have been given the same block by the net's writer.
#pragma once

#include <cstdint>

#include "nn/core/class_desc.h"
#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

struct QenN_CpuMemCtx {
  static constexpr ClassId kClassId = 0x6A;

  struct PlannedBlock {
    uint32_t size = 0;
    uint32_t offset = 0;
    uint32_t reserved = 0;
  };
  using PlannedBlocks = QenN_Vector<Ref<PlannedBlock>>;

  ClassTag tag = ClassTag::of(kClassId);
  uint32_t poolSize = 0;
  uint32_t poolBase = 0;               // run: added to a block's offset, gives a WorkspaceOffset
  Ref<QenN_RangeList> planningRanges;  // these two exist from the constructor to the plan slot
  Ref<PlannedBlocks> plannedBlocks;
  QenN_List<uint32_t> blockOffsets;  // by slot
};

static_assert(sizeof(QenN_CpuMemCtx) == 28);
QENN_ASSERT_OFFSET(QenN_CpuMemCtx, poolBase, 8);
QENN_ASSERT_OFFSET(QenN_CpuMemCtx, blockOffsets, 20);

// Images from this build on count their block offsets from kOffsetBias, older ones from 0.
inline constexpr uint32_t kBiasedBlocksFromBuild = 37;

// Adds the block of the next slot to a context that is not yet planned. Its biased offset, or 0.
uint32_t QenN_CpuMemCtx_AddBlock(QenN_Net& net, QenN_CpuMemCtx& context, uint32_t bytes);

// Whether every activation has a block and, at its present size, fits it, from the block's offset
// to the next block's or the pool's end: kBadArgument for one that would reach past it, or whose
// alignment words are not all at least 1. The writer sizes blocks for the planned sizes; an image
// that says otherwise, or a shape that has outgrown its plan, is refused here before anything is
// written.
Result QenN_CpuMemCtx_CheckFit(QenN_Net& net, Ref<QenN_MemCtx> context);

// The bytes that a CPU net's activation can hold from its data on: from its block to the next
// block or the pool's end, as checked by QenN_CpuMemCtx_CheckFit. A tensor whose data lies
// elsewhere (the caller's memory lent to it, which has its geometry) holds its own CPU size; a
// net without a context sets no bound here.
uint64_t QenN_CpuMemCtx_Room(QenN_Net& net, const QenN_Tensor& tensor);

// The unbind slot of every memory context.
void QenN_MemCtx_Unbind(QenN_Net& net, Ref<QenN_MemCtx> context, Ref<QenN_Tensor> tensor);

extern const MemCtxClass kCpuMemCtxClass;

}  // namespace zephyl::nn
