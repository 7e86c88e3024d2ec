#include "netwriter/ops/softmax.h"

#include <gtest/gtest.h>

#include "nn/ops/norm/softmax_vulkan.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Softmax;

// Every axis on batches of two, channels that do not fill a texel, depth slices, a row and a
// pixel far below zero and a long row; each image also runs again at a smaller size.
TEST(VulkanSoftmax, NormalisesAlongEachAxis) {
  for (const Dims& dims : {Dims{2, 5, 3, 7}, Dims{2, 6, 4, 5, 3}, Dims{1, 3, 2, 300}}) {
    writer::Graph graph;
    const writer::Value input = graph.input(dims);
    for (const int axis : {Dims::kC, Dims::kH, Dims::kW}) {
      graph.output(graph.add(Softmax{axis}, input));
    }
    std::vector<Array> inputs = randomInputs(graph, 3, 6.0F);
    for (int x = 0; x < dims.w; ++x) inputs[0].at(1 % dims.n, 0, 0, x) = -500.0F - x;
    // A pixel far below zero in every channel: lanes beyond C must not set its maximum.
    for (int c = 0; c < dims.c; ++c) inputs[0].at(0, c, 1, 1) = -400.0F - c;
    SCOPED_TRACE(testing::Message()
                 << dims.n << "x" << dims.c << "x" << dims.h << "x" << dims.w << "x" << dims.d);
    expectMatchesReference(graph, {.backends = onVulkan(),
                                   .inputs = std::move(inputs),
                                   .reshapeTo = {{1, dims.c, 2, 3, dims.d}}});
  }
}

// An axis that the shader has no path for is refused, rather than run along another axis.
TEST(VulkanSoftmax, RefusesOtherAxes) {
  const writer::Graph graph = graphOf(Softmax{0}, {{2, 2, 3, 4}});
  for (const Backend& backend : onVulkan())
    EXPECT_EQ(resultOf(graph, backend), Result::kBadArgument);
}

// A stored local size with a zero word gives way to 32 x 32 x 32 within the device's limits; a
// whole one is kept.
TEST(VulkanSoftmax, ReplacesOnlyAnIncompleteStoredLocalSize) {
  struct Stored : Softmax {
    std::array<uint16_t, 3> local{};
    void bindVulkan(writer::Node& node) const {
      node.makeEnv<QenN_SoftmaxVkEnv>().step.local = local;
    }
  };
  const Dims dims{1, 5, 3, 7};
  for (const Backend& backend : onVulkan()) {
    for (const auto& [stored, whole] : {std::pair{std::array<uint16_t, 3>{0, 8, 8}, false},
                                        {std::array<uint16_t, 3>{8, 8, 1}, true}}) {
      const writer::Graph graph = graphOf(Stored{{Dims::kC}, stored}, {dims});
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
      const VulkanSize expected =
          whole ? VulkanSize{8, 8, 1} : VulkanLimitLocalSize({32, 32, 32}, vulkanLimits());
      EXPECT_EQ(net.middleEnv<QenN_SoftmaxVkEnv>().step.storedLocal(), expected);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
