// Depth-to-space, permute, transpose and channel shuffle. They only move values, so they must be
// exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "netwriter/ops/shape.h"
#include "netwriter/ops/transpose.h"
#include "nn/core/cpu_env.h"
#include "nn/ops/shape/depth_to_space.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::DepthToSpace;
using writer::Permute;
using writer::ShuffleChannel;
using writer::Transpose;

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
  // Not even a block of 1, which would move nothing.
  EXPECT_EQ(resultOf(graphOf(DepthToSpace{1}, {{2, 18, 3, 5}})), Result::kUnsupported);
}

struct SecondDepthToSpace : DepthToSpace {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_DepthToSpaceOclEnv2>(); }
};

TEST(DepthToSpace, TheSecondOpenClClassAgrees) {
  const Dims dims{2, 12, 3, 5};
  expectSameOutputs(graphOf(SecondDepthToSpace{}, {dims}), graphOf(DepthToSpace{}, {dims}));
  // Its kernel is told no order and no block: anything but DCR with a block of 2 is refused.
  for (const Backend& backend : onOpenCl()) {
    for (const auto& [block, order] : {std::pair{2, DepthOrder::kCrd}, {3, DepthOrder::kDcr}}) {
      SecondDepthToSpace op;
      op.block = block;
      op.order = order;
      EXPECT_EQ(resultOf(graphOf(op, {{2, 36, 3, 5}}), backend), Result::kUnsupported) << block;
    }
  }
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

// The selector may be 0 or 1, and depth slices have nowhere to go.
TEST(DepthToSpace, RefusesOtherSelectorsAndDepthSlices) {
  for (const auto& [selector, result] :
       {std::pair{0U, Result::kOk}, {1U, Result::kOk}, {2U, Result::kBadArgument}}) {
    const BareLayer<QenN_DepthToSpaceLayer> layer{[&](QenN_DepthToSpaceLayer& l) {
      l.block = 2;
      l.selector = selector;
    }};
    EXPECT_EQ(shapeResult(layer, {{1, 8, 3, 5}}), result) << selector;
  }
  EXPECT_EQ(shapeResult(DepthToSpace{2}, {{1, 8, 3, 5, 2}}), Result::kBadArgument);
  // A stored block of 0 is refused before anything is divided by it.
  const BareLayer<QenN_DepthToSpaceLayer> none{[](QenN_DepthToSpaceLayer& l) { l.block = 0; }};
  EXPECT_EQ(shapeResult(none, {{1, 8, 3, 5}}), Result::kBadArgument);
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

  // Without an order length nothing moves, even the batch.
  {
    const Dims square{3, 3, 2, 2};
    const std::vector cube4{randomArray(square, 2)};
    LiveNet net(graphOf(Permute{{1, 0, 2, 3}}, {square}));
    net.middleLayer<QenN_PermuteLayer>().orderLength = 0;
    ASSERT_EQ(net.run(cube4), Result::kOk);
    expectClose(net.outputs()[0], cube4[0], 0);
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

// Each axis once: four of them and a 0 last, or all five.
TEST(Transpose, RefusesPermsThatRepeatOrLeaveOutAnAxis) {
  for (const std::array<int32_t, 5> perm :
       {std::array{0, 1, 1, 3, 0}, std::array{1, 2, 3, 4, 5}, std::array{0, 1, 2, 4, 4}}) {
    EXPECT_EQ(shapeResult(Transpose{.perm = perm}, {{2, 3, 5, 7}}), Result::kBadArgument);
  }
}

// The CPU takes every arrangement of four axes; OpenCL those that keep the batch, and a swap of
// rows and columns by its own kernel.
TEST(Transpose, ArrangesFourAxesOnEveryDevice) {
  const Dims dims{2, 3, 5, 7};
  writer::Graph anyOrder;
  writer::Graph keepsBatch;
  const writer::Value any = anyOrder.input(dims);
  const writer::Value kept = keepsBatch.input(dims);
  std::array<int32_t, 5> perm = {0, 1, 2, 3, 0};
  do {
    anyOrder.output(anyOrder.add(Transpose{.perm = perm}, any));
    if (perm[0] == 0) keepsBatch.output(keepsBatch.add(Transpose{.perm = perm}, kept));
  } while (std::next_permutation(perm.begin(), perm.begin() + 4));
  EXPECT_EQ(LiveNet(keepsBatch).middleEnvClass(), 0x1C1U);
  expectMatchesReference(anyOrder, {.backends = onCpu(), .toleranceFactor = 0});
  expectExactOnBytes(anyOrder, dims);
  expectMatchesReference(keepsBatch, {.toleranceFactor = 0});

  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(Transpose{.perm = {1, 0, 2, 3, 0}}, {dims}), backend),
              Result::kUnsupported);
  }
}

// Channels and depth trade places: whole planes on OpenCL, the five-axis OpEnv on the CPU.
TEST(Transpose, SwapsChannelsAndDepthByPlanes) {
  const Dims dims{2, 3, 4, 5, 2};
  const Transpose planes{.perm = {0, 2, 1, 3, 4}};
  expectMatchesReference(graphOf(planes, {dims}), {.toleranceFactor = 0});

  // The OpenCL kernel can also take the planes' order from the view: (a, b) = extents (3, 2).
  const Transpose viewed{.perm = planes.perm,
                         .viewExtents = {0, 0, 3, 2},
                         .openClMode = QenN_TransposeOclEnv::kViewPlanes};
  expectMatchesReference(graphOf(viewed, {dims}), {.backends = onOpenCl(), .toleranceFactor = 0});
  for (const Backend& backend : onOpenCl()) {
    Transpose wrong = viewed;
    wrong.viewExtents = {0, 0, 2, 2};
    EXPECT_EQ(resultOf(graphOf(wrong, {dims}), backend), Result::kBadArgument);
  }
}

// Volumes go to the five-axis OpEnv, so the planar one's block mover is called here by hand, on
// the same tensors: with a view of the batch it gives the same values, with one larger than a
// batch it refuses and writes nothing.
TEST(Transpose, MovesBlocksOfTheLayersViewWithinABatch) {
  const writer::Format volume{.layout = Layout::kNcdhw};
  writer::Graph graph;
  graph.output(
      graph.add(Transpose{.perm = {0, 2, 1, 3, 4}}, graph.input({2, 3, 4, 5, 2}, volume), volume));
  LiveNet net(graph);
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  QenN_Net& handle = *net.handle();
  const Op<QenN_TransposeLayer> op(handle, handle.items(handle.layers.middle)[0]);
  const TensorView<float> out = viewOf<float>(op.output());
  std::vector<float> expected;
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    expected.insert(expected.end(), out.row(n, c, d, y), out.row(n, c, d, y) + out.dims.w);
  });
  const auto fillAndMove = [&](const std::array<int32_t, 4>& view) {
    std::fill_n(out.data, out.pitches.batch * out.dims.n, std::nanf(""));
    op.layer.viewExtents = view;
    return QenN_TransposeCpuEnv{}.forwardFloat(op);
  };
  const auto moved = [&] {
    std::vector<float> values;
    forEachRow(out.dims, [&](int n, int c, int d, int y) {
      values.insert(values.end(), out.row(n, c, d, y), out.row(n, c, d, y) + out.dims.w);
    });
    return values;
  };
  // Blocks of four rows padded to eight: the rows' padding moves with them.
  ASSERT_EQ(fillAndMove({3, 2, 4, 8}), Result::kOk);
  EXPECT_EQ(moved(), expected);

  for (const std::array<int32_t, 4>& view :
       {std::array{3, 3, 4, 8}, std::array{3, 2, 8, 8}, std::array{-1, 2, 4, 8},
        // A word of 0 moves nothing; products that would wrap a 32-bit or 64-bit span.
        std::array{0, 2, 4, 8}, std::array{INT32_MAX, INT32_MAX, 1, 4},
        std::array{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(fillAndMove(view), Result::kBadArgument);
    EXPECT_TRUE(std::all_of(out.data, out.data + out.pitches.batch * out.dims.n,
                            [](float value) { return std::isnan(value); }));
  }
  // A stored block alignment below 1 pads as the default 1, as the tensors' own pitches take it.
  const int32_t alignment = op.output().alignment[Dims::kC];
  ASSERT_EQ(alignment, 1);
  for (const int32_t word : {0, -4}) {
    op.output().alignment[Dims::kC] = word;
    ASSERT_EQ(fillAndMove({3, 2, 4, 8}), Result::kOk);
    EXPECT_EQ(moved(), expected);
  }
  op.output().alignment[Dims::kC] = alignment;
  // A view of the input's whole batch, on an output whose batch is half as long.
  ASSERT_EQ(op.output().dims.c, 2);
  op.output().dims.c = 1;
  EXPECT_EQ(fillAndMove({3, 2, 4, 8}), Result::kBadArgument);
  EXPECT_TRUE(std::all_of(out.data, out.data + out.pitches.batch * out.dims.n,
                          [](float value) { return std::isnan(value); }));
  op.output().dims.c = 2;
  // An output of fewer batch items than the input.
  op.output().dims.n = 1;
  EXPECT_EQ(fillAndMove({3, 2, 4, 8}), Result::kBadArgument);
  EXPECT_TRUE(std::all_of(out.data, out.data + out.pitches.batch * out.dims.n,
                          [](float value) { return std::isnan(value); }));
  op.output().dims.n = 2;
  op.layer.perm = {0, 3, 1, 2, 4};
  EXPECT_EQ(fillAndMove({3, 2, 4, 8}), Result::kBadArgument);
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
