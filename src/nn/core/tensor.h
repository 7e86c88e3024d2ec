// The stored record of a tensor. How its elements lie in memory is the business of tensor_view.h.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "nn/core/codes.h"
#include "nn/core/net.h"
#include "nn/core/stored.h"

namespace zephyl::nn {

// In stored order, depth last. In memory, depth lies between channel and height.
struct Dims {
  static constexpr int kCount = 5;
  enum Axis : int { kN, kC, kH, kW, kD };

  int32_t n = 1;
  int32_t c = 1;
  int32_t h = 1;
  int32_t w = 1;
  int32_t d = 1;

  constexpr bool operator==(const Dims&) const = default;
  constexpr int32_t& operator[](int axis) { return this->*member(axis); }
  constexpr int32_t operator[](int axis) const { return this->*member(axis); }
  // Stored dims are any five int32s: a product past an int64 is held at the largest of its sign.
  constexpr int64_t elements() const {
    const std::array<int64_t, kCount> extents{n, c, d, h, w};
    int64_t product = 1;
    bool negative = false;
    bool overflowed = false;
    for (const int64_t extent : extents) {
      if (extent == 0) return 0;
      negative ^= extent < 0;
      overflowed = overflowed || __builtin_mul_overflow(product, extent, &product);
    }
    if (!overflowed) return product;
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }

  // Four-dimensional shape rules leave the depth alone.
  constexpr void setNchw(const Dims& other) { *this = {other.n, other.c, other.h, other.w, d}; }

  // Five-dimensional operators number their axes in memory order: N, C, D, H, W.
  static constexpr int storedAxis(int logicalAxis) {
    return std::array{kN, kC, kD, kH, kW}[static_cast<size_t>(logicalAxis)];
  }

 private:
  static constexpr int32_t Dims::*member(int axis) {
    return std::array{&Dims::n, &Dims::c, &Dims::h, &Dims::w, &Dims::d}[static_cast<size_t>(axis)];
  }
};

// CPU: one power of two for each of N, C, H, W, D. OpenCL: row pitch, rows per plane, channels.
using Alignment = std::array<int32_t, 5>;
inline constexpr Alignment kUnpadded = {1, 1, 1, 1, 1};

// What a stored alignment word pads to: a word below 1 counts as the default, 1.
constexpr int32_t paddingWord(int32_t word) { return word < 1 ? 1 : word; }
constexpr Alignment paddingWords(Alignment words) {
  for (int32_t& word : words) word = paddingWord(word);
  return words;
}

struct QenN_Tensor {
  // Bits of `kind`; a parameter has none.
  static constexpr uint32_t kActivation = 0x101;
  static constexpr uint32_t kNetInput = 2;
  static constexpr uint32_t kNetOutput = 4;

  uint32_t kind = 0;
  uint32_t useCount = 0;  // the layers that refer to it, its producer included
  // An activation's slot in the memory context, from 1; a parameter's ParamOffset.
  uint32_t storage = 0;
  uint32_t reserved12 = 0;
  QenN_DataType dataType = QenN_DataType::kFloat32;
  Layout layout = Layout::kNchw;
  Alignment alignment = kUnpadded;
  Dims dims;
  float scale = 1.0F;  // quantised types: real = scale * (q - zeroPoint)
  int32_t zeroPoint = 0;
  std::array<uint32_t, 2> reserved72{};
  Unaligned<void*> data;  // run: the elements (CPU activations) or the device object
  Ref<QenN_Layer> producer;
  uint32_t subBufferOffset = 0;  // OpenCL parameters: bytes into the shared parameter buffer
  std::array<uint32_t, 4> reserved96{};

  ParamOffset paramOffset() const { return {storage}; }

  template <class T>
  T* dataAs() const {
    return static_cast<T*>(data.get());
  }
};

static_assert(sizeof(QenN_Tensor) == 112 && alignof(QenN_Tensor) == 4);
QENN_ASSERT_OFFSET(QenN_Tensor, storage, 8);
QENN_ASSERT_OFFSET(QenN_Tensor, dataType, 16);
QENN_ASSERT_OFFSET(QenN_Tensor, alignment, 24);
QENN_ASSERT_OFFSET(QenN_Tensor, dims, 44);
QENN_ASSERT_OFFSET(QenN_Tensor, scale, 64);
QENN_ASSERT_OFFSET(QenN_Tensor, data, 80);
QENN_ASSERT_OFFSET(QenN_Tensor, producer, 88);
QENN_ASSERT_OFFSET(QenN_Tensor, subBufferOffset, 92);

// A tensor with the defaults above, or none when the arena is full.
Ref<QenN_Tensor> QenN_Tensor_Create(QenN_Net& net);
void QenN_Tensor_Free(QenN_Net& net, Ref<QenN_Tensor> tensor);

}  // namespace zephyl::nn
