// The DSP net's external buffer, read back into the caller's: both are self-describing blocks of
// items, and each item's 16-bit source becomes a dequantised value and, from a second float
// source, a reciprocal, in float or half. The DSP rewrites its block, so every count and offset
// read from it is checked against the block's length; the caller's block is taken as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zephyl::nn {

// 0 when at least one item was converted; 101 when the blocks do not match or no item could be
// converted; 2 when an item's counts differ or anything of the DSP's block lies outside it.
int hvxConvertExternalItems(std::span<const std::byte> external, std::byte* caller);

// Where within a group of 32 elements the second source keeps element i: the even-indexed ones
// in its first 16 entries, the odd-indexed ones in the next 16.
constexpr int64_t hvxInterleavedIndex(int64_t i) {
  return 32 * (i / 32) + (i % 32) / 2 + 16 * (i % 2);
}

}  // namespace zephyl::nn
