// The allocator of the free space inside an arena image: first fit by address, in units of 8 bytes.
// Its table of free blocks grows downward from the image's end and lives off the topmost block.
#pragma once

#include <cstdint>
#include <new>

#include "nn/core/net.h"

namespace zephyl::nn {

inline constexpr uint32_t kArenaAlignment = 8;

// Makes everything between the stored objects and the table one free block.
void QenN_Arena_Seed(QenN_Net& net);

// The offset of `bytes` bytes, or 0. The top block is never handed out whole.
uint32_t QenN_Arena_Alloc(QenN_Net& net, uint32_t bytes);

// Offset 0 or size 0 does nothing. A block is dropped when the table has no room to list it.
void QenN_Arena_Free(QenN_Net& net, uint32_t offset, uint32_t bytes);

// Entry `index` of the table; entry 0 is the lowest free block and the last one the top block.
QenN_Range& QenN_Arena_FreeBlock(QenN_Net& net, uint32_t index);

// A record with its default values, or none when the arena is full.
template <class T>
Ref<T> arenaNew(QenN_Net& net) {
  const Ref<T> ref{QenN_Arena_Alloc(net, sizeof(T))};
  if (ref) new (&net[ref]) T{};
  return ref;
}

template <class T>
void arenaDelete(QenN_Net& net, Ref<T> ref, uint32_t count = 1) {
  QenN_Arena_Free(net, ref.offset, count * static_cast<uint32_t>(sizeof(T)));
}

}  // namespace zephyl::nn
