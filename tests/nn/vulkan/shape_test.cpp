// The operators that move elements, on Vulkan in both memory modes and both precisions: bit for
// bit against the reference, with channel counts that leave texels part-filled and two batch
// items; their 8-bit forms move codes unchanged.
#include <gtest/gtest.h>

#include "netwriter/ops/crop.h"
#include "netwriter/ops/reshape.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/slice.h"
#include "netwriter/ops/space_to_depth.h"
#include "netwriter/ops/strided_slice.h"
#include "netwriter/ops/tile.h"
#include "netwriter/ops/transpose.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/tile.h"
#include "nn/support/net_tester.h"
#include "nn/support/stored_tile.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using namespace writer;

void expectExact(const Graph& graph) {
  expectMatchesReference(graph, {.backends = onVulkan(), .toleranceFactor = 0});
}

TEST(VulkanMove, ConcatenatesAlongEachAxis) {
  const Dims a{2, 3, 4, 5};
  for (const int axis : {Dims::kN, Dims::kC, Dims::kH, Dims::kW}) {
    Dims b = a;
    b[axis] = 2;
    Dims c = a;
    c[axis] = 1;
    SCOPED_TRACE(axis);
    expectExact(graphOf(Concat{.axis = axis}, {a, b, c, a, b}));
  }
  // Channels of tensors with depth slices, then their slices and rows (axes 2 and 3 of N, C, D,
  // H, W), and channels with a fused activation.
  expectExact(graphOf(Concat{}, {{2, 3, 4, 5, 2}, {2, 2, 4, 5, 2}}));
  expectExact(graphOf(Concat{2}, {{1, 3, 4, 5, 2}, {1, 3, 4, 5, 3}}));
  expectExact(graphOf(Concat{3}, {{2, 3, 4, 5, 2}, {2, 3, 1, 5, 2}}));
  for (const Activation activation : {Activation::kRelu, Activation::kRelu6, Activation::kPrelu}) {
    expectMatchesReference(
        graphOf(Concat{Dims::kC, activation, randomValues(9, 1)}, {{2, 5, 3, 4}, {2, 4, 3, 4}}),
        {.backends = onVulkan(),
         .inputs = randomInputs(graphOf(Concat{}, {{2, 5, 3, 4}, {2, 4, 3, 4}}), 2, 8.0F)});
  }
}

// The layer's constant after the inputs, along C and W, and after a lone input.
TEST(VulkanMove, AppendsTheConstant) {
  const Dims dims{2, 5, 3, 4};
  for (const int axis : {Dims::kC, Dims::kW}) {
    Dims constant = dims;
    constant[axis] = 3;
    const Concat op{.axis = axis,
                    .constant = randomValues(static_cast<size_t>(constant.elements()), 8),
                    .constantDims = constant};
    expectExact(graphOf(op, {dims, dims}));
    expectExact(graphOf(op, {dims}));
  }
}

// More inputs than one pipeline reads: ranges of texels, some shared by parts of two ranges.
TEST(VulkanMove, ConcatenatesManyInputs) {
  std::vector<Dims> sizes;
  for (int i = 0; i < 13; ++i) sizes.push_back({2, 1 + i % 3, 3, 4});
  expectExact(graphOf(Concat{}, sizes));
  std::vector<Dims> rows(7, Dims{2, 3, 2, 4});
  expectExact(graphOf(Concat{.axis = Dims::kH}, rows));
  // Batch items of two texels of channels each, so that a later range starts two slices a item on.
  std::vector<Dims> items(7, Dims{1, 6, 2, 3});
  expectExact(graphOf(Concat{.axis = Dims::kN}, items));
  const std::vector<Dims> withConstant(6, Dims{1, 3, 2, 3});
  const Dims constant{1, 2, 2, 3};
  expectExact(
      graphOf(Concat{.constant = randomValues(12, 4), .constantDims = constant}, withConstant));
}

// Eight pipelines of five inputs fit, but no more than sixteen parts.
TEST(VulkanMove, RefusesConcatsItHasNoRoomFor) {
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(Concat{}, std::vector(17, Dims{1, 1, 2, 3})), backend),
              Result::kBadArgument);
  }
}

// Depth-to-space in both orders and block sizes, space-to-depth in both modes.
TEST(VulkanMove, MovesBetweenDepthAndSpace) {
  for (const DepthOrder order : {DepthOrder::kDcr, DepthOrder::kCrd}) {
    expectExact(graphOf(DepthToSpace{.block = 2, .order = order}, {{2, 12, 3, 5}}));
    expectExact(graphOf(DepthToSpace{.block = 3, .order = order}, {{2, 18, 2, 3}}));
  }
  for (const uint32_t mode : {0U, 1U}) {
    expectExact(graphOf(SpaceToDepth{.block = 2, .mode = mode}, {{2, 3, 6, 10}}));
    expectExact(graphOf(SpaceToDepth{.block = 3, .mode = mode}, {{2, 5, 3, 9}}));
  }
}

TEST(VulkanMove, PermutesShufflesAndTransposes) {
  const Dims dims{2, 6, 3, 5};
  for (const AxisOrder& order :
       {AxisOrder{0, 2, 3, 1}, AxisOrder{0, 3, 1, 2}, AxisOrder{0, 1, 3, 2}}) {
    expectExact(graphOf(Permute{order}, {dims}));
    // The same move as a transpose.
    const Graph transposed =
        graphOf(Transpose{{order[0], order[1], order[2], order[3], 0}}, {dims});
    const std::vector<Array> inputs = randomInputs(transposed, 4);
    const Array expected = evaluate(graphOf(Permute{order}, {dims}), inputs)[0];
    for (const Backend& backend : onVulkan()) {
      LiveNet net(transposed, backend);
      ASSERT_EQ(net.run(inputs), Result::kOk) << backend.name;
      expectClose(net.outputs()[0], expected, 0);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
  for (const int groups : {2, 3}) expectExact(graphOf(ShuffleChannel{groups}, {dims}));
}

// Five axes, N C D H W: the depth moves to the channels' place and back.
TEST(VulkanMove, TransposesFiveAxes) {
  const Dims dims{2, 3, 4, 5, 6};
  const Graph graph = graphOf(Transpose{{0, 2, 1, 4, 3}}, {dims});
  const std::vector<Array> inputs = randomInputs(graph, 5);
  const Array& x = inputs[0];
  Array expected(Dims{2, 6, 5, 4, 3});
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 3; ++c) {
      for (int d = 0; d < 6; ++d) {
        for (int y = 0; y < 4; ++y) {
          for (int w = 0; w < 5; ++w) expected.at(n, d, w, y, c) = x.at(n, c, y, w, d);
        }
      }
    }
  }
  for (const Backend& backend : onVulkan()) {
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(inputs), Result::kOk) << backend.name;
    expectClose(net.outputs()[0], expected, 0);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST(VulkanMove, ReshapesAndFlattens) {
  expectExact(graphOf(Reshape{.nchw = {0, -1, 3, 2}}, {{2, 5, 3, 4}}));
  expectExact(graphOf(Reshape{.nchw = {0, 3, 1, -1}}, {{2, 6, 2, 7}}));
  expectExact(graphOf(Flatten{}, {{2, 3, 4, 5}}));
  // Depth slices follow the channels in the elements' order: the same values under new dims.
  expectExact(graphOf(Reshape{.nchw = {0, -1, 5, 4}}, {{2, 3, 4, 5, 2}}));
}

TEST(VulkanMove, SlicesTilesAndCrops) {
  const Dims dims{2, 7, 5, 9};
  for (const Slice& op : {Slice{Dims::kC, 3, {1, 4}}, Slice{Dims::kH, 2, {2}}, Slice{Dims::kW, 3},
                          Slice{Dims::kN, 2}}) {
    Graph graph;
    for (const Value& piece : graph.addWithOutputs(
             op, {graph.input(dims)}, std::vector<Format>(static_cast<size_t>(op.pieces)))) {
      graph.output(piece);
    }
    expectExact(graph);
  }
  // Volumes number their axes N, C, D, H, W: a batch item spans all of its depth slices.
  for (const Slice& op : {Slice{0, 2}, Slice{2, 2, {1}}}) {
    Graph graph;
    for (const Value& piece :
         graph.addWithOutputs(op, {graph.input({2, 3, 5, 7, 4})}, std::vector<Format>(2))) {
      graph.output(piece);
    }
    expectExact(graph);
  }
  expectExact(graphOf(Tile{.repeats = {2, 3, 2, 3}}, {{1, 3, 2, 3}}));
  expectExact(graphOf(Tile{.repeats = {1, 1, 3, 2}}, {{2, 5, 2, 3}}));
  expectExact(graphOf(StridedSlice{.begins = {0, 1, 0, 0}, .steps = {1, 2, 1, 1}}, {dims}));
  expectExact(
      graphOf(StridedSlice{.begins = {1, 0, 2, -8}, .ends = {-1, -1, 5, -2}, .steps = {1, 3, 2, 2}},
              {dims}));
  // With depth slices the third slot cuts the slices and the fourth the rows.
  expectExact(
      graphOf(StridedSlice{.begins = {0, 1, 1, -4}, .ends = {-1, -1, 3, -1}, .steps = {1, 2, 1, 2}},
              {{2, 5, 6, 3, 4}}));
  // Inside the input, and reaching past its right and bottom edges, which repeat.
  expectExact(graphOf(Crop{.left = 2, .top = 1, .height = 3, .width = 4}, {dims}));
  expectExact(graphOf(Crop{.left = 6, .top = 3, .height = 5, .width = 8}, {dims}));
}

// Depth slices repeat inside each batch item, batch items around them; an output side that is no
// whole number of input sides, or more repeating axes than the shader's digits count (two for
// each of five axes), is refused.
TEST(VulkanMove, TilesVolumesAndRefusesWhatItsDigitsCannotCount) {
  const Dims volume{2, 3, 2, 3, 2};
  const Array input = randomArray(volume, 5);
  const Array expected = tiledVolume(input, volume, {4, 3, 2, 6, 4});
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    LiveNet net(graphOf(StoredTile{.repeats = {2, 1, 1, 2}, .repeatD = 2}, {volume}), backend);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs()[0], expected, 0);
    EXPECT_EQ(
        resultOf(graphOf(StoredTile{.repeats = {2, 2, 2, 2}, .repeatD = 2}, {volume}), backend),
        Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(StoredTile{.nchw = {2, 3, 3, 6}}, {{1, 3, 2, 3}}), backend),
              Result::kUnsupported);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// What no map serves, or what lies outside the input.
TEST(VulkanMove, RefusesWhatItCannotMove) {
  const Dims dims{1, 3, 6, 9};
  Graph nine;
  for (const Value& piece :
       nine.addWithOutputs(Slice{Dims::kW, 9}, {nine.input(dims)}, std::vector<Format>(9))) {
    nine.output(piece);
  }
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(
        resultOf(graphOf(Crop{.left = 9, .top = 0, .height = 2, .width = 2}, {dims}), backend),
        Result::kBadArgument);
    // Eight pipelines fit.
    EXPECT_EQ(resultOf(nine, backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(SpaceToDepth{.block = 3, .mode = 2}, {dims}), backend),
              Result::kUnsupported);
    // An NHWC reshape counts in an order that the texels do not follow.
    EXPECT_EQ(
        resultOf(graphOf(Reshape{.nchw = {0, -1, 1, 1}, .channelLast = true}, {dims}), backend),
        Result::kUnsupported);
  }
}

// 8-bit tensors: the codes themselves move.
template <class Piece>
void expectCodesMoved(const Piece& piece, const Dims& dims) {
  const Format bytes = codes(0.1F, 17);
  Graph graph;
  graph.output(graph.add(piece, graph.input(dims, bytes), bytes));
  const Array input = randomCodes(dims, 3);
  const Array expected = evaluate(graphOf(piece, {dims}), {&input, 1})[0];
  for (const Backend& backend : vulkanCodes()) {
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk) << backend.name;
    expectClose(net.outputs()[0], expected, 0);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST(VulkanMove, MovesCodes) {
  expectCodesMoved(DepthToSpace{.block = 2}, {2, 12, 3, 5});
  expectCodesMoved(Reshape{.nchw = {0, -1, 2, 3}}, {2, 5, 3, 4});
}

// 8-bit concat: each input's codes requantised from its own scale and zero point, along C and H,
// within one code of the real values' codes.
TEST(VulkanMove, ConcatenatesCodesOfTheirOwnScales) {
  const Format a = codes(0.05F, 100);
  const Format b = codes(0.02F, 30);
  const Format out = codes(0.04F, 90);
  for (const int axis : {Dims::kC, Dims::kH}) {
    const Dims first{2, 5, 3, 4};
    Dims second = first;
    second[axis] = 3;
    Graph graph;
    graph.output(
        graph.add(Concat{.axis = axis}, {graph.input(first, a), graph.input(second, b)}, out));
    const std::vector<Array> inputs = {randomCodes(first, 5), randomCodes(second, 6)};
    const std::vector<Array> real = {dequantized(inputs[0], a), dequantized(inputs[1], b)};
    const Array expected =
        quantized(evaluate(graphOf(Concat{.axis = axis}, {first, second}), real)[0], out);
    for (const Backend& backend : vulkanCodes()) {
      SCOPED_TRACE(backend.name);
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(inputs), Result::kOk);
      expectWithinACode(net.outputs()[0], expected);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
