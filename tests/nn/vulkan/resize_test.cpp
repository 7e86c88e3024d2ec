#include <gtest/gtest.h>

#include "netwriter/ops/resample.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ResizeBilinear;

// Each pair of flags, growing and shrinking, on two batch items of channels that do not fill a
// texel, then again at a smaller size.
TEST(VulkanResizeBilinear, SamplesByEachPairOfFlags) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 5, 7});
  for (const bool corners : {false, true}) {
    for (const bool centres : {false, true}) {
      for (const auto& [height, width] : {std::pair{0, 0}, {13, 9}, {2, 3}, {1, 1}}) {
        graph.output(graph.add(ResizeBilinear{height, width, 2.0F, corners, centres}, input));
      }
    }
  }
  expectMatchesReference(graph, {.backends = onVulkan(), .reshapeTo = {{1, 5, 1, 2}}});
}

TEST(VulkanResizeBilinear, TakesOnlyItsSizeFromASecondInput) {
  expectMatchesReference(graphOf(ResizeBilinear{}, {{2, 3, 5, 7}, {2, 3, 6, 11}}),
                         {.backends = onVulkan()});
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(ResizeBilinear{}, {{1, 3, 5, 7}, {1, 4, 6, 11}}), backend),
              Result::kBadArgument);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
