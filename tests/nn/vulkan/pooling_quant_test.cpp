#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "netwriter/ops/pooling.h"
#include "nn/ops/pooling/pooling_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Format;
using writer::Pooling;
using enum PoolType;

writer::Graph poolingGraph(const Pooling& pooling, const Dims& input, const Format& in,
                           const Format& out) {
  writer::Graph graph;
  graph.output(graph.add(pooling, graph.input(input, in), out));
  return graph;
}

// The maximum or mean of each window of real values, as the output's codes, in double precision.
// Windows are clipped to the input; the layers tested here need no border.
Array expectedCodes(const Pooling& pooling, const Array& input, const Dims& outDims,
                    const Format& in, const Format& out) {
  const PoolWindow window =
      pooling.global ? PoolWindow{input.dims.h, input.dims.w, 1, 1} : pooling.window;
  Array result(outDims);
  for (int n = 0; n < outDims.n; ++n)
    for (int c = 0; c < outDims.c; ++c)
      for (int oy = 0; oy < outDims.h; ++oy)
        for (int ox = 0; ox < outDims.w; ++ox) {
          double best = -1e300;
          double sum = 0.0;
          int count = 0;
          for (int y = oy * window.strideH;
               y < std::min(oy * window.strideH + window.kernelH, input.dims.h); ++y) {
            for (int x = ox * window.strideW;
                 x < std::min(ox * window.strideW + window.kernelW, input.dims.w); ++x) {
              const double real = in.scale * (input.at(n, c, y, x) - in.zeroPoint);
              best = std::max(best, real);
              sum += real;
              ++count;
            }
          }
          const double real = pooling.type == kMax ? best : sum / count;
          result.at(n, c, oy, ox) =
              std::clamp(std::round(real / out.scale + out.zeroPoint), 0.0, 255.0);
        }
  return result;
}

class VulkanQuantPooling : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantPooling, vulkanCodes());

// Every output, of both batch items and of channels that fill no whole texel, within one code of
// the requantised maximum or mean; the validation layer says nothing.
TEST_P(VulkanQuantPooling, EveryWindowMatchesTheRequantisedReference) {
  const Format same = codes(0.1F, 10);
  const Format wide = codes(0.05F, 128);
  const Format narrow = codes(0.07F, 100);
  const struct {
    Pooling pooling;
    Dims input;
    Format in, out;
  } kCases[] = {
      {{.type = kMax, .window = {2, 2, 2, 2}}, {2, 5, 8, 10}, same, same},
      {{.type = kMax, .window = {3, 2, 1, 2}}, {1, 6, 7, 9}, wide, narrow},
      {{.type = kAverage, .window = {3, 3, 2, 2}}, {2, 6, 9, 11}, wide, narrow},
      {{.type = kAverage, .window = {2, 3, 2, 3}}, {2, 5, 5, 7}, narrow, wide},  // unused edge
      {{.type = kAverage, .global = true}, {2, 5, 7, 9}, wide, narrow},
      {{.type = kMax, .global = true}, {2, 6, 3, 37}, narrow, same},
  };
  for (const auto& [pooling, dims, in, out] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << pooling.window.kernelH << "x" << pooling.window.kernelW
                 << (pooling.global ? " global" : "") << " on " << dims.c << " channels");
    const writer::Graph graph = poolingGraph(pooling, dims, in, out);
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 7);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const Array expected =
        expectedCodes(pooling, input, graph.outputs()[0].inputs[0].dims, in, out);
    expectWithinACode(net.outputs()[0], expected);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// A window as large as the input becomes global at init, and the layer keeps the mark.
TEST_P(VulkanQuantPooling, AWindowOfTheWholeInputBecomesGlobal) {
  const Pooling pooling = {.type = kAverage, .window = {5, 7, 1, 1}};
  const Dims dims = {2, 5, 5, 7};
  const Format in = codes(0.05F, 128);
  const Format out = codes(0.02F, 120);
  LiveNet net(poolingGraph(pooling, dims, in, out), GetParam());
  const Array input = randomCodes(dims, 3);
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  EXPECT_EQ(net.middleLayer<QenN_PoolingLayer>().global_pooling, 1U);
  expectWithinACode(net.outputs()[0], expectedCodes(pooling, input, {2, 5, 1, 1}, in, out));
  // A window of the input's whole width or whole height alone stays windowed.
  for (const auto& [window, pooled] : {std::pair{PoolWindow{3, 7, 1, 1}, Dims{2, 5, 3, 1}},
                                       {PoolWindow{5, 3, 1, 1}, {2, 5, 1, 5}}}) {
    const Pooling part = {.type = kAverage, .window = window};
    LiveNet partNet(poolingGraph(part, dims, in, out), GetParam());
    ASSERT_EQ(partNet.run({&input, 1}), Result::kOk);
    EXPECT_EQ(partNet.middleLayer<QenN_PoolingLayer>().global_pooling, 0U);
    expectWithinACode(partNet.outputs()[0], expectedCodes(part, input, pooled, in, out));
  }
}

// The shaders read no border: any pad, asked for or needed by the windows, is refused, and a
// padded window of the input's size stays windowed rather than becoming global.
TEST_P(VulkanQuantPooling, LayersThatNeedABorderAreRefused) {
  const Format bytes = codes(0.1F, 10);
  const struct {
    Pooling pooling;
    Dims input;
  } kCases[] = {
      {{.window = {3, 3, 1, 1}, .pads = {1, 1, 1, 1}}, {1, 4, 6, 6}},
      {{.window = {6, 6, 1, 1}, .pads = {1, 0, 0, 0}}, {1, 4, 6, 6}},
      {{.window = {2, 2, 2, 2}, .style = PoolStyle::kRoundUp}, {1, 4, 5, 5}},  // reaches past
      {{.window = {3, 3, 1, 1}, .padMode = PadMode::kSame}, {1, 4, 6, 6}},
  };
  for (const auto& [pooling, dims] : kCases) {
    EXPECT_EQ(resultOf(poolingGraph(pooling, dims, bytes, bytes), GetParam()),
              Result::kUnsupported);
  }
}

// A local size with a zero word is limited from 32 x 32 x 32; a whole stored one is kept.
TEST_P(VulkanQuantPooling, KeepsAStoredLocalSizeOrLimitsItsOwn) {
  const Dims dims = {2, 5, 8, 9};
  for (const Pooling& pooling :
       {Pooling{.type = kMax, .window = {2, 3, 2, 3}}, Pooling{.type = kAverage, .global = true}}) {
    expectStoredOrChosenLocal<QenN_PoolingQuantVkEnv>(
        poolingGraph(pooling, dims, codes(0.05F, 128), codes(0.05F, 128)), GetParam(),
        randomCodes(dims, 4), [] {
          return VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
        });
  }
}

}  // namespace
}  // namespace zephyl::nn::test
