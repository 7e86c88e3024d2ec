// Padding of planes and volumes in OpenCL, against borders counted apart from the engine's.
#include "netwriter/ops/pad.h"

#include <gtest/gtest.h>

#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Pad;
using enum QenN_PadType;

// Pads wider than the plane keep folding; the right and bottom ones are odd.
TEST(Pad, MakesUpTheBorderOfPlanes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 4, 5});
  for (const bool fourSided : {false, true}) {
    for (const QenN_PadType type : {kConstant, kReflect, kReplicate}) {
      graph.output(graph.add(
          Pad{.type = type, .value = -1.5F, .h = {2, 5}, .w = {3, 1}, .fourSided = fourSided},
          input));
    }
  }
  graph.output(graph.add(Pad{.h = {0, 1}}, input));
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
}

TEST(Pad, MakesUpTheBorderOfVolumes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 4, 5, 3});
  for (const QenN_PadType type : {kConstant, kReflect}) {
    graph.output(
        graph.add(Pad{.type = type, .value = 2.0F, .h = {1, 2}, .w = {2, 1}, .d = {1, 3}}, input));
  }
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
}

// Two depth slices are already a volume: a plane padded to them, and two slices padded in the
// plane only.
TEST(Pad, MakesUpTheBorderOfTwoSlices) {
  writer::Graph graph;
  graph.output(graph.add(Pad{.value = 2.0F, .h = {1, 0}, .w = {0, 2}, .d = {1, 0}},
                         graph.input({2, 3, 4, 5})));
  graph.output(
      graph.add(Pad{.type = kReflect, .h = {2, 1}, .w = {1, 1}}, graph.input({2, 3, 4, 5, 2})));
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
}

TEST(Pad, RefusesWhatNoKernelPads) {
  const Dims plane{2, 3, 4, 5};
  const Dims volume{2, 3, 4, 5, 3};
  EXPECT_EQ(graphOf(Pad{.w = {1, 2}, .d = {1, 0}}, {plane}).middle()[0].outputs[0].dims,
            (Dims{2, 3, 4, 8, 2}));
  // The four-sided pad leaves the output's depth as it was.
  const writer::Graph flat = graphOf(Pad{.w = {1, 2}, .fourSided = true}, {volume});
  EXPECT_EQ(flat.middle()[0].outputs[0].dims, (Dims{2, 3, 4, 8, 1}));
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(resultOf(graphOf(Pad{.type = kSymmetric, .w = {1, 1}}, {plane}), backend),
              Result::kUnavailable);
    EXPECT_EQ(resultOf(graphOf(Pad{.type = kReplicate, .w = {1, 1}}, {volume}), backend),
              Result::kUnavailable);
    EXPECT_EQ(resultOf(graphOf(Pad{.type = QenN_PadType{4}, .fourSided = true}, {plane}), backend),
              Result::kUnavailable);
    EXPECT_EQ(resultOf(flat, backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(Pad{.d = {-2, 0}}, {volume}), backend), Result::kBadArgument);
    for (const bool fourSided : {false, true}) {
      EXPECT_EQ(resultOf(graphOf(Pad{.n = {0, 1}, .fourSided = fourSided}, {plane}), backend),
                Result::kUnsupported);
      EXPECT_EQ(resultOf(graphOf(Pad{.c = {1, 0}, .fourSided = fourSided}, {plane}), backend),
                Result::kUnsupported);
      // Either side of either axis.
      EXPECT_EQ(resultOf(graphOf(Pad{.n = {1, 0}, .fourSided = fourSided}, {plane}), backend),
                Result::kUnsupported);
      EXPECT_EQ(resultOf(graphOf(Pad{.c = {0, 2}, .fourSided = fourSided}, {plane}), backend),
                Result::kUnsupported);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
