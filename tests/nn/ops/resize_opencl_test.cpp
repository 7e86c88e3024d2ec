/*
 * Runs bilinear resize on the OpenCL backends: one graph compares the flag pairs and several sizes
 * with the reference, and single graphs check what a second input may give and which volumes are
 * refused.
 */
#include <gtest/gtest.h>

#include "netwriter/ops/resample.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ResizeBilinear;

TEST(ResizeOnOpenCl, SamplesByEachPairOfFlags) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 5, 7});
  for (const bool corners : {false, true}) {
    for (const bool centres : {false, true}) {
      // With both flags, shrinking puts the last sample beyond the input.
      for (const auto& [height, width] : {std::pair{0, 0}, {13, 9}, {2, 3}, {1, 1}}) {
        graph.output(graph.add(ResizeBilinear{height, width, 2.0F, corners, centres}, input));
      }
    }
  }
  expectMatchesReference(graph, {.backends = onOpenCl(), .reshapeTo = {{1, 3, 1, 2}}});
}

TEST(ResizeOnOpenCl, TakesOnlyItsSizeFromASecondInput) {
  // Without an OpenCL backend the list is empty, and front() may not be called on it.
  if (onOpenCl().empty()) GTEST_SKIP();
  const Backend backend = onOpenCl().front();
  // The result is 6 x 11 as in the second input, whose channels still have to agree with the
  // first: 4 against 3 is refused.
  expectMatchesReference(graphOf(ResizeBilinear{}, {{1, 3, 5, 7}, {1, 3, 6, 11}}), {{backend}});
  EXPECT_EQ(resultOf(graphOf(ResizeBilinear{}, {{1, 3, 5, 7}, {1, 4, 6, 11}}), backend),
            Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(ResizeBilinear{}, {{1, 3, 5, 7, 2}}), backend), Result::kUnavailable);
  // A volume made from planes needs the volume kernel as well.
  EXPECT_EQ(resultOf(graphOf(ResizeBilinear{.height = 6, .width = 8, .depth = 2}, {{1, 3, 5, 7}}),
                     backend),
            Result::kUnavailable);
}

}  // namespace
}  // namespace zephyl::nn::test
