#include "nn/core/cpu_memory_context.h"

#include <algorithm>
#include <limits>
#include <new>

#include "nn/core/containers.h"
#include "nn/core/scratch.h"
#include "nn/core/tensor.h"
#include "nn/core/tensor_view.h"

namespace zephyl::nn {
namespace {

using Context = QenN_CpuMemCtx;

constexpr uint32_t kPlanningSpace = 0xDFFFFFF8U;

// What to take off the pool's biased start so that adding a block offset gives a biased offset.
uint32_t blockBias(const QenN_Net& net) {
  return net.version.build >= kBiasedBlocksFromBuild ? kOffsetBias : 0;
}

void construct(QenN_Net& net, void* object) {
  Context& context = *new (object) Context{};
  context.planningRanges = arenaNew<QenN_RangeList>(net);
  if (context.planningRanges) {
    QenN_RangeList_Init(net, net[context.planningRanges], kOffsetBias, kPlanningSpace);
  }
  context.plannedBlocks = arenaNew<Context::PlannedBlocks>(net);
  if (context.plannedBlocks) QenN_Vector_Init(net, net[context.plannedBlocks], 4);
}

void freePlanningRecords(QenN_Net& net, Context& context) {
  if (context.planningRanges) {
    QenN_RangeList_Release(net, net[context.planningRanges]);
    arenaDelete(net, context.planningRanges);
  }
  if (context.plannedBlocks) {
    for (const auto block : net.items(net[context.plannedBlocks])) arenaDelete(net, block);
    QenN_Vector_Free(net, net[context.plannedBlocks]);
    arenaDelete(net, context.plannedBlocks);
  }
  context.planningRanges = {};
  context.plannedBlocks = {};
}

void destruct(QenN_Net& net, void* object) {
  Context& context = *static_cast<Context*>(object);
  freePlanningRecords(net, context);
  QenN_List_Free(net, context.blockOffsets);
}

void plan(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  Context& context = net[ref.as<Context>()];
  if (!context.plannedBlocks) return;
  const auto blocks = net.items(net[context.plannedBlocks]);
  if (QenN_List_Init(net, context.blockOffsets, static_cast<uint32_t>(blocks.size()))) {
    std::transform(blocks.begin(), blocks.end(), net.items(context.blockOffsets).begin(),
                   [&](auto block) { return net[block].offset; });
  }
  context.poolSize -= std::min(context.poolSize, kOffsetBias);
  freePlanningRecords(net, context);
}

Result allocate(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  Context& context = net[ref.as<Context>()];
  const uint32_t start = QenN_RangeList_Alloc(net, net.workspaceRanges, context.poolSize);
  if (start == 0) return Result::kNoMemory;
  context.poolBase = start - blockBias(net);
  // A damaged list of the workspace's free ranges may give a start before the workspace's first
  // byte, where the blocks would lie below it (release leaves such a range alone).
  if (start < kOffsetBias) return Result::kBadArgument;
  // The range list spans 3 GiB whatever the workspace's size.
  const bool fits = uint64_t{start} - kOffsetBias + context.poolSize <= net.workspaceSize;
  if (!fits) return Result::kNoMemory;
  return QenN_CpuMemCtx_CheckFit(net, ref);
}

void bind(QenN_Net& net, Ref<QenN_MemCtx> ref, Ref<QenN_Tensor> tensorRef) {
  Context& context = net[ref.as<Context>()];
  QenN_Tensor& tensor = net[tensorRef];
  if (tensor.storage == 0 || tensor.storage > context.blockOffsets.count) return;

  const uint32_t block = net.items(context.blockOffsets)[tensor.storage - 1];
  void* base = net.at(WorkspaceOffset{0});
  void* address = net.at(WorkspaceOffset{context.poolBase + block});
  if (address < base) QENN_ERROR("Ptr Err: %p %p \n", base, address);
  tensor.data = address;
}

void release(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  Context& context = net[ref.as<Context>()];
  const uint32_t start = context.poolBase + blockBias(net);
  if (start >= kOffsetBias) QenN_RangeList_Free(net, net.workspaceRanges, start, context.poolSize);
  context.poolBase = 0;
}

}  // namespace

namespace {

// Whether the tensor's size can be worked out without overflow and its elements alone fit `bytes`:
// no dimension below 0, alignment words from 1 to kLargestAlignment. The padding that such words
// add keeps every pitch far inside 64 bits. An empty axis is bounded as one, so that the others
// are bounded too: they still make the pitches.
bool hasBoundedSize(const QenN_Tensor& tensor, uint32_t bytes) {
  constexpr int32_t kLargestAlignment = 1 << 16;
  if (std::any_of(tensor.alignment.begin(), tensor.alignment.end(),
                  [](int32_t word) { return word < 1 || word > kLargestAlignment; })) {
    return false;
  }
  uint64_t size = static_cast<uint64_t>(elementSize(tensor.dataType));
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    if (tensor.dims[axis] < 0) return false;
    size *= static_cast<uint64_t>(std::max(tensor.dims[axis], 1));
    if (size > bytes) return false;
  }
  return true;
}

// The bytes from a block (biased, inside the pool) to the next block's start or the pool's end.
// The planner lays the blocks one after another and never lets two share a byte, so an activation
// that reaches past the next start writes into another block.
uint64_t blockRoom(QenN_Net& net, Context& context, uint32_t block) {
  const uint32_t bias = blockBias(net);
  uint64_t end = context.poolSize;
  for (const uint32_t other : net.items(context.blockOffsets)) {
    if (other > block) end = std::min<uint64_t>(end, other - bias);
  }
  return end - (block - bias);
}

}  // namespace

Result QenN_CpuMemCtx_CheckFit(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  Context& context = net[ref.as<Context>()];
  const uint32_t bias = blockBias(net);
  for (const Ref<QenN_Tensor> tensorRef : net.items(net.tensors)) {
    const QenN_Tensor& tensor = net[tensorRef];
    // Every activation has a block; one without would be left unbound, its elements nowhere.
    if (tensor.storage == 0 || tensor.storage > context.blockOffsets.count) {
      return Result::kBadArgument;
    }
    if (!hasBoundedSize(tensor, context.poolSize)) return Result::kBadArgument;
    const uint32_t block = net.items(context.blockOffsets)[tensor.storage - 1];
    if (block < bias || block - bias > context.poolSize) return Result::kBadArgument;
    if (cpuByteSize(tensor) > blockRoom(net, context, block)) return Result::kBadArgument;
  }
  return Result::kOk;
}

uint64_t QenN_CpuMemCtx_Room(QenN_Net& net, const QenN_Tensor& tensor) {
  constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
  if (!net.memoryContext) return kUnbounded;
  Context& context = net[net.memoryContext.as<Context>()];
  if (tensor.storage == 0 || tensor.storage > context.blockOffsets.count) return 0;
  const uint32_t block = net.items(context.blockOffsets)[tensor.storage - 1];
  if (tensor.data.get() != net.at(WorkspaceOffset{context.poolBase + block})) {
    return cpuByteSize(tensor);
  }
  const uint32_t bias = blockBias(net);
  if (block < bias || block - bias > context.poolSize) return 0;
  return blockRoom(net, context, block);
}

uint32_t QenN_CpuMemCtx_AddBlock(QenN_Net& net, QenN_CpuMemCtx& context, uint32_t bytes) {
  if (!context.planningRanges || !context.plannedBlocks || bytes > kPlanningSpace) return 0;
  const Ref<Context::PlannedBlock> block = arenaNew<Context::PlannedBlock>(net);
  const uint32_t size = alignUp(bytes, kScratchAlignment);
  const uint32_t offset = QenN_RangeList_Alloc(net, net[context.planningRanges], size);
  if (offset == 0 || !QenN_Vector_Append(net, net[context.plannedBlocks], block)) {
    arenaDelete(net, block);
    return 0;
  }
  net[block] = {size, offset};
  context.poolSize = std::max(context.poolSize, offset + size);
  return offset;
}

void QenN_MemCtx_Unbind(QenN_Net& net, Ref<QenN_MemCtx> /*context*/, Ref<QenN_Tensor> tensor) {
  net[tensor].data = nullptr;
}

constexpr MemCtxClass kCpuMemCtxClass{
    {Context::kClassId, ClassKind::kMemoryContext, sizeof(Context), construct, destruct},
    plan,
    allocate,
    bind,
    QenN_MemCtx_Unbind,
    release};

}  // namespace zephyl::nn
