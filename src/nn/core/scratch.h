// Scratch memory of CPU operators: the area that the net's plan gave them in the workspace, or the
// heap. Every block is 16-byte aligned. Nothing here prints or keeps state.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "nn/core/layer.h"
#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

inline constexpr size_t kScratchAlignment = 16;

// An image stores scratch offsets relative to the CPU memory context's pool; init makes them
// relative to the workspace. cpu_env.h does so for a field named `scratch`.
void rebaseScratch(QenN_Net& net, WorkspaceOffset& offset);

// `bytes` bytes of the workspace from `offset` on, rounded up to 16. Null when no area was planned
// or the block would pass the workspace's end: the operator then answers kNoMemory.
void* workspaceScratch(const QenN_Net& net, WorkspaceOffset offset, size_t bytes);

// One block that an operator takes at a stored offset. A block of 0 bytes is not taken.
struct ScratchBlock {
  WorkspaceOffset offset;
  size_t bytes = 0;
};

// Each of `blocks` in the workspace, in order, into `found` (null for a block of 0 bytes).
// kNoMemory when one was not planned or would pass the workspace's end. kBadArgument when one
// shares memory with an input or output of the layer, or with another of the blocks: the offsets
// are stored words, while the writer shares a block only between tensors and scratch whose lives
// do not meet, and the layer's tensors and its scratch all live through the layer. Ask once per
// forward, before any block is written.
Result takeScratchBlocks(const LayerView& op, std::span<const ScratchBlock> blocks,
                         std::span<void*> found);

// The same with typed results: takeScratch(op, {{first, bytes}, {second, bytes}}, maxima, sums).
template <class... T>
Result takeScratch(const LayerView& op, const ScratchBlock (&blocks)[sizeof...(T)], T*&... found) {
  std::array<void*, sizeof...(T)> taken{};
  QENN_TRY(takeScratchBlocks(op, blocks, taken));
  size_t index = 0;
  ((found = static_cast<T*>(taken[index++])), ...);
  return Result::kOk;
}

// A heap block, or null. Freeing null does nothing.
void* mf_QenN_FastMalloc_Align16Byte(uint64_t size);
void mf_QenN_FastFree_Align16Byte(void* block);

// A block at `*base` rounded up to 16, charged to `*remaining` with size + 16 bytes; null when the
// area is too small. `*base` never advances: for a second block pass base + first size + 16.
// With no area at all (count and base both 0) the block comes from the heap.
void* mf_QenN_WorkspaceMalloc(uint64_t size, int32_t* remaining, const uint64_t* base);

// `base` is the value that the block was taken with. Only a heap block is really given back.
void mf_QenN_WorkspaceFree(void* block, uint64_t base);

// The scratch of one forward call; gives a heap block back when it goes.
class Scratch {
 public:
  static Scratch onHeap(size_t bytes) {
    Scratch scratch;
    scratch.data_ = mf_QenN_FastMalloc_Align16Byte(bytes);
    scratch.owned_.reset(scratch.data_);
    return scratch;
  }

  // Each block as takeScratch gives it; images older than build `plannedFromBuild` did not plan
  // the area, and take their blocks from the heap.
  template <std::same_as<Scratch>... S>
  static Result take(const LayerView& op, const ScratchBlock (&blocks)[sizeof...(S)],
                     uint32_t plannedFromBuild, S&... into) {
    size_t index = 0;
    if (op.modelBuild() < plannedFromBuild) {
      bool all = true;
      const auto fromHeap = [&](Scratch& scratch) {
        const size_t bytes = blocks[index++].bytes;
        scratch = bytes != 0 ? onHeap(bytes) : Scratch{};
        all = all && (bytes == 0 || scratch);
      };
      (fromHeap(into), ...);
      return all ? Result::kOk : Result::kNoMemory;
    }
    std::array<void*, sizeof...(S)> taken{};
    const Result result = takeScratchBlocks(op, blocks, taken);
    ((into = Scratch{}, into.data_ = result == Result::kOk ? taken[index] : nullptr, ++index), ...);
    return result;
  }

  explicit operator bool() const { return data_ != nullptr; }

  template <class T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  struct Free {
    void operator()(void* block) const { mf_QenN_FastFree_Align16Byte(block); }
  };

  void* data_ = nullptr;
  std::unique_ptr<void, Free> owned_;
};

}  // namespace zephyl::nn
