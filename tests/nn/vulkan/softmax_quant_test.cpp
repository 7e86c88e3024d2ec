#include <gtest/gtest.h>

#include "netwriter/ops/softmax.h"
#include "nn/ops/norm/softmax_quant_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Format;
using writer::Softmax;

class VulkanQuantSoftmax : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantSoftmax, vulkanCodes());

// Channel counts that fill no whole texel and more than one, both batch items: within one code of
// the float reference on the real values, requantised to codes of 1/256.
TEST_P(VulkanQuantSoftmax, EveryPixelMatchesTheRequantisedReference) {
  const Format in = codes(0.06F, 140);
  const Format lowest = codes(1.0F / 256.0F, 0);
  const Format raised = codes(1.0F / 200.0F, 30);  // the output's zero point shows
  for (const auto& [dims, out] : {std::pair{Dims{2, 5, 7, 9}, lowest},
                                  {Dims{2, 6, 3, 5}, lowest},
                                  {Dims{1, 3, 4, 11}, lowest},
                                  {Dims{1, 1, 2, 3}, lowest},
                                  {Dims{2, 5, 7, 9}, raised}}) {
    SCOPED_TRACE(::testing::Message() << dims.c << " channels, zero point " << out.zeroPoint);
    writer::Graph graph;
    graph.output(graph.add(Softmax{}, graph.input(dims, in), out));
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 9);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const Array real = dequantized(input, in);
    const Array expected = quantized(evaluate(graphOf(Softmax{}, {dims}), {&real, 1})[0], out);
    expectWithinACode(net.outputs()[0], expected);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST_P(VulkanQuantSoftmax, OnlyTheChannelAxisHasAForm) {
  const Format bytes = codes(0.06F, 140);
  writer::Graph graph;
  graph.output(graph.add(Softmax{.axis = Dims::kW}, graph.input({1, 4, 3, 5}, bytes), bytes));
  EXPECT_EQ(resultOf(graph, GetParam()), Result::kUnsupported);
}

// A local size with a zero word is limited from 32 x 32 x 32; a whole stored one is kept.
TEST_P(VulkanQuantSoftmax, KeepsAStoredLocalSizeOrLimitsItsOwn) {
  const Format bytes = codes(0.06F, 140);
  writer::Graph graph;
  graph.output(graph.add(Softmax{}, graph.input({2, 5, 7, 9}, bytes), codes(1.0F / 256.0F, 0)));
  expectStoredOrChosenLocal<QenN_SoftmaxQuantVkEnv>(
      graph, GetParam(), randomCodes({2, 5, 7, 9}, 4), [] {
        return VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
      });
}

}  // namespace
}  // namespace zephyl::nn::test
