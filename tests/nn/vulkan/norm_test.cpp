#include <gtest/gtest.h>

#include "netwriter/ops/norm.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Reduction;

// Every type over every axis set that the shape rule takes, 4-D and 5-D, on two batch items of
// channels that do not fill a texel.
TEST(VulkanReduction, ReducesEveryAxisSetByEveryType) {
  using Axes = std::array<uint32_t, 5>;
  const struct {
    Dims input;
    std::vector<Axes> axes;
  } kShapes[] = {
      {{2, 6, 5, 7}, {{0, 1, 0, 0, 0}, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}},
      {{2, 5, 4, 3, 3}, {{0, 1, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
  };
  using enum ReductionType;
  for (const auto& [input, axesList] : kShapes) {
    writer::Graph graph;
    const writer::Value value = graph.input(input);
    for (const ReductionType type : {kMean, kSum, kMax, kMin}) {
      for (const Axes& axes : axesList) graph.output(graph.add(Reduction{type, axes}, value));
    }
    expectMatchesReference(graph, {.backends = onVulkan()});
  }
}

TEST(VulkanReduction, AnUnknownTypeIsRefused) {
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(Reduction{.type = ReductionType{2}}, {{1, 3, 4, 4}}), backend),
              Result::kUnsupported);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
