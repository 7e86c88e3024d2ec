// Which tensors and scratch areas share which block of memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nn/core/codes.h"

namespace zephyl::nn::writer {

// What a block must hold. Only shapes of one type and layout share a block, which then takes the
// largest of each extent. Plain bytes use the first extent alone.
struct BlockShape {
  QenN_DataType dataType = QenN_DataType::kUint8;
  Layout layout = Layout::kNchw;
  std::array<int64_t, 3> extents = {1, 1, 1};

  int64_t elements() const { return extents[0] * extents[1] * extents[2]; }
};

// Memory that is in use from one layer to another, both included.
struct MemoryRequest {
  BlockShape shape;
  int first = 0;
  int last = 0;
};

struct MemoryPlan {
  std::vector<BlockShape> blocks;
  std::vector<int> blockOf;  // by request
};

// Requests whose lifetimes overlap never meet in a block; without `share`, none do.
MemoryPlan planMemory(std::span<const MemoryRequest> requests, bool share);

}  // namespace zephyl::nn::writer
