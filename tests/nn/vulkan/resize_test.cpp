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

// Sizes and divisors in every mode on two batch items, and each mode to a single row.
TEST(VulkanResizeNearest, PicksBySizeOrDivisorInEveryMode) {
  using writer::ResizeNearest;
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 5, 7});
  for (const uint32_t mode : {0U, 1U, 2U}) {
    graph.output(graph.add(ResizeNearest{.mode = mode}, input));
    graph.output(graph.add(ResizeNearest{.height = 11, .width = 3, .mode = mode}, input));
    graph.output(graph.add(ResizeNearest{.height = 1, .width = 4, .mode = mode}, input));
  }
  expectMatchesReference(graph, {.backends = onVulkan(), .toleranceFactor = 0});
}

}  // namespace
}  // namespace zephyl::nn::test
