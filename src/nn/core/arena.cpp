/*
 * Keeps a table of free ranges sorted by address, splitting them as blocks are taken and merging
 * them as blocks come back. The topmost range ends where the table begins, so adding or removing
 * an entry also changes that range's size. topBlock finds it through freeBlockCount, which makes
 * the order of count and size updates matter.
 */
#include "nn/core/arena.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kEntryBytes = sizeof(QenN_Range);

QenN_Range& topBlock(QenN_Net& net) { return QenN_Arena_FreeBlock(net, net.freeBlockCount - 1); }

void removeEntry(QenN_Net& net, uint32_t index) {
  for (uint32_t i = index; i + 1 < net.freeBlockCount; ++i) {
    QenN_Arena_FreeBlock(net, i) = QenN_Arena_FreeBlock(net, i + 1);
  }
  // The count drops first, so that topBlock names the new last entry. If a merge has swallowed the
  // old top block, the merged block gets the slot's bytes.
  --net.freeBlockCount;
  topBlock(net).size += kEntryBytes;
}

void insertEntry(QenN_Net& net, uint32_t index, QenN_Range block) {
  if (topBlock(net).size <= kEntryBytes) return;
  topBlock(net).size -= kEntryBytes;
  for (uint32_t i = net.freeBlockCount; i > index; --i) {
    QenN_Arena_FreeBlock(net, i) = QenN_Arena_FreeBlock(net, i - 1);
  }
  ++net.freeBlockCount;
  QenN_Arena_FreeBlock(net, index) = block;
}

}  // namespace

QenN_Range& QenN_Arena_FreeBlock(QenN_Net& net, uint32_t index) {
  return net[Ref<QenN_Range>{net.arenaSize - (index + 1) * kEntryBytes}];
}

void QenN_Arena_Seed(QenN_Net& net) {
  // A stored image has one entry. One that has been a net before keeps the table it has built,
  // since its containers may have moved into the free space.
  if (net.freeBlockCount == 1 && topBlock(net).start <= net.freeStart) {
    topBlock(net) = {net.freeStart, net.arenaSize - net.freeStart - kEntryBytes};
  }
}

uint32_t QenN_Arena_Alloc(QenN_Net& net, uint32_t bytes) {
  // In 32 bits, a request close to 4 GiB would round up to 0 and seem to fit.
  const uint64_t need = alignUp<uint64_t>(bytes, kArenaAlignment);
  for (uint32_t i = 0; i < net.freeBlockCount; ++i) {
    QenN_Range& block = QenN_Arena_FreeBlock(net, i);
    const uint32_t offset = block.start;
    if (block.size > need) {
      block.start += static_cast<uint32_t>(need);
      block.size -= static_cast<uint32_t>(need);
      return offset;
    }
    if (block.size == need && i + 1 < net.freeBlockCount) {
      removeEntry(net, i);
      return offset;
    }
  }
  return 0;
}

void QenN_Arena_Free(QenN_Net& net, uint32_t offset, uint32_t bytes) {
  if (offset == 0 || bytes == 0) return;
  const uint32_t size = alignUp(bytes, kArenaAlignment);
  const uint32_t end = offset + size;

  // The top block lies above every allocation, so one of the cases is always met.
  for (uint32_t i = 0; i < net.freeBlockCount; ++i) {
    QenN_Range& block = QenN_Arena_FreeBlock(net, i);
    // A free neighbour just below would have matched the last case one round earlier, so only the
    // upper side is joined here.
    if (block.start == end) {
      block = {offset, block.size + size};
      return;
    }
    if (block.start >= offset) {
      insertEntry(net, i, {offset, size});
      return;
    }
    // With {64, 16} and {96, 32} free below the top block, returning 16 bytes at 80 gives {64,
    // 32}, then {64, 64}.
    if (block.start + block.size == offset) {
      block.size += size;
      if (i + 1 < net.freeBlockCount && QenN_Arena_FreeBlock(net, i + 1).start == end) {
        block.size += QenN_Arena_FreeBlock(net, i + 1).size;
        removeEntry(net, i + 1);
      }
      return;
    }
  }
}

}  // namespace zephyl::nn
