#include <gtest/gtest.h>

#include "netwriter/ops/resample.h"
#include "nn/ops/resample/resize_bilinear_quant_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Format;
using writer::ResizeBilinear;

class VulkanQuantResize : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantResize, vulkanCodes());

// Up and down, with each sampling convention, for both batch items and channels that fill no whole
// texel: within one code of the float reference on the real values, requantised.
TEST_P(VulkanQuantResize, EveryConventionMatchesTheRequantisedReference) {
  const Format in = codes(0.05F, 128);
  const Format out = codes(0.04F, 120);
  const struct {
    ResizeBilinear resize;
    Dims input;
  } kCases[] = {
      {{.height = 13, .width = 17}, {2, 5, 6, 7}},
      {{.height = 13, .width = 17, .alignCorners = true}, {2, 6, 6, 7}},
      {{.height = 13, .width = 17, .halfPixel = true}, {1, 5, 6, 7}},
      {{.height = 4, .width = 3, .halfPixel = true}, {2, 3, 9, 8}},     // shrinks
      {{.height = 1, .width = 5, .alignCorners = true}, {2, 5, 6, 7}},  // one row: in.H / 1
      // Volumes: the depth grows and shrinks by the same rule.
      {{.height = 5, .width = 4, .halfPixel = true, .depth = 7}, {2, 5, 4, 3, 3}},
      {{.height = 3, .width = 6, .alignCorners = true, .depth = 2}, {1, 6, 4, 5, 5}},
  };
  for (const auto& [resize, dims] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << resize.height << "x" << resize.width << " from " << dims.h << "x" << dims.w
                 << (resize.alignCorners ? " aligned" : "")
                 << (resize.halfPixel ? " half-pixel" : "") << ", depth " << dims.d);
    writer::Graph graph;
    graph.output(graph.add(resize, graph.input(dims, in), out));
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 5);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const Array real = dequantized(input, in);
    const Array expected = quantized(evaluate(graphOf(resize, {dims}), {&real, 1})[0], out);
    expectWithinACode(net.outputs()[0], expected);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// A local size with a zero word is limited from 32 x 32 x ceil(C / 8); a whole stored one is kept.
TEST_P(VulkanQuantResize, KeepsAStoredLocalSizeOrLimitsItsOwn) {
  const Dims dims = {1, 20, 6, 7};
  writer::Graph graph;
  graph.output(graph.add(ResizeBilinear{.height = 9, .width = 5},
                         graph.input(dims, codes(0.05F, 128)), codes(0.04F, 120)));
  expectStoredOrChosenLocal<QenN_ResizeBilinearQuantVkEnv>(
      graph, GetParam(), randomCodes(dims, 4), [] {
        return VulkanLimitLocalSize({32, 32, 3}, vulkanLimits());
      });
}

}  // namespace
}  // namespace zephyl::nn::test
