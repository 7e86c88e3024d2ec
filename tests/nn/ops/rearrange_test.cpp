// Depth-to-space, permute and channel shuffle. They only move values, so they must be exact.
#include <gtest/gtest.h>

#include <algorithm>

#include "netwriter/ops/shape.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::DepthToSpace;
using writer::Permute;
using writer::ShuffleChannel;

// Bytes have padded rows, where floats have padded planes.
void expectExactOnBytes(const writer::Graph& graph, const Dims& dims) {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
  expectMatchesReference(graph, {.backends = {bytes}, .inputs = {input}, .toleranceFactor = 0});
}

TEST(DepthToSpace, SpreadsChannelsInBothOrders) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 72, 3, 5});
  graph.output(graph.add(DepthToSpace{2, DepthOrder::kDcr}, input));
  graph.output(graph.add(DepthToSpace{2, DepthOrder::kCrd}, input));
  graph.output(graph.add(DepthToSpace{3, DepthOrder::kCrd}, input));
  expectMatchesReference(graph, {.reshapeTo = {{1, 72, 1, 2}}, .toleranceFactor = 0});
}

TEST(DepthToSpace, OnlyOpenClHasOtherBlocksInDcrOrder) {
  const writer::Graph graph = graphOf(DepthToSpace{3}, {{2, 18, 3, 5}});
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
  EXPECT_EQ(resultOf(graph), Result::kUnsupported);
}

struct SecondDepthToSpace : DepthToSpace {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_DepthToSpaceOclEnv2>(); }
};

TEST(DepthToSpace, TheSecondOpenClClassAgrees) {
  const Dims dims{2, 12, 3, 5};
  expectSameOutputs(graphOf(SecondDepthToSpace{}, {dims}), graphOf(DepthToSpace{}, {dims}));
}

TEST(DepthToSpace, RefusesBadBlocksOrdersAndTypes) {
  EXPECT_EQ(shapeResult(DepthToSpace{2}, {{1, 6, 3, 5}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(DepthToSpace{0}, {{1, 4, 3, 5}}), Result::kBadArgument);
  for (const Backend& backend : oneOfEachDevice()) {
    EXPECT_EQ(resultOf(graphOf(DepthToSpace{2, DepthOrder{2}}, {{1, 4, 3, 5}}), backend),
              Result::kUnsupported);
  }
  Backend integers = cpuFloat();
  integers.target.dataType = QenN_DataType::kUint16;
  writer::Graph graph;
  graph.output(graph.add(DepthToSpace{}, graph.input({1, 4, 3, 5}), {QenN_DataType::kFloat32}));
  LiveNet net(graph, integers);
  EXPECT_EQ(net.run(std::vector{Array({1, 4, 3, 5})}), Result::kUnsupported);
}

TEST(Permute, TakesEveryOrderThatKeepsTheBatch) {
  const Dims dims{2, 3, 5, 7};
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  AxisOrder order = {0, 1, 2, 3};
  do {
    graph.output(graph.add(Permute{order}, input));
  } while (std::next_permutation(order.begin() + 1, order.end()));
  expectMatchesReference(graph, {.reshapeTo = {{1, 3, 2, 6}}, .toleranceFactor = 0});
  expectExactOnBytes(graph, dims);
}

TEST(Permute, AShortOrderLeavesTheOtherAxesInTurn) {
  const Dims cube{1, 3, 3, 3};
  const std::vector inputs{randomArray(cube, 1)};
  const std::pair<uint32_t, AxisOrder> cases[] = {{0, {0, 1, 2, 3}},
                                                  {1, {0, 1, 2, 3}},
                                                  {2, {0, 3, 1, 2}},
                                                  {3, {0, 3, 2, 1}},
                                                  {5, {0, 1, 2, 3}}};
  for (const auto& [length, moved] : cases) {
    LiveNet net(graphOf(Permute{{0, 3, 2, 1}}, {cube}));
    net.middleLayer<QenN_PermuteLayer>().orderLength = length;
    ASSERT_EQ(net.run(inputs), Result::kOk);
    expectClose(net.outputs()[0], evaluate(graphOf(Permute{moved}, {cube}), inputs)[0], 0);
  }

  // Such a copy would not fill the output that the whole order has shaped.
  const writer::Graph graph = graphOf(Permute{}, {{1, 2, 3, 4}});
  LiveNet net(graph);
  net.middleLayer<QenN_PermuteLayer>().orderLength = 1;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
}

TEST(Permute, RefusesToMoveTheBatchOrToRepeatAnAxis) {
  EXPECT_EQ(shapeResult(Permute{{0, 1, 1, 3}}, {{1, 2, 3, 4}}), Result::kBadArgument);
  for (const Backend& backend : oneOfEachDevice()) {
    EXPECT_EQ(resultOf(graphOf(Permute{{1, 0, 2, 3}}, {{2, 2, 3, 4}}), backend),
              Result::kUnsupported);
  }
}

TEST(ShuffleChannel, InterleavesItsGroups) {
  const Dims dims{2, 6, 3, 5};
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  for (const int groups : {1, 2, 3}) graph.output(graph.add(ShuffleChannel{groups}, input));
  expectMatchesReference(graph, {.reshapeTo = {{1, 6, 2, 2}}, .toleranceFactor = 0});
  expectExactOnBytes(graph, dims);

  for (const Backend& backend : oneOfEachDevice()) {
    for (const int groups : {0, 4}) {
      EXPECT_EQ(resultOf(graphOf(ShuffleChannel{groups}, {dims}), backend), Result::kBadArgument);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
