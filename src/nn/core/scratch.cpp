#include "nn/core/scratch.h"

#include <limits>

#include "nn/core/cpu_memory_context.h"
#include "platform/large_blocks.h"

namespace zephyl::nn {
namespace {

void* roundedAddress(uintptr_t address) {
  return reinterpret_cast<void*>(alignUp(address, kScratchAlignment));  // NOLINT(*-no-int-to-ptr)
}

}  // namespace

void rebaseScratch(QenN_Net& net, WorkspaceOffset& offset) {
  offset.biased += net[net.memoryContext.as<QenN_CpuMemCtx>()].poolBase;
}

void* workspaceScratch(const QenN_Net& net, WorkspaceOffset offset, size_t bytes) {
  if (offset.biased < kOffsetBias) return nullptr;
  // The workspace itself is aligned, so rounding the distance rounds the address.
  const size_t start = alignUp<size_t>(offset.biased - kOffsetBias, kScratchAlignment);
  if (start > net.workspaceSize || bytes > net.workspaceSize - start) return nullptr;
  return net.workspace() + start;
}

Result takeScratchBlocks(const LayerView& op, std::span<const ScratchBlock> blocks,
                         std::span<void*> found) {
  for (size_t index = 0; index < blocks.size(); ++index) {
    const ScratchBlock& block = blocks[index];
    found[index] = nullptr;
    if (block.bytes == 0) continue;
    void* data = workspaceScratch(op.net, block.offset, block.bytes);
    if (data == nullptr) return Result::kNoMemory;
    if (op.meetsTensors(data, block.bytes)) return Result::kBadArgument;
    for (size_t earlier = 0; earlier < index; ++earlier) {
      if (rangesMeet(data, block.bytes, found[earlier], blocks[earlier].bytes)) {
        return Result::kBadArgument;
      }
    }
    found[index] = data;
  }
  return Result::kOk;
}

void* mf_QenN_FastMalloc_Align16Byte(uint64_t size) {
  if (size > uint64_t{std::numeric_limits<ptrdiff_t>::max()}) return nullptr;
  return platform::allocateBlock(static_cast<size_t>(size), kScratchAlignment);
}

void mf_QenN_FastFree_Align16Byte(void* block) { platform::freeBlock(block); }

void* mf_QenN_WorkspaceMalloc(uint64_t size, int32_t* remaining, const uint64_t* base) {
  if (*base == 0) return *remaining == 0 ? mf_QenN_FastMalloc_Align16Byte(size) : nullptr;
  const int64_t room = int64_t{*remaining} - int64_t{kScratchAlignment};
  if (room < 0 || size > static_cast<uint64_t>(room)) return nullptr;
  *remaining = static_cast<int32_t>(room - static_cast<int64_t>(size));
  return roundedAddress(*base);
}

void mf_QenN_WorkspaceFree(void* block, uint64_t base) {
  if (base == 0) mf_QenN_FastFree_Align16Byte(block);
}

}  // namespace zephyl::nn
