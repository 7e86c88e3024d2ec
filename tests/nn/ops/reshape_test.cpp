// Reshape keeps every element and its rank, in either counting order.
#include <gtest/gtest.h>

#include "netwriter/ops/reshape.h"
#include "nn/ops/shape/reshape.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Reshape;

// Bytes have padded rows, where floats have padded planes.
void expectExactOnBytes(const writer::Graph& graph, const Dims& dims) {
  // The inputs used here have at most 180 elements, below the 256 after which the byte pattern
  // repeats. Each element thus has its own value, and one that lands in the wrong place is seen.
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
  expectMatchesReference(graph, {.backends = {bytes}, .inputs = {input}, .toleranceFactor = 0});
}

TEST(Reshape, KeepsTheOrderOfTheElements) {
  // Planes of 15 are padded, planes of 12 are not: each side of the copy gets both.
  const Dims dims{2, 4, 3, 5};
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  // In a target 0 keeps the input's dim and -1 takes what is left of the 120 elements. The last
  // target, {1, 2, -1, 4}, merges the batch as well: 120 / (1 x 2 x 4) = 15 rows.
  for (const bool channelLast : {false, true}) {
    graph.output(graph.add(Reshape{{0, -1, 1, 1}, channelLast}, input));
    graph.output(graph.add(Reshape{{0, 5, 4, 3}, channelLast}, input));
    graph.output(graph.add(Reshape{{0, 3, 2, 10}, channelLast}, input));
    graph.output(graph.add(Reshape{{1, 2, -1, 4}, channelLast}, input));
  }
  expectMatchesReference(graph, {.toleranceFactor = 0});
  expectExactOnBytes(graph, dims);
}

TEST(Reshape, InfersTheMarkedDims) {
  // The input has 120 elements. With targets {0, 3, -1, 5} and depth 2 the height is 120 / (2 x 3
  // x 5 x 2) = 2; a planar output then takes the depth into its channels, 3 x 2 = 6, while a
  // volume keeps both apart.
  const struct {
    std::array<int32_t, 4> targets;
    int32_t depth;
    Layout order;
    Dims expected;
  } cases[] = {
      {{0, -1, 1, 1}, 1, Layout::kNchw, {2, 60, 1, 1}},
      {{0, -1, -1, 1}, 1, Layout::kNchw, {2, 0, 0, 1}},  // both marked: 120 / 2, then too many
      {{0, 3, -1, 5}, 2, Layout::kNchw, {2, 6, 2, 5}},
      {{0, 3, -1, 5}, 2, Layout::kNcdhw, {2, 3, 2, 5, 2}},
      {{1, -1, 1, 1}, 1, Layout::kNchw, {1, 120, 1, 1}},    // everything known is 1
      {{0, 3, 2, 5}, -1, Layout::kNcdhw, {2, 3, 2, 5, 2}},  // the depth inferred
      {{0, 0, 2, 10}, 0, Layout::kNchw, {2, 3, 2, 10, 1}},  // no depth: the output keeps its own
  };
  for (const auto& test : cases) {
    writer::Graph graph;
    const writer::Value input = graph.input({2, 3, 4, 5});
    // The plain Reshape only provides a live layer with its tensors; the fields under test are
    // then set in the layer itself.
    graph.output(graph.add(Reshape{}, input));
    LiveNet net(graph);
    auto& layer = net.middleLayer<QenN_ReshapeLayer>();
    layer.nchw = test.targets;
    layer.depth = test.depth;
    layer.order = test.order;
    const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
    // Inference runs on a copy of the layer, while the view leads to the net's own tensors, where
    // the resulting dims are read.
    const Result result = QenN_ReshapeLayer{layer}.inferShape(view);
    // Zero channels in the table mark a case that has to be refused.
    if (test.expected.c == 0) {
      EXPECT_EQ(result, Result::kBadArgument);
    } else {
      ASSERT_EQ(result, Result::kOk);
      EXPECT_EQ(view.output().dims, test.expected);
    }
  }
}

// Between planes and volumes, both ways; the rows of five are padded on both sides.
TEST(Reshape, TurnsPlanesIntoVolumesAndBack) {
  const writer::Format volume{.layout = Layout::kNcdhw};
  const Dims planes{2, 6, 3, 5};
  const Dims volumes{2, 3, 3, 5, 2};
  // 180 elements either way: the six channels become three with a depth of two, and rows and
  // columns are kept.
  const writer::Graph split = [&] {
    writer::Graph graph;
    graph.output(graph.add(Reshape{.nchw = {0, 3, 0, 0}, .depth = 2, .volume = true},
                           graph.input(planes), volume));
    return graph;
  }();
  // The way back leaves the channels to inference: 180 / (2 x 3 x 5) = 6.
  const writer::Graph merge = [&] {
    writer::Graph graph;
    graph.output(graph.add(Reshape{.nchw = {0, -1, 0, 0}}, graph.input(volumes, volume)));
    return graph;
  }();
  for (const writer::Graph* graph : {&split, &merge}) {
    // Checks that the image holds the OpEnv class meant here, since equal values alone would not
    // tell which one did the copying.
    EXPECT_EQ(LiveNet(*graph).middleEnvClass(), 0x365U);
    expectMatchesReference(*graph, {.backends = onCpu(), .toleranceFactor = 0});
  }
  expectExactOnBytes(split, planes);
  expectExactOnBytes(merge, volumes);

  // Volume to volume is refused on the CPU even though the dims do not change at all.
  writer::Graph same;
  same.output(same.add(Reshape{.nchw = {0, 0, 0, 0}, .depth = 2, .volume = true},
                       same.input(volumes, volume), volume));
  EXPECT_EQ(resultOf(same, cpuFloat()), Result::kUnsupported);
}

TEST(Reshape, RefusesAnotherNumberOfElements) {
  // The first target names 2 x 7 = 14 elements instead of 120. The second has a dim to infer, but
  // 120 / 14 is no whole number.
  EXPECT_EQ(shapeResult(Reshape{{0, 7, 1, 1}}, {{2, 3, 4, 5}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Reshape{{0, -1, 7, 1}}, {{2, 3, 4, 5}}), Result::kBadArgument);
}

TEST(Flatten, SpreadsTheRanksOverChannels) {
  const Dims dims{2, 3, 5, 3};
  const writer::Graph graph = graphOf(writer::Flatten{}, {dims});
  // 3 x 5 x 3 = 45 channels at first, then 3 x 2 x 2 = 12 for the new input shape.
  expectMatchesReference(graph, {.reshapeTo = {{1, 3, 2, 2}}, .toleranceFactor = 0});
  expectExactOnBytes(graph, dims);
}

}  // namespace
}  // namespace zephyl::nn::test
