// Padding of planes and volumes in OpenCL, against borders counted apart from the engine's.
#include "netwriter/ops/pad.h"

#include <gtest/gtest.h>

#include "nn/support/net_tester.h"
#include "support/opencl_faults.h"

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

// The kernels write four columns at a time. A left pad of 2 on a row of 5 puts the column just
// past the input's right edge in the last lane of a group of four, whose other lanes are inside:
// that column must come from the border rule, not from what lies past the row in memory.
TEST(Pad, TakesTheBorderForAColumnJustPastTheEdge) {
  writer::Graph graph;
  const writer::Value input = graph.input({1, 2, 3, 5});
  for (const bool fourSided : {false, true}) {
    for (const QenN_PadType type : {kConstant, kReflect, kReplicate}) {
      graph.output(graph.add(
          Pad{.type = type, .value = 7.25F, .h = {1, 0}, .w = {2, 3}, .fourSided = fourSided},
          input));
    }
  }
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
}

// An argument that the driver refuses fails the pass that sets it, never a pass that would run a
// kernel with arguments left over; once the driver takes them again, the next pass sets them all
// anew from the first.
TEST(Pad, AnArgumentTheDriverRefusesFailsItsPassAndTheNextSetsThemAgain) {
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    writer::Graph graph;
    const writer::Value input = graph.input({1, 2, 3, 5});
    graph.output(
        graph.add(Pad{.type = kReflect, .h = {1, 1}, .w = {2, 1}, .fourSided = true}, input));
    LiveNet net(graph, backend);
    ASSERT_EQ(net.created(), Result::kOk);
    // A smaller input, which the planned blocks still hold, sets every argument again.
    const std::vector<Array> inputs = {randomArray({1, 2, 2, 4}, 5)};
    {
      const zephyl::test::ScopedOpenClFailure<&opencl::EntryPoints::clSetKernelArg> refused;
      EXPECT_EQ(net.run(inputs), Result::kBadArgument);
    }
    ASSERT_EQ(net.run(inputs), Result::kOk);
    writer::Graph expected;
    expected.output(expected.add(Pad{.type = kReflect, .h = {1, 1}, .w = {2, 1}, .fourSided = true},
                                 expected.input({1, 2, 2, 4})));
    expectClose(net.outputs()[0], evaluate(expected, inputs)[0], 0);
  }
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
