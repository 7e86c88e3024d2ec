#include "nn/gpu/vulkan/packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "nn/core/half.h"

namespace zephyl::nn::test {
namespace {

constexpr float kUntouched = -1.0F;

using FloatPacker = void (*)(float*, const float*, int, int, int, int);
using HalfPacker = void (*)(uint16_t*, const float*, int, int, int, int);

// Weights whose value is their source index plus one, so that every element can be found.
std::vector<float> numbered(size_t count) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), 1.0F);
  return values;
}

// Where weight (o, i, k) of a kernel of `taps` positions, I inputs and O outputs goes.
using Place = size_t (*)(size_t o, size_t i, size_t k, size_t taps, size_t inputs, size_t outputs);

size_t fours(size_t count) { return (count + 3) / 4; }

size_t tapsOutsideBlocks(size_t o, size_t i, size_t k, size_t, size_t inputs, size_t outputs) {
  return k * fours(inputs) * fours(outputs) * 16 + o / 4 * fours(inputs) * 16 + i / 4 * 16 +
         i % 4 * 4 + o % 4;
}
size_t tapsInsideBlocks(size_t o, size_t i, size_t k, size_t taps, size_t inputs, size_t) {
  return o / 4 * fours(inputs) * taps * 16 + i / 4 * taps * 16 + k * 16 + i % 4 * 4 + o % 4;
}
size_t tapsInsideInputsFastest(size_t o, size_t i, size_t k, size_t taps, size_t inputs, size_t) {
  return o / 4 * fours(inputs) * taps * 16 + i / 4 * taps * 16 + k * 16 + o % 4 * 4 + i % 4;
}

struct Order {
  const char* name;
  FloatPacker pack;
  HalfPacker packHalf;
  Place place;
  Place placeHalf;
  // Where (o, i, k) of the 8 x 4 x 9 example lands, in the float and the half form.
  size_t example;
  size_t halfExample;
};

const Order kOrders[] = {
    {"KO4I4", VulkanPackWeightsKO4I4, VulkanPackWeightsKO4I4Half, tapsOutsideBlocks,
     tapsOutsideBlocks, 121, 121},
    // The half form's inner block has the input fastest.
    {"O4I4K", VulkanPackWeightsO4I4K, VulkanPackWeightsO4I4KHalf, tapsInsideBlocks,
     tapsInsideInputsFastest, 201, 198},
};

TEST(VulkanPacking, EveryWeightLandsInAPlaceOfItsOwn) {
  const struct {
    int kh, kw, inputs, outputs;
  } kShapes[] = {{1, 1, 1, 1}, {3, 3, 4, 8}, {3, 1, 5, 6}, {2, 3, 9, 3}};
  for (const Order& order : kOrders) {
    for (const auto& [kh, kw, inputs, outputs] : kShapes) {
      SCOPED_TRACE(::testing::Message()
                   << order.name << " " << kh << "x" << kw << ", " << inputs << " -> " << outputs);
      const int taps = kh * kw;
      const std::vector<float> weights = numbered(size_t{1} * outputs * inputs * taps);
      std::vector<float> packed(vulkanWeightElements(taps, inputs, outputs), kUntouched);
      order.pack(packed.data(), weights.data(), kh, kw, inputs, outputs);
      std::vector<float> found;
      std::copy_if(packed.begin(), packed.end(), std::back_inserter(found),
                   [](float v) { return v != kUntouched; });
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, weights);  // each once, and the rest left as it was

      std::vector<uint16_t> half(packed.size(), 0xFFFF);
      order.packHalf(half.data(), weights.data(), kh, kw, inputs, outputs);
      EXPECT_EQ(std::ranges::count(half, uint16_t{0xFFFF}), std::ranges::count(packed, kUntouched));
      for (int o = 0; o < outputs; ++o) {
        for (int i = 0; i < inputs; ++i) {
          for (int k = 0; k < taps; ++k) {
            const float weight = weights[(size_t{1} * o * inputs + i) * taps + k];
            EXPECT_EQ(packed[order.place(o, i, k, taps, inputs, outputs)], weight);
            EXPECT_EQ(half[order.placeHalf(o, i, k, taps, inputs, outputs)], floatToHalf(weight));
          }
        }
      }
    }
  }
}

TEST(VulkanPacking, TheWorkedExamples) {
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.name);
    std::vector<float> weights(8 * 4 * 9, 0.0F);
    weights[(5 * 4 + 2) * 9 + 3] = 1.5F;  // output 5, input 2, position 3
    std::vector<float> packed(vulkanWeightElements(9, 4, 8), kUntouched);
    order.pack(packed.data(), weights.data(), 3, 3, 4, 8);
    EXPECT_EQ(std::ranges::find(packed, 1.5F) - packed.begin(), order.example);
    std::vector<uint16_t> half(packed.size(), 0);
    order.packHalf(half.data(), weights.data(), 3, 3, 4, 8);
    EXPECT_EQ(std::ranges::find(half, floatToHalf(1.5F)) - half.begin(), order.halfExample);

    std::vector<float> single(16, kUntouched);
    const float one = 2.0F;
    order.pack(single.data(), &one, 1, 1, 1, 1);
    EXPECT_EQ(single[0], 2.0F);
    EXPECT_EQ(std::ranges::count(single, kUntouched), 15);
  }
}

// An order that shares positions: each holds the weight last in [O][I][K] order that the
// formula sends there, and nothing lands past the order's size.
TEST(VulkanPacking, TheSharedOrderKeepsTheLastWeightOfEachPosition) {
  const struct {
    int kh, kw, inputs, outputs;
  } kShapes[] = {{1, 1, 1, 1}, {3, 1, 1, 4}, {3, 3, 5, 6}, {2, 2, 9, 3}, {1, 3, 4, 8}};
  for (const auto& [kh, kw, inputs, outputs] : kShapes) {
    SCOPED_TRACE(::testing::Message() << kh << "x" << kw << ", " << inputs << " -> " << outputs);
    const size_t taps = size_t{1} * kh * kw;
    const size_t size = taps * fours(inputs) * fours(outputs) * 4 + 12;
    ASSERT_EQ(vulkanKO4IElements(kh * kw, inputs, outputs), size);
    const std::vector<float> weights = numbered(outputs * inputs * taps);
    std::vector<float> expected(size, kUntouched);
    for (size_t o = 0; o < size_t(outputs); ++o) {
      for (size_t i = 0; i < size_t(inputs); ++i) {
        for (size_t k = 0; k < taps; ++k) {
          const size_t at = k * fours(inputs) * fours(outputs) * 4 + o / 4 * fours(inputs) * 4 +
                            i / 4 * 4 + i % 4 * 4 + o % 4;
          ASSERT_LT(at, size);
          expected[at] = weights[(o * inputs + i) * taps + k];
        }
      }
    }
    std::vector<float> packed(size, kUntouched);
    VulkanPackWeightsKO4I(packed.data(), weights.data(), kh, kw, inputs, outputs);
    EXPECT_EQ(packed, expected);
    std::vector<uint16_t> half(size, 0xFFFF);
    VulkanPackWeightsKO4IHalf(half.data(), weights.data(), kh, kw, inputs, outputs);
    for (size_t p = 0; p < size; ++p) {
      EXPECT_EQ(half[p], expected[p] == kUntouched ? 0xFFFF : floatToHalf(expected[p])) << p;
    }
  }
  // Of one output and tap, inputs 1 and 4 share a place; input 4 comes later and stays.
  std::vector<float> weights(5, 0.0F);
  weights[1] = 1.0F;
  weights[4] = 4.0F;
  std::vector<float> packed(vulkanKO4IElements(1, 5, 1), kUntouched);
  VulkanPackWeightsKO4I(packed.data(), weights.data(), 1, 1, 5, 1);
  EXPECT_EQ(packed[4], 4.0F);
  EXPECT_EQ(std::ranges::count(packed, 1.0F), 0);
}

// Planes of two batches of 3 pixels and 6 channels into texels and back, with room to spare in
// every stride.
TEST(VulkanPacking, ChannelsGoIntoTexelsAndBack) {
  constexpr int kPixels = 3;
  constexpr int kBatches = 2;
  constexpr int kChannels = 6;
  constexpr int kSrcPlane = 5;                      // a plane's stride in the source
  constexpr int kSrcBatch = kSrcPlane * kChannels;  // a batch's
  constexpr int kSlice = 4 * kPixels + 4;           // a texel slice's stride in the packed form
  constexpr int kDstBatch = 2 * kSlice + 8;         // two slices and a gap
  std::vector<float> planes(kSrcBatch * kBatches);
  std::iota(planes.begin(), planes.end(), 0.5F);  // halves hold these exactly
  std::vector<float> packed(kDstBatch * kBatches, kUntouched);
  VulkanPackChannels4(packed.data(), planes.data(), kPixels, kBatches, kChannels, kDstBatch, kSlice,
                      kSrcBatch, kSrcPlane);
  // Channels 6 and 7 fill no lane of the second group.
  for (int b = 0; b < kBatches; ++b) {
    for (int p = 0; p < kPixels; ++p) {
      const int lane = b * kDstBatch + kSlice + 4 * p;
      EXPECT_EQ(packed[lane + 1], planes[b * kSrcBatch + 5 * kSrcPlane + p]);
      EXPECT_EQ(packed[lane + 2], kUntouched);
      EXPECT_EQ(packed[lane + 3], kUntouched);
    }
  }
  std::vector<uint16_t> halves(packed.size(), 0);
  VulkanPackChannels4Half(halves.data(), planes.data(), kPixels, kBatches, kChannels, kDstBatch,
                          kSlice, kSrcBatch, kSrcPlane);

  // Back, one batch as a row of 3 pixels: H = 1.
  for (int b = 0; b < kBatches; ++b) {
    std::vector<float> back(kChannels * kSrcPlane, kUntouched);
    VulkanUnpackChannels4(back.data(), packed.data() + b * kDstBatch, kPixels, 1, kChannels, 0,
                          kSrcPlane, 0, kSlice);
    std::vector<float> fromHalves(back.size(), kUntouched);
    VulkanUnpackChannels4Half(fromHalves.data(), halves.data() + b * kDstBatch, kPixels, 1,
                              kChannels, 0, kSrcPlane, 0, kSlice);
    for (int c = 0; c < kChannels; ++c) {
      for (int p = 0; p < kSrcPlane; ++p) {
        const float expected = p < kPixels ? planes[b * kSrcBatch + c * kSrcPlane + p] : kUntouched;
        EXPECT_EQ(back[c * kSrcPlane + p], expected);
        EXPECT_EQ(fromHalves[c * kSrcPlane + p], expected);
      }
    }
  }
}

TEST(VulkanPacking, StridedCopiesKeepRowsWholeEvenWhereTheyOverlap) {
  // Two outer blocks of three rows of 9 words, packed tight, into rows of 11 and blocks of 40.
  std::vector<uint32_t> source(2 * 27);
  std::iota(source.begin(), source.end(), 1U);
  std::vector<uint32_t> target(80, 0);
  EXPECT_EQ(VulkanCopyStrided(target.data(), source.data(), 9, 3, 2, 11, 40, 9, 27), target.data());
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int w = 0; w < 11; ++w) {
        EXPECT_EQ(target[a * 40 + b * 11 + w], w < 9 ? source[a * 27 + b * 9 + w] : 0U);
      }
    }
  }
  // A row moved three words on within its own buffer, short and long.
  for (const int n : {5, 12}) {
    std::vector<uint32_t> row(20);
    std::iota(row.begin(), row.end(), 1U);
    VulkanCopyStrided(row.data() + 3, row.data(), n, 1, 1, 0, 0, 0, 0);
    for (int w = 0; w < n; ++w) EXPECT_EQ(row[3 + w], static_cast<uint32_t>(w + 1));
  }
}

TEST(VulkanPacking, WinogradKernelTransform) {
  // A kernel of 1 at its centre: U = G g Gt, with zeros for the input lanes past the last.
  constexpr int kInputs = 5;
  constexpr int kOutputs = 2;
  std::vector<float> kernels(kOutputs * kInputs * 9, 0.0F);
  kernels[(1 * kInputs + 4) * 9 + 4] = 1.0F;  // output 1, input 4
  std::vector<float> planes(vulkanWinogradElements(kInputs, kOutputs),
                            std::numeric_limits<float>::quiet_NaN());
  VulkanWinogradKernelTransform(planes.data(), kernels.data(), 3, 3, kInputs, kOutputs);
  const float kExpected[16] = {0, 0, 0, 0, 0, 0.25F, -0.25F, 0, 0, -0.25F, 0.25F, 0, 0, 0, 0, 0};
  for (int p = 0; p < 16; ++p) {
    for (int o = 0; o < kOutputs; ++o) {
      for (int i = 0; i < 8; ++i) {
        const float value = planes[(p * kOutputs + o) * 8 + i];
        EXPECT_EQ(value, o == 1 && i == 4 ? kExpected[p] : 0.0F) << p << " " << o << " " << i;
      }
    }
  }

  // A random kernel in the transformed domain against the 3x3 correlation in double: every
  // 4 x 4 patch gives the same 2 x 2 outputs.
  std::vector<float> g(9);
  for (int k = 0; k < 9; ++k) g[k] = std::sin(1.7F * static_cast<float>(k) + 0.3F);
  std::vector<float> u(vulkanWinogradElements(1, 1));
  VulkanWinogradKernelTransform(u.data(), g.data(), 3, 3, 1, 1);
  double d[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) d[r][c] = std::cos(0.9 * r + 2.1 * c);
  }
  const double bt[4][4] = {{1, 0, -1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, 0, -1}};
  const double at[2][4] = {{1, 1, 1, 0}, {0, 1, -1, -1}};
  double m[4][4] = {};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double v = 0;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) v += bt[r][a] * d[a][b] * bt[c][b];
      }
      m[r][c] = v * u[4 * r * 4 + 4 * c];  // plane 4 r + c, element (0, 0) of a 4-wide row
    }
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      double winograd = 0;
      double direct = 0;
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) winograd += at[y][r] * m[r][c] * at[x][c];
      }
      for (int ky = 0; ky < 3; ++ky) {
        for (int kx = 0; kx < 3; ++kx) direct += g[ky * 3 + kx] * d[y + ky][x + kx];
      }
      EXPECT_NEAR(winograd, direct, 1e-6);
    }
  }

  std::vector<uint16_t> half(planes.size(), 0xFFFF);
  VulkanWinogradKernelTransformHalf(half.data(), kernels.data(), 3, 3, kInputs, kOutputs);
  for (size_t j = 0; j < half.size(); ++j) EXPECT_EQ(half[j], floatToHalf(planes[j]));
}

}  // namespace
}  // namespace zephyl::nn::test
