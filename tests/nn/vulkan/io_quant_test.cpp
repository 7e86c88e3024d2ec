#include <gtest/gtest.h>

#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

class VulkanQuantIo : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantIo, vulkanCodes());

// 8-bit Input straight to Output: every code, of every batch item and depth, comes back as it
// went, with channels that fill no whole texel.
TEST_P(VulkanQuantIo, CodesComeBackAsTheyWent) {
  for (const Dims& dims : {Dims{2, 5, 7, 9}, Dims{1, 6, 3, 11}, Dims{2, 3, 4, 5, 3}}) {
    SCOPED_TRACE(::testing::Message() << dims.c << " channels, depth " << dims.d);
    writer::Graph graph;
    graph.output(graph.input(dims, codes(0.1F, 7)));
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 11);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    EXPECT_EQ(net.outputs()[0].values, input.values);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

}  // namespace
}  // namespace zephyl::nn::test
