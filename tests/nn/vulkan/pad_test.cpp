#include "netwriter/ops/pad.h"

#include <gtest/gtest.h>

#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Pad;
using enum QenN_PadType;

// Two batch items of channels that do not fill a texel; odd pads on each side of the plane,
// one of them wider than the input.
TEST(VulkanPad, FillsTheBorderOfPlanes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 3, 4});
  for (const bool fourSided : {false, true}) {
    graph.output(
        graph.add(Pad{.value = -1.5F, .h = {2, 5}, .w = {3, 1}, .fourSided = fourSided}, input));
    graph.output(graph.add(Pad{.value = 0.25F, .h = {0, 1}, .fourSided = fourSided}, input));
  }
  expectMatchesReference(graph, {.backends = onVulkan(), .toleranceFactor = 0});
}

// The pipeline moves planes only, with a constant border: every other pad is refused.
TEST(VulkanPad, RefusesBatchChannelAndDepthPadsAndOtherTypes) {
  const Dims plane{2, 5, 3, 4};
  const Dims volume{2, 5, 3, 4, 3};
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    for (const bool fourSided : {false, true}) {
      SCOPED_TRACE(fourSided);
      for (const Pad& pad :
           {Pad{.n = {0, 1}}, Pad{.n = {1, 0}}, Pad{.c = {1, 0}}, Pad{.c = {0, 3}},
            Pad{.type = kReflect, .w = {1, 1}}, Pad{.type = kReplicate, .h = {1, 0}},
            Pad{.type = kSymmetric, .w = {1, 1}}}) {
        Pad sided = pad;
        sided.fourSided = fourSided;
        EXPECT_EQ(resultOf(graphOf(sided, {plane}), backend), Result::kUnsupported);
      }
    }
    EXPECT_EQ(resultOf(graphOf(Pad{.w = {1, 0}, .d = {0, 1}}, {volume}), backend),
              Result::kUnsupported);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
