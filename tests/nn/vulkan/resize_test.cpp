#include <gtest/gtest.h>

#include "netwriter/ops/resample.h"
#include "nn/ops/resample/resize_bilinear_vulkan.h"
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

// Volumes: the depth is sampled by the same rule as the rows and columns, growing and shrinking,
// for each pair of flags, on two batch items.
TEST(VulkanResizeBilinear, SamplesTheDepthOfVolumes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 4, 5, 3});
  for (const bool corners : {false, true}) {
    for (const bool centres : {false, true}) {
      for (const int depth : {7, 2}) {
        graph.output(graph.add(ResizeBilinear{6, 3, 2.0F, corners, centres, depth}, input));
      }
    }
  }
  expectMatchesReference(graph, {.backends = onVulkan()});
}

// Unless the image stores one, the local size is 32 x 32 x ceil(C / 8) within the device's limits.
TEST(VulkanResizeBilinear, AsksForALocalSizeByItsChannels) {
  if (onVulkan().empty()) return;
  const writer::Graph graph = graphOf(ResizeBilinear{.height = 6, .width = 4}, {{1, 20, 3, 2}});
  LiveNet net(graph, onVulkan().front());
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  EXPECT_EQ(net.middleEnv<QenN_ResizeBilinearVkEnv>().step.storedLocal(),
            VulkanLimitLocalSize({32, 32, 3}, vulkanLimits()));
}

TEST(VulkanResizeBilinear, TakesOnlyItsSizeFromASecondInput) {
  expectMatchesReference(graphOf(ResizeBilinear{}, {{2, 3, 5, 7}, {2, 3, 6, 11}}),
                         {.backends = onVulkan()});
  // The second input may not give other channels or batch items than the data holds.
  for (const Backend& backend : onVulkan()) {
    for (const Dims& other : {Dims{1, 4, 6, 11}, Dims{2, 3, 6, 11}}) {
      EXPECT_EQ(resultOf(graphOf(ResizeBilinear{}, {{1, 3, 5, 7}, other}), backend),
                Result::kBadArgument);
    }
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
    graph.output(graph.add(ResizeNearest{.height = 2, .width = 2, .mode = mode}, input));
  }
  expectMatchesReference(graph, {.backends = onVulkan(), .toleranceFactor = 0});
  // The output keeps its own depth; the slices that it would leave out are refused.
  if (onVulkan().empty()) return;
  EXPECT_EQ(resultOf(graphOf(ResizeNearest{.height = 4, .width = 4}, {{1, 2, 3, 3, 2}}),
                     onVulkan().front()),
            Result::kBadArgument);
}

// Every option with the grid as a second input on two batch items, and grids of the params,
// which half nets store as halves.
TEST(VulkanGridSample, SamplesAsGridSampleInEveryMode) {
  using writer::GridSample;
  const Dims data{2, 5, 5, 7};
  const Dims grid{2, 4, 6, 2};  // a 4 x 6 result
  writer::Graph graph;
  const writer::Value values = graph.input(data);
  const writer::Value positions = graph.input(grid);
  for (const uint32_t nearest : {0U, 1U}) {
    for (const uint32_t padding : {0U, 1U, 2U}) {
      for (const bool corners : {false, true}) {
        graph.output(graph.add(GridSample{nearest, padding, corners}, {values, positions}));
      }
    }
  }
  const std::vector<Array> inputs{randomArray(data, 1), randomArray(grid, 2, 1.25F)};
  expectMatchesReference(graph, {.backends = onVulkan(), .inputs = inputs, .toleranceFactor = 2});

  const Dims dims{2, 3, 5, 2};
  const std::vector<float> fixed = randomValues(static_cast<size_t>(dims.elements()), 3);
  expectMatchesReference(graphOf(GridSample{.padding = 2, .grid = fixed, .gridDims = dims}, {data}),
                         {.backends = onVulkan()});

  // A grid param whose dims claim more rows than its stored values is refused, not read past.
  struct LongGrid : GridSample {
    void describe(writer::Node& node) const {
      GridSample{}.describe(node);
      node.addParam(grid, gridDims, Layout::kNchw).dims.c = 1 << 12;
    }
  };
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(LongGrid{{.grid = fixed, .gridDims = dims}}, {data}), backend),
              Result::kBadArgument);
    // Modes past nearest and past reflection have no sampling in the shader.
    for (const GridSample& unknown : {GridSample{.nearest = 2}, GridSample{.padding = 3}}) {
      EXPECT_EQ(resultOf(graphOf(unknown, {data, grid}), backend), Result::kUnsupported);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
