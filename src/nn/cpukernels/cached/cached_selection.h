// Which cached kernel serves a layer, and how much of the cache buffer it needs.
//
// The forward and the net writer both ask here, so a written net always has room for its kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/codes.h"
#include "nn/cpukernels/cached/cached_kernels.h"

namespace zephyl::nn {

// Cache bytes for each input channel of the direct 3x3 kernels.
constexpr size_t kDirectS1FloatCacheBytes = 288;
constexpr size_t kDirectS2FloatCacheBytes = 672;
constexpr size_t kDirectS1ByteCacheBytes = 54;
constexpr size_t kDirectS2ByteCacheBytes = 156;

// The smallest block of the 1x1 kernels.
constexpr int kPointwisePiecePixels = 24;

// A layer with a square kernel, equal strides and no dilation that is depthwise or ungrouped.
struct CachedConvShape {
  bool depthwise;
  int kernelSize;
  int stride;
  int inputChannels;
  int outputChannels;
  int paddedWidth;
};

template <class Args>
struct CachedKernel {
  bool depthwise;
  int kernelSize;
  int stride;
  Layout packing;  // depthwise kernels read plain weights, whatever the layout word says
  uint64_t (*cacheBytes)(const CachedConvShape& shape);
  uint64_t (*weightBytes)(const CachedConvShape& shape);  // of the packing that it reads
  void (*run)(Args* args);
};

// The kernel for a shape and the packing of its weights, or null. It may only run with a cache of
// at least cacheBytes(shape) and weightBytes(shape) bytes of weights.
const CachedKernel<QenN_ConvCachedArgs>* findCachedFloatKernel(const CachedConvShape& shape,
                                                               Layout packing);
const CachedKernel<QenN_ConvCachedU8Args>* findCachedByteKernel(const CachedConvShape& shape,
                                                                Layout packing);

}  // namespace zephyl::nn
