// One view of the float and the 8-bit argument record, so that each cached kernel is written once.
//
// A call says where the images are, what a sum starts from, what a stored weight is worth and how
// finished sums become output samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/cpukernels/cached/cached_kernels.h"
#include "nn/cpukernels/planes.h"
#include "nn/cpukernels/quantized.h"
#include "nn/cpukernels/sum_tile.h"

namespace zephyl::nn {

constexpr size_t kCacheLineBytes = 64;

// Every cache rule leaves 1 KiB beyond the working set, which pays for starting on a cache line.
template <class T>
T* atNextCacheLine(void* memory) {
  const auto address = reinterpret_cast<uintptr_t>(memory);
  return reinterpret_cast<T*>(static_cast<char*>(memory) + (0 - address) % kCacheLineBytes);
}

// Asks for `bytes` from `offset` bytes past `base`. Kernels walk dozens of planes at once, more
// streams than the processor follows by itself. The range may lie outside any object.
HWY_INLINE void prefetch(const void* base, ptrdiff_t offset, size_t bytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + offset;
  ZEPHYL_UNROLLED
  for (size_t line = 0; line < bytes; line += kCacheLineBytes) {
    __builtin_prefetch(reinterpret_cast<const void*>(first + line), 0, 2);
  }
}

// Fills `Count` samples from the `available` ones at `source`, and with zeros after those.
template <int Count, class T>
HWY_INLINE void copyOrZero(const T* source, int available, T* destination) {
  if (available >= Count) [[likely]] {
    std::memcpy(destination, source, Count * sizeof(T));
    return;
  }
  std::memset(destination, 0, Count * sizeof(T));
  if (available > 0) std::copy_n(source, available, destination);
}

template <class T>
struct CachedCall {
  using Sample = T;
  using Sum = SumOf<T>;
  using Tag = hn::ScalableTag<Sum>;
  using Vector = hn::Vec<Tag>;

  Sum bias(int channel) const { return biases != nullptr ? biases[channel] : Sum{0}; }

  Planes<const T> input;
  Planes<T> output;
  Pads pads;
  T fill;
  const T* weights;
  const Sum* biases;
  void* cache;
};

struct FloatCall : CachedCall<float> {
  explicit FloatCall(const QenN_ConvCachedArgs& args)
      : CachedCall{{args.pInpImg, args.iInpImgChnl, args.iInpImgHgt, args.iInpImgWth,
                    args.iInpImgWth, args.iInpImgPlane},
                   {args.pOutImg, args.iOutImgChnl, args.iOutImgHgt, args.iOutImgWth,
                    args.iOutImgWth, args.iOutImgPlane},
                   {args.iPadTop, args.iPadLeft, args.iPadBottom, args.iPadRight},
                   0.0F,
                   args.pWeight,
                   args.iBiasTerm != 0 ? args.pBias : nullptr,
                   args.pCache},
        activation(static_cast<Activation>(args.iActType)),
        ceiling(args.fClampMax),
        slopes(args.pSlope) {}

  static float tap(float weight) { return weight; }

  // Activates `Vectors` vectors of neighbouring sums of one channel and stores the first `count`.
  template <int Vectors>
  HWY_INLINE void finish(const Vector* sums, int channel, float* destination, int count) const {
    const Tag d;
    Vector values[Vectors];
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) values[v] = sums[v];
    activate(values, channel);

    float partial[Vectors * kSumLanes];
    const bool whole = count >= Vectors * kSumLanes;
    float* target = whole ? destination : partial;
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) hn::StoreU(values[v], d, target + v * kSumLanes);
    if (!whole) [[unlikely]]
      std::copy_n(partial, count, destination);
  }

  // Comparisons, since what min and max make of a NaN differs between processors: it stays NaN.
  template <int Vectors>
  HWY_INLINE void activate(Vector (&values)[Vectors], int channel) const {
    const Tag d;
    const Vector zero = hn::Zero(d);
    if (activation == Activation::kRelu || activation == Activation::kRelu6) {
      const Vector top = hn::Set(d, ceiling);
      ZEPHYL_UNROLLED
      for (Vector& value : values) {
        value =
            hn::IfThenZeroElse(hn::Le(value, zero), hn::IfThenElse(hn::Gt(value, top), top, value));
      }
    } else if (activation == Activation::kPrelu) {
      const Vector slope = hn::Set(d, slopes != nullptr ? slopes[channel] : 0.0F);
      ZEPHYL_UNROLLED
      for (Vector& value : values) {
        value = hn::IfThenElse(hn::Le(value, zero), hn::Mul(value, slope), value);
      }
    }
  }

  Activation activation;
  float ceiling;
  const float* slopes;
};

struct QuantizedCall : CachedCall<uint8_t> {
  // The output's width is its row stride: whole rows are written.
  explicit QuantizedCall(const QenN_ConvCachedU8Args& args)
      : CachedCall{{args.in_data, args.in_c, args.in_h, args.in_w, args.in_row_stride,
                    args.in_plane_stride},
                   {args.out_data, args.out_c, args.out_h, args.out_row_stride, args.out_row_stride,
                    args.out_plane_stride},
                   {args.pad_top, args.pad_left, args.pad_bottom, args.pad_right},
                   args.fill,
                   args.weights,
                   args.has_bias != 0 ? args.bias : nullptr,
                   args.cache},
        weightZeroPoint(args.weight_zp),
        requantizer{args.multiplier, static_cast<int32_t>(args.shift), args.out_zp} {}

  int32_t tap(uint8_t weight) const { return weight - weightZeroPoint; }

  // Requantizes `Vectors` vectors of neighbouring sums and stores the first `count` bytes.
  template <int Vectors>
  HWY_INLINE void finish(const Vector* sums, int /*channel*/, uint8_t* destination,
                         int count) const {
    int32_t values[Vectors * kSumLanes];
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) hn::StoreU(sums[v], Tag(), values + v * kSumLanes);
    requantizeRun(values, std::min(count, Vectors * kSumLanes), requantizer, destination);
  }

  int32_t weightZeroPoint;
  Requantizer requantizer;
};

}  // namespace zephyl::nn
