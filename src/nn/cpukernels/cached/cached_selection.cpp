#include "nn/cpukernels/cached/cached_selection.h"

#include <algorithm>

#include "imgcore/numeric.h"

namespace zephyl::nn {
namespace {

constexpr uint64_t kSlackBytes = 1024;
constexpr uint64_t kPointwisePanelBytes = uint64_t{512} * 1024;

uint64_t floatDepthwiseBytes(const CachedConvShape& shape) {
  return 7 * sizeof(float) * alignUp<uint64_t>(shape.paddedWidth, 4) + kSlackBytes;
}

// Seven rows and the slack, but no less than the window and what the last load passes it by.
template <int WindowRows>
uint64_t byteDepthwiseBytes(const CachedConvShape& shape) {
  const auto row = alignUp<uint64_t>(shape.paddedWidth, 8);
  return std::max(7 * row + kSlackBytes, WindowRows * row + 16);
}

template <size_t BytesPerChannel>
uint64_t directBytes(const CachedConvShape& shape) {
  return BytesPerChannel * shape.inputChannels + kSlackBytes;
}

template <uint64_t BytesPerInput, uint64_t BytesPerOutput, uint64_t ExtraBytes>
uint64_t winogradBytes(const CachedConvShape& shape) {
  return BytesPerInput * alignUp<uint64_t>(shape.inputChannels, 4) +
         BytesPerOutput * alignUp<uint64_t>(shape.outputChannels, 4) + ExtraBytes + kSlackBytes;
}

// With thousands of channels, even the smallest block outgrows the usual panel.
template <class Sample>
uint64_t pointwiseBytes(const CachedConvShape& shape) {
  const uint64_t smallestPanel =
      sizeof(Sample) * kPointwisePiecePixels * alignUp<uint64_t>(shape.inputChannels, 2);
  return std::max(kPointwisePanelBytes + kSlackBytes, smallestPanel);
}

using enum Layout;

constexpr CachedKernel<QenN_ConvCachedArgs> kFloatKernels[] = {
    {true, 3, 2, kWeights, floatDepthwiseBytes, mf_QenN_ConvCachedDw3x3S2_Neon_FL},
    {true, 3, 1, kWeights, floatDepthwiseBytes, mf_QenN_ConvCachedDw3x3S1_Neon_FL},
    {false, 3, 2, kPacked3x3S2, directBytes<kDirectS2FloatCacheBytes>,
     mf_QenN_ConvCached3x3S2_Neon_FL},
    {false, 3, 1, kPackedWinograd, winogradBytes<1536, 1536, 0>,
     mf_QenN_ConvCached3x3S1L38_Neon_FL},
    {false, 3, 1, kPacked3x3S1, directBytes<kDirectS1FloatCacheBytes>,
     mf_QenN_ConvCached3x3S1L36_Neon_FL},
    {false, 1, 1, kPacked1x1, pointwiseBytes<float>, mf_QenN_ConvCached1x1S1_Neon_FL},
};

constexpr CachedKernel<QenN_ConvCachedU8Args> kByteKernels[] = {
    {true, 3, 2, kWeights, byteDepthwiseBytes<5>, mf_QenN_ConvCachedDw3x3S2_Neon_U8},
    {true, 3, 1, kWeights, byteDepthwiseBytes<8>, mf_QenN_ConvCachedDw3x3S1_Neon_U8},
    {false, 3, 2, kPacked3x3S2, directBytes<kDirectS2ByteCacheBytes>,
     mf_QenN_ConvCached3x3S2_Neon_U8},
    {false, 3, 1, kPacked3x3S1, directBytes<kDirectS1ByteCacheBytes>,
     mf_QenN_ConvCached3x3S1L36_Neon_U8},
    {false, 3, 1, kPackedWinograd, winogradBytes<768, 1536, 256>,
     mf_QenN_ConvCached3x3S1L38_Neon_U8},
    {false, 1, 1, kPacked1x1, pointwiseBytes<uint8_t>, mf_QenN_ConvCached1x1S1_Neon_U8},
};

template <class Kernel, size_t Count>
const Kernel* find(const Kernel (&kernels)[Count], const CachedConvShape& shape, Layout packing) {
  for (const Kernel& kernel : kernels) {
    if (kernel.depthwise == shape.depthwise && kernel.kernelSize == shape.kernelSize &&
        kernel.stride == shape.stride && (kernel.depthwise || kernel.packing == packing)) {
      return &kernel;
    }
  }
  return nullptr;
}

}  // namespace

const CachedKernel<QenN_ConvCachedArgs>* findCachedFloatKernel(const CachedConvShape& shape,
                                                               Layout packing) {
  return find(kFloatKernels, shape, packing);
}

const CachedKernel<QenN_ConvCachedU8Args>* findCachedByteKernel(const CachedConvShape& shape,
                                                                Layout packing) {
  return find(kByteKernels, shape, packing);
}

}  // namespace zephyl::nn
