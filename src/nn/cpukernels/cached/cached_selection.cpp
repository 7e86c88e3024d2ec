/*
 * Matches a convolution's shape and weight packing to an entry in one of two constant tables, one
 * for float and one for 8-bit data. An entry ties a kernel to two size formulas, which take the
 * same shape and must be met before its run pointer is called. The formulas restate how the
 * kernels lay out their cache and step through their weights, so a change to a kernel's window,
 * block or packing has to be carried over here. The lookup keeps no state, and the sizes are
 * computed in 64 bits.
 */
#include "nn/cpukernels/cached/cached_selection.h"

#include <algorithm>

#include "imgcore/numeric.h"

namespace zephyl::nn {
namespace {

constexpr uint64_t kSlackBytes = 1024;
constexpr uint64_t kPointwisePanelBytes = uint64_t{512} * 1024;

// The row rounding has to match the pitch of RowWindow. Its largest float window is six rows (four
// output rows at stride 1) plus 32 floats, so seven rows and the slack cover it.
uint64_t floatDepthwiseBytes(const CachedConvShape& shape) {
  return 7 * sizeof(float) * alignUp<uint64_t>(shape.paddedWidth, 4) + kSlackBytes;
}

// Seven rows and the slack, but no less than the window and what the last load passes it by.
template <int WindowRows>
uint64_t byteDepthwiseBytes(const CachedConvShape& shape) {
  const auto row = alignUp<uint64_t>(shape.paddedWidth, 8);
  // The second term wins only for the eight-row window, once a row passes 1008 bytes: at 1016 it
  // gives 8144 against 8136. The 16 bytes are the two steps of eight samples that RowWindow adds.
  return std::max(7 * row + kSlackBytes, WindowRows * row + 16);
}

template <size_t BytesPerChannel>
uint64_t directBytes(const CachedConvShape& shape) {
  // Output channels don't count, because they all read the same staged windows. The 8-bit stride-1
  // window fills its 54 bytes exactly (3 rows of 18), so moving the start to a cache line has to
  // come out of the slack.
  return BytesPerChannel * shape.inputChannels + kSlackBytes;
}

template <uint64_t BytesPerInput, uint64_t BytesPerOutput, uint64_t ExtraBytes>
uint64_t winogradBytes(const CachedConvShape& shape) {
  // For float, 1536 is 16 positions of 24 tiles at 4 bytes. Three inputs and five outputs count as
  // 4 and 8, which gives 18432 bytes plus the slack.
  return BytesPerInput * alignUp<uint64_t>(shape.inputChannels, 4) +
         BytesPerOutput * alignUp<uint64_t>(shape.outputChannels, 4) + ExtraBytes + kSlackBytes;
}

// With thousands of channels, even the smallest block outgrows the usual panel.
template <class Sample>
uint64_t pointwiseBytes(const CachedConvShape& shape) {
  // For float this is 96 bytes a channel, so it takes over above 5472 channels.
  const uint64_t smallestPanel =
      sizeof(Sample) * kPointwisePiecePixels * alignUp<uint64_t>(shape.inputChannels, 2);
  return std::max(kPointwisePanelBytes + kSlackBytes, smallestPanel);
}

// Nine taps of every channel, one after the other.
template <class Sample>
uint64_t depthwiseWeightBytes(const CachedConvShape& shape) {
  return sizeof(Sample) * 9 * static_cast<uint64_t>(shape.outputChannels);
}

// Filters interleaved four output channels at a time; three leftover channels make a group too.
template <class Sample>
uint64_t directWeightBytes(const CachedConvShape& shape) {
  const auto outputs = static_cast<uint64_t>(shape.outputChannels);
  // Seven outputs make two groups, stored as 8 filters; six make one group and two plain filters,
  // stored as 6. This must split the channels as multiplyAll does in direct.cpp.
  const uint64_t grouped = outputs % 4 == 3 ? outputs : alignDown<uint64_t>(outputs, 4);
  return sizeof(Sample) * 9 * static_cast<uint64_t>(shape.inputChannels) *
         (alignUp<uint64_t>(grouped, 4) + outputs - grouped);
}

// 16 transformed positions of every channel pair, both counts rounded up to four.
template <class Value>
uint64_t winogradWeightBytes(const CachedConvShape& shape) {
  return sizeof(Value) * 16 * alignUp<uint64_t>(shape.inputChannels, 4) *
         alignUp<uint64_t>(shape.outputChannels, 4);
}

// Groups of four output channels over the inputs rounded up to even, then plain rows.
template <class Sample>
uint64_t pointwiseWeightBytes(const CachedConvShape& shape) {
  const auto outputs = static_cast<uint64_t>(shape.outputChannels);
  const auto inputs = static_cast<uint64_t>(shape.inputChannels);
  // Only the groups pad their inputs: 6 outputs over 3 inputs take 4 * 4 + 2 * 3 = 22 samples.
  return sizeof(Sample) *
         (alignDown<uint64_t>(outputs, 4) * alignUp<uint64_t>(inputs, 2) + outputs % 4 * inputs);
}

using enum Layout;

constexpr CachedKernel<QenN_ConvCachedArgs> kFloatKernels[] = {
    {true, 3, 2, kWeights, floatDepthwiseBytes, depthwiseWeightBytes<float>,
     mf_QenN_ConvCachedDw3x3S2_Neon_FL},
    {true, 3, 1, kWeights, floatDepthwiseBytes, depthwiseWeightBytes<float>,
     mf_QenN_ConvCachedDw3x3S1_Neon_FL},
    {false, 3, 2, kPacked3x3S2, directBytes<kDirectS2FloatCacheBytes>, directWeightBytes<float>,
     mf_QenN_ConvCached3x3S2_Neon_FL},
    {false, 3, 1, kPackedWinograd, winogradBytes<1536, 1536, 0>, winogradWeightBytes<float>,
     mf_QenN_ConvCached3x3S1L38_Neon_FL},
    {false, 3, 1, kPacked3x3S1, directBytes<kDirectS1FloatCacheBytes>, directWeightBytes<float>,
     mf_QenN_ConvCached3x3S1L36_Neon_FL},
    {false, 1, 1, kPacked1x1, pointwiseBytes<float>, pointwiseWeightBytes<float>,
     mf_QenN_ConvCached1x1S1_Neon_FL},
};

// The depthwise arguments are window rows, (rows per pass - 1) * stride + 3: two rows at stride 2
// need 5, six at stride 1 need 8. The Winograd weights are int16_t, so they take two bytes a value
// even for 8-bit data.
constexpr CachedKernel<QenN_ConvCachedU8Args> kByteKernels[] = {
    {true, 3, 2, kWeights, byteDepthwiseBytes<5>, depthwiseWeightBytes<uint8_t>,
     mf_QenN_ConvCachedDw3x3S2_Neon_U8},
    {true, 3, 1, kWeights, byteDepthwiseBytes<8>, depthwiseWeightBytes<uint8_t>,
     mf_QenN_ConvCachedDw3x3S1_Neon_U8},
    {false, 3, 2, kPacked3x3S2, directBytes<kDirectS2ByteCacheBytes>, directWeightBytes<uint8_t>,
     mf_QenN_ConvCached3x3S2_Neon_U8},
    {false, 3, 1, kPacked3x3S1, directBytes<kDirectS1ByteCacheBytes>, directWeightBytes<uint8_t>,
     mf_QenN_ConvCached3x3S1L36_Neon_U8},
    {false, 3, 1, kPackedWinograd, winogradBytes<768, 1536, 256>, winogradWeightBytes<int16_t>,
     mf_QenN_ConvCached3x3S1L38_Neon_U8},
    {false, 1, 1, kPacked1x1, pointwiseBytes<uint8_t>, pointwiseWeightBytes<uint8_t>,
     mf_QenN_ConvCached1x1S1_Neon_U8},
};

template <class Kernel, size_t Count>
const Kernel* find(const Kernel (&kernels)[Count], const CachedConvShape& shape, Layout packing) {
  for (const Kernel& kernel : kernels) {
    // No two entries of a table share a shape and packing, so their order doesn't affect the
    // result.
    if (kernel.depthwise == shape.depthwise && kernel.kernelSize == shape.kernelSize &&
        kernel.stride == shape.stride && (kernel.depthwise || kernel.packing == packing)) {
      return &kernel;
    }
  }
  // Reached, for example, by a 1x1 layer with stride 2 or a 3x3 layer whose weights are packed for
  // another stride.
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
