/*
 * Computes one group of a float convolution of any kernel size, stride and dilation by summing
 * every window directly. If a pad is positive, the input is first copied into a larger block with
 * its border filled in, so the summing loops need no edge checks. A table then gives the distance
 * of each tap from its window's first sample; it depends on the width of the planes really read,
 * so it is built after the border. Both work blocks come from the caller or, when null, from the
 * heap.
 */
#include <cmath>

#include "nn/core/scratch.h"
#include "nn/cpukernels/conv/border.h"
#include "nn/cpukernels/conv/general.h"

namespace zephyl::nn {
namespace {

// Sizing and filling the block both go through this layout, so the size borderBlockBytes reports,
// computed with a null block, matches what is written.
Planes<float> borderBlockPlanes(float* block, const Planes<const float>& input, const Pads& pads) {
  return borderedPlanes(block, input, pads, 1, kScratchAlignment / sizeof(float));
}

// Even and odd taps go to two sums, so that one multiply-add need not wait for the other.
float addWindow(float sum, const float* window, const int32_t* offsets, const float* filter,
                int taps) {
  float odd = 0.0F;
  int tap = 0;
  for (; tap + 1 < taps; tap += 2) {
    sum = std::fma(window[offsets[tap]], filter[tap], sum);
    odd = std::fma(window[offsets[tap + 1]], filter[tap + 1], odd);
  }
  sum += odd;
  // With an odd count the last tap is fused on after the two sums are joined: of 9 taps, 0, 2, 4
  // and 6 go to one sum, 1, 3, 5 and 7 to the other, and 8 comes last.
  return tap < taps ? std::fma(window[offsets[tap]], filter[tap], sum) : sum;
}

void slideWindows(const Planes<const float>& input, const Planes<float>& output,
                  const float* weights, const float* biases, const ConvGeometry& geometry,
                  int32_t* offsets) {
  const int taps = geometry.taps();
  for (int tap = 0; tap < taps; ++tap) {
    // For a kernel 3 wide, dilation 2 both ways and an input 10 wide, tap 5 is row 1, column 2: 1
    // * 2 * 10 + 2 * 2 = 24. Rows are stepped by the width, so they have to follow each other
    // without gaps.
    offsets[tap] = tap / geometry.kernelW * geometry.dilationH * input.width +
                   tap % geometry.kernelW * geometry.dilationW;
  }
  for (int channel = 0; channel < output.channels; ++channel) {
    const float* filters = weights + ptrdiff_t{channel} * input.channels * taps;
    for (int y = 0; y < output.height; ++y) {
      for (int x = 0; x < output.width; ++x) {
        float sum = biases != nullptr ? biases[channel] : 0.0F;
        for (int i = 0; i < input.channels; ++i) {
          const float* window = input.row(i, y * geometry.strideH) + x * geometry.strideW;
          // One running sum passes through all input channels, so their order affects the
          // rounding.
          sum = addWindow(sum, window, offsets, filters + i * taps, taps);
        }
        output.row(channel, y)[x] = sum;
      }
    }
  }
}

}  // namespace

size_t offsetTableBytes(const ConvGeometry& geometry) {
  return alignUp(geometry.taps() * sizeof(int32_t), kScratchAlignment);
}

size_t borderBlockBytes(const Planes<const float>& input, const Pads& pads) {
  return anyPositive(pads) ? borderBlockPlanes(nullptr, input, pads).bytes() : 0;
}

Result mf_QenN_Conv_C_FL(const Planes<const float>& input, const Planes<float>& output,
                         const float* weights, const float* biases, const ConvGeometry& geometry,
                         float padValue, int32_t* offsetTable, float* borderBlock) {
  const auto fail = [](Result result) {
    QENN_ERROR_AS("mf_QenN_Conv_C_FL", "%x \n", static_cast<uint32_t>(result));
    return result;
  };

  Scratch ownTable;
  if (offsetTable == nullptr) {
    ownTable = Scratch::onHeap(offsetTableBytes(geometry));
    if (!ownTable) return fail(Result::kNoMemory);
    offsetTable = ownTable.as<int32_t>();
  }

  // Declared outside the branch because source goes on pointing into this block until the windows
  // have been summed.
  Scratch ownBorder;
  Planes<const float> source = input;
  if (anyPositive(geometry.pads)) {
    if (borderBlock == nullptr) {
      ownBorder = Scratch::onHeap(borderBlockBytes(input, geometry.pads));
      if (!ownBorder) return fail(Result::kNoMemory);
      borderBlock = ownBorder.as<float>();
    }
    const Planes<float> bordered = borderBlockPlanes(borderBlock, input, geometry.pads);
    QENN_TRY(mf_QenN_MakeBorder3D_C_FL(input, geometry.pads, padValue, bordered));
    source = bordered.readOnly();
  }

  // The border is already part of source, so counting the pads again would expect too large an
  // output. An input 5 wide with a pad of 1 on each side is 7 wide here, and a kernel of 3 at
  // stride 1 gives 5.
  ConvGeometry unpadded = geometry;
  unpadded.pads = {};
  if (output.width != unpadded.outputWidth(source.width) ||
      output.height != unpadded.outputHeight(source.height)) {
    return fail(Result::kBadArgument);
  }
  slideWindows(source, output, weights, biases, geometry, offsetTable);
  return Result::kOk;
}

}  // namespace zephyl::nn
