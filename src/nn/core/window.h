// The sizes that stored words give a layer's output: how a window of kernel, stride, dilation and
// pads slides along an axis, and the products and sums of shape rules. Everything is worked out in
// 64 bits, where no pair of stored 32-bit words can wrap, and narrowed to a tensor's dims only
// after the check. A layer checks once where it is made and again where it is reshaped; its
// forward then trusts the dims.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "nn/core/padding.h"
#include "nn/core/result.h"
#include "nn/core/tensor.h"

namespace zephyl::nn {

// What a tensor's int32 dims hold along one axis.
inline constexpr int64_t kLargestExtent = std::numeric_limits<int32_t>::max();
// What the memory contexts can place: blocks lie at 32-bit byte offsets, and an element takes up
// to 4 bytes.
inline constexpr int64_t kLargestElements = int64_t{1} << 30;

// One axis of a sliding window. A kernel, stride or dilation below 1 or a pad below 0 has no
// meaning; `sound` says whether the words are free of them.
struct WindowAxis {
  int64_t kernel = 1;
  int64_t stride = 1;
  int64_t dilation = 1;
  int64_t before = 0;
  int64_t after = 0;

  constexpr bool sound() const {
    return kernel >= 1 && stride >= 1 && dilation >= 1 && before >= 0 && after >= 0;
  }
  // The input positions that one window covers; held at the largest int64 for unsigned words
  // whose product would pass it.
  constexpr int64_t span() const {
    int64_t reach = 0;
    if (__builtin_mul_overflow(kernel - 1, dilation, &reach)) {
      return std::numeric_limits<int64_t>::max();
    }
    return reach + 1;
  }
  // Positions after the first window's start on the padded axis; negative when none fits.
  constexpr int64_t spare(int64_t length) const { return before + length + after - span(); }
  // Windows along an axis of `length`: 0 when none fits or a stride is below 1.
  constexpr int64_t count(int64_t length) const {
    const int64_t room = spare(length);
    return room < 0 || stride < 1 ? 0 : room / stride + 1;
  }
  // A transposed window's output: each input position spreads one window, the pads are cut off.
  constexpr int64_t spread(int64_t length) const {
    return (length - 1) * stride + span() - before - after;
  }
};

// An extent of C, H, W or D that a tensor holds.
constexpr bool isExtent(int64_t value) { return value >= 1 && value <= kLargestExtent; }

// The product of two sizes of 0 or more, held at the largest int64 rather than wrapping; -1 when
// either is negative.
constexpr int64_t saturatingProduct(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  int64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<int64_t>::max() : product;
}

// `value` (0 or more) rounded up to a multiple of `step` (1 or more), held at the largest int64
// where that multiple is past it.
constexpr int64_t saturatingAlignUp(int64_t value, int64_t step) {
  if (value > std::numeric_limits<int64_t>::max() - (step - 1)) {
    return std::numeric_limits<int64_t>::max();
  }
  return (value + (step - 1)) / step * step;
}

// The sum of sizes of 0 or more, held at the largest int64.
constexpr int64_t saturatingSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

// Whether 64-bit dims make a tensor: N of 0 or more (0 computes nothing), C, H, W and D of 1 or
// more, each within an int32, and elements that the memory contexts can hold. An empty batch is
// bounded as one item: its planes still reach the int arithmetic of pitches and push words.
constexpr bool holdsDims(int64_t n, int64_t c, int64_t h, int64_t w, int64_t d) {
  if (n < 0 || n > kLargestExtent) return false;
  for (const int64_t extent : {c, h, w, d}) {
    if (!isExtent(extent)) return false;
  }
  int64_t elements = std::max<int64_t>(n, 1);
  for (const int64_t extent : {c, h, w, d}) elements = saturatingProduct(elements, extent);
  return elements <= kLargestElements;
}

// Narrows checked dims into `dims`, or leaves it as it was and gives 2.
inline Result setCheckedDims(Dims& dims, int64_t n, int64_t c, int64_t h, int64_t w, int64_t d) {
  if (!holdsDims(n, c, h, w, d)) return Result::kBadArgument;
  dims = {static_cast<int32_t>(n), static_cast<int32_t>(c), static_cast<int32_t>(h),
          static_cast<int32_t>(w), static_cast<int32_t>(d)};
  return Result::kOk;
}

// The same for four-dimensional rules, which leave the depth as it is.
inline Result setCheckedNchw(Dims& dims, int64_t n, int64_t c, int64_t h, int64_t w) {
  return setCheckedDims(dims, n, c, h, w, dims.d);
}

}  // namespace zephyl::nn
