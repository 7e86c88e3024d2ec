/*
 * Rearranges host arrays between plain channel order and groups of four lanes, with one template
 * for each kind of move. The exported functions choose the element type, and for weights the
 * order, and pass their arguments straight on to the template. A uint16_t element means half
 * precision, so conversion takes place at the single store or load inside each loop. Nothing
 * checks pointers or sizes: destinations have to be sized beforehand, for weights with the element
 * counts computed at the end. No state is kept between calls.
 */
#include "nn/gpu/vulkan/packing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "nn/core/half.h"

namespace zephyl::nn {
namespace {

constexpr int kLanes = 4;            // channels of a texel
constexpr int kWinogradPoints = 16;  // the 4 x 4 transformed kernel
constexpr int kWinogradTaps = 9;     // the 3 x 3 kernel

// Groups of four needed for `count` channels, rounded up: 0 gives 0, 4 gives 1, 5 gives 2.
int fours(int count) { return (count + kLanes - 1) / kLanes; }

// The destination element of a float: itself, or its half.
template <class Element>
Element converted(float value) {
  // The element type alone selects the conversion. A plain return would also compile for uint16_t,
  // but would cut the weight to an integer instead of storing its half bits.
  if constexpr (std::is_same_v<Element, uint16_t>) {
    return floatToHalf(value);
  } else {
    return value;
  }
}

// The inverse of `converted`: a uint16_t is read as half bits, not as a number.
template <class Element>
float widened(Element value) {
  if constexpr (std::is_same_v<Element, uint16_t>) {
    return halfToFloat(value);
  } else {
    return value;
  }
}

// The orders of four-by-four weight blocks; see the header for their positions.
enum class WeightOrder { kKO4I4, kO4I4K, kO4I4KInputsFastest, kKO4I };

// Index of weight (o, i, k) in the destination. With 8 inputs, 8 outputs and 9 taps, weight (5, 6,
// 2) goes to 128 + 32 + 16 + 8 + 1 = 185 in kKO4I4, to 432 + 32 + 8 + 1 = 473 in kO4I4K, and to
// 432 + 32 + 4 + 2 = 470 in kO4I4KInputsFastest.
template <WeightOrder Order>
size_t weightPosition(int o, int i, int k, int taps, int inputs, int outputs) {
  const size_t inFours = fours(inputs);
  const size_t blockInputs = size_t{kLanes} * (i % kLanes);
  if constexpr (Order == WeightOrder::kKO4I4) {
    const size_t perTap = size_t{16} * inFours * fours(outputs);
    return k * perTap + size_t{16} * inFours * (o / kLanes) + size_t{16} * (i / kLanes) +
           blockInputs + o % kLanes;
  } else if constexpr (Order == WeightOrder::kKO4I) {
    const size_t perTap = size_t{kLanes} * inFours * fours(outputs);
    return k * perTap + size_t{kLanes} * inFours * (o / kLanes) + size_t{kLanes} * (i / kLanes) +
           blockInputs + o % kLanes;
  } else {
    const size_t block = size_t{16} * taps * (inFours * (o / kLanes) + i / kLanes) + 16 * k;
    if constexpr (Order == WeightOrder::kO4I4K) return block + blockInputs + o % kLanes;
    return block + size_t{kLanes} * (o % kLanes) + i % kLanes;
  }
}

// Walks the source in its stored order and scatters each weight to its position. For kKO4I this
// nesting is part of the result, since the last write to a shared position stays; the other orders
// give each weight a position of its own.
template <WeightOrder Order, class Element>
void packWeights(Element* dst, const float* src, int kh, int kw, int inputs, int outputs) {
  const int taps = kh * kw;
  for (int o = 0; o < outputs; ++o) {
    for (int i = 0; i < inputs; ++i) {
      // The leading size_t makes the whole product size_t, so large weight arrays don't overflow
      // int.
      const float* kernel = src + (size_t{1} * o * inputs + i) * taps;
      for (int k = 0; k < taps; ++k) {
        dst[weightPosition<Order>(o, i, k, taps, inputs, outputs)] = converted<Element>(kernel[k]);
      }
    }
  }
}

template <class Element>
void packChannels(Element* dst, const float* src, int b, int a, int c, int dstStrideA,
                  int dstStrideC4, int srcStrideA, int srcStrideC) {
  for (int ai = 0; ai < a; ++ai) {
    for (int ci = 0; ci < c; ++ci) {
      // Channel ci picks a slice and a lane in it: channel 5 starts at dstStrideC4 + 1, and its
      // elements follow four apart. With c = 6, lanes 2 and 3 of the second slice are not written.
      Element* to =
          dst + size_t{1} * ai * dstStrideA + size_t{1} * (ci / kLanes) * dstStrideC4 + ci % kLanes;
      const float* from = src + size_t{1} * ai * srcStrideA + size_t{1} * ci * srcStrideC;
      for (int bi = 0; bi < b; ++bi) to[size_t{kLanes} * bi] = converted<Element>(from[bi]);
    }
  }
}

// Gathers one lane at a time into a plane. The loop ends at c, so padding lanes of the last slice
// are never read.
template <class Element>
void unpackChannels(float* dst, const Element* src, int w, int h, int c, int dstRowStride,
                    int dstPlaneStride, int srcRowStride, int srcSliceStride) {
  for (int ci = 0; ci < c; ++ci) {
    for (int y = 0; y < h; ++y) {
      float* to = dst + size_t{1} * ci * dstPlaneStride + size_t{1} * y * dstRowStride;
      const Element* from = src + ci % kLanes + size_t{1} * (ci / kLanes) * srcSliceStride +
                            size_t{1} * y * srcRowStride;
      for (int x = 0; x < w; ++x) to[x] = widened(from[size_t{kLanes} * x]);
    }
  }
}

// U = G g Gt of one 3x3 kernel, row by row.
std::array<float, kWinogradPoints> winogradKernel(const float* g) {
  // G g: 4 x 3.
  std::array<float, 12> left{};
  // Applies G down each column of g; `left` is stored by rows, so row r starts at 3 r. For a
  // kernel of all ones, each column becomes 1, 1.5, 0.5, 1.
  for (int c = 0; c < 3; ++c) {
    const float a = g[c];
    const float b = g[3 + c];
    const float d = g[6 + c];
    left[c] = a;
    left[3 + c] = 0.5F * (a + b + d);
    left[6 + c] = 0.5F * (a - b + d);
    left[9 + c] = d;
  }
  // (G g) Gt: 4 x 4.
  std::array<float, kWinogradPoints> u{};
  // The same combination along each row of `left`, which is the product with Gt. The kernel of all
  // ones gives U[1][1] = 0.5 x (1.5 + 1.5 + 1.5) = 2.25.
  for (int r = 0; r < 4; ++r) {
    const float a = left[3 * r];
    const float b = left[3 * r + 1];
    const float d = left[3 * r + 2];
    u[4 * r] = a;
    u[4 * r + 1] = 0.5F * (a + b + d);
    u[4 * r + 2] = 0.5F * (a - b + d);
    u[4 * r + 3] = d;
  }
  return u;
}

template <class Element>
void winogradTransform(Element* dst, const float* src, int inputs, int outputs) {
  // Rows are padded to whole groups of four inputs, and a plane holds one row for each output: 6
  // inputs and 2 outputs give rows of 8 and planes of 16.
  const size_t rowLength = size_t{kLanes} * fours(inputs);
  const size_t plane = rowLength * outputs;
  for (int o = 0; o < outputs; ++o) {
    // Four input channels at a time, through a buffer that holds zeros past the last channel.
    for (int i0 = 0; i0 < inputs; i0 += kLanes) {
      // Has to be zeroed anew for each group: a short last group fills only `count` kernels, and
      // the remaining lanes must transform to zeros, not to the kernels of the group before.
      std::array<float, kLanes * kWinogradTaps> group{};
      const int count = std::min(kLanes, inputs - i0);
      std::copy_n(src + (size_t{1} * o * inputs + i0) * kWinogradTaps, count * kWinogradTaps,
                  group.begin());
      for (int lane = 0; lane < kLanes; ++lane) {
        const std::array<float, kWinogradPoints> u =
            winogradKernel(group.data() + size_t{kWinogradTaps} * lane);
        for (int p = 0; p < kWinogradPoints; ++p) {
          // Scatters the 16 points of one kernel over the 16 planes. With 6 inputs and 2 outputs,
          // U[1][1] (p = 5) of output 1, input 5 goes to 80 + 8 + 4 + 1 = 93.
          dst[p * plane + o * rowLength + i0 + lane] = converted<Element>(u[p]);
        }
      }
    }
  }
}

}  // namespace

void VulkanPackWeightsKO4I4(float* dst, const float* src, int kh, int kw, int inputs, int outputs) {
  packWeights<WeightOrder::kKO4I4>(dst, src, kh, kw, inputs, outputs);
}
void VulkanPackWeightsKO4I4Half(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                                int outputs) {
  packWeights<WeightOrder::kKO4I4>(dst, src, kh, kw, inputs, outputs);
}
void VulkanPackWeightsO4I4K(float* dst, const float* src, int kh, int kw, int inputs, int outputs) {
  packWeights<WeightOrder::kO4I4K>(dst, src, kh, kw, inputs, outputs);
}
void VulkanPackWeightsO4I4KHalf(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                                int outputs) {
  // Unlike the other pairs, the two forms differ in order as well as type: output 1 of input 0 is
  // at 4 here and at 1 in the float form.
  packWeights<WeightOrder::kO4I4KInputsFastest>(dst, src, kh, kw, inputs, outputs);
}

void VulkanPackWeightsKO4I(float* dst, const float* src, int kh, int kw, int inputs, int outputs) {
  packWeights<WeightOrder::kKO4I>(dst, src, kh, kw, inputs, outputs);
}
void VulkanPackWeightsKO4IHalf(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                               int outputs) {
  packWeights<WeightOrder::kKO4I>(dst, src, kh, kw, inputs, outputs);
}

void VulkanPackChannels4(float* dst, const float* src, int b, int a, int c, int dstStrideA,
                         int dstStrideC4, int srcStrideA, int srcStrideC) {
  packChannels(dst, src, b, a, c, dstStrideA, dstStrideC4, srcStrideA, srcStrideC);
}
void VulkanPackChannels4Half(uint16_t* dst, const float* src, int b, int a, int c, int dstStrideA,
                             int dstStrideC4, int srcStrideA, int srcStrideC) {
  packChannels(dst, src, b, a, c, dstStrideA, dstStrideC4, srcStrideA, srcStrideC);
}

void VulkanUnpackChannels4(float* dst, const float* src, int w, int h, int c, int dstRowStride,
                           int dstPlaneStride, int srcRowStride, int srcSliceStride) {
  unpackChannels(dst, src, w, h, c, dstRowStride, dstPlaneStride, srcRowStride, srcSliceStride);
}
void VulkanUnpackChannels4Half(float* dst, const uint16_t* src, int w, int h, int c,
                               int dstRowStride, int dstPlaneStride, int srcRowStride,
                               int srcSliceStride) {
  unpackChannels(dst, src, w, h, c, dstRowStride, dstPlaneStride, srcRowStride, srcSliceStride);
}

void* VulkanCopyStrided(void* dst, const void* src, int n, int rows, int outer, int dstRowStride,
                        int dstOuterStride, int srcRowStride, int srcOuterStride) {
  auto* to = static_cast<uint32_t*>(dst);
  const auto* from = static_cast<const uint32_t*>(src);
  // A negative n counts as 0; multiplied as it is, it would become a huge size_t.
  const size_t bytes = sizeof(uint32_t) * std::max(n, 0);
  for (int a = 0; a < outer; ++a) {
    for (int b = 0; b < rows; ++b) {
      // The ptrdiff_t factors keep the offsets signed, so a negative stride steps backwards. Rows
      // are copied in ascending order, and overlap is handled only within one row's move: a row
      // written over the source of a later one changes what that one copies.
      uint32_t* row = to + ptrdiff_t{a} * dstOuterStride + ptrdiff_t{b} * dstRowStride;
      const uint32_t* source = from + ptrdiff_t{a} * srcOuterStride + ptrdiff_t{b} * srcRowStride;
      std::memmove(row, source, bytes);  // whole rows, also where they overlap
    }
  }
  return dst;
}

// The source is always stepped by nine floats a kernel, whatever the two ignored arguments say.
void VulkanWinogradKernelTransform(float* dst, const float* src, int /*reserved0*/,
                                   int /*reserved1*/, int inputs, int outputs) {
  winogradTransform(dst, src, inputs, outputs);
}
void VulkanWinogradKernelTransformHalf(uint16_t* dst, const float* src, int /*reserved0*/,
                                       int /*reserved1*/, int inputs, int outputs) {
  winogradTransform(dst, src, inputs, outputs);
}

// One count serves both orders, which only permute the same padded blocks: 9 taps, 3 inputs and 5
// outputs need 16 x 9 x 1 x 2 = 288.
size_t vulkanWeightElements(int taps, int inputs, int outputs) {
  return size_t{16} * taps * fours(inputs) * fours(outputs);
}
// For one tap with 4 inputs and 4 outputs this gives 4 + 12 = 16, and weight (3, 3) lands at 12 +
// 3 = 15, the last element. The extra is added once, since the last tap reaches furthest.
size_t vulkanKO4IElements(int taps, int inputs, int outputs) {
  // The last position of the last group reaches 12 past a tap's own count.
  return size_t{kLanes} * taps * fours(inputs) * fours(outputs) + 12;
}
// Has to match the strides in `winogradTransform`: 16 planes of `outputs` padded rows, so 6 inputs
// and 2 outputs need 256.
size_t vulkanWinogradElements(int inputs, int outputs) {
  return size_t{kWinogradPoints} * outputs * kLanes * fours(inputs);
}

}  // namespace zephyl::nn
