// Nearest-neighbour resize, upsample and unpooling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "netwriter/ops/resample.h"
#include "nn/ops/resample/resize_nearest.h"
#include "nn/ops/resample/upsample.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::ResizeNearest;
using writer::Unpooling;
using writer::Upsample;

// A copy of the float CPU backend with only the target's data type changed: the target is what a
// graph is written for, so the same graph comes out as a net on bytes.
Backend bytesOnCpu() {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  return bytes;
}

// 7 and 256 share no factor, so the values repeat only after 256 elements: 0, 7, ... 252, then 259
// % 256 = 3. The {2, 3, 5, 7} arrays used below hold 210 elements, each with a byte of its own, so
// one element picked from the wrong place changes the result.
Array countingBytes(const Dims& dims) {
  int next = 0;
  return generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
}

TEST(ResizeNearest, PicksBySizeOrDivisorInEveryMode) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 5, 7});
  // Each mode meets three cases: no size given, one that grows the height while it shrinks the
  // width (5 x 7 to 11 x 3), and the smallest that the float path takes.
  for (const uint32_t mode : {0U, 1U, 2U}) {
    graph.output(graph.add(ResizeNearest{.mode = mode}, input));
    graph.output(graph.add(ResizeNearest{.height = 11, .width = 3, .mode = mode}, input));
    // Two positions, the least that mode 1 spreads from corner to corner.
    graph.output(graph.add(ResizeNearest{.height = 2, .width = 2, .mode = mode}, input));
  }
  // Nearest neighbour copies elements and computes none, so the results have to be equal and no
  // tolerance is due.
  expectMatchesReference(graph, {.toleranceFactor = 0});
  expectMatchesReference(
      graph,
      {.backends = {bytesOnCpu()}, .inputs = {countingBytes({2, 3, 5, 7})}, .toleranceFactor = 0});
}

TEST(ResizeNearest, BytesGoToSizeOneAndTheRatiosAreKept) {
  // Mode 1 to a single row would divide by zero; it takes in / out instead, and every batch item
  // is written.
  const writer::Graph graph =
      graphOf(ResizeNearest{.height = 1, .width = 4, .mode = 1}, {{2, 3, 5, 7}});
  expectMatchesReference(
      graph,
      {.backends = {bytesOnCpu()}, .inputs = {countingBytes({2, 3, 5, 7})}, .toleranceFactor = 0});
  EXPECT_EQ(resultOf(graph), Result::kBadArgument);  // the float path wants 2 x 2 or more
  // The limit holds for the width alone too, and without mode 1: four rows of one column are
  // refused.
  EXPECT_EQ(resultOf(graphOf(ResizeNearest{.height = 4, .width = 1}, {{1, 3, 5, 7}})),
            Result::kBadArgument);
  // OpenCL takes the very graph that the float CPU path has just refused.
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});

  const Described<QenN_ResizeNearestNeighborLayer> aligned(
      ResizeNearest{.height = 7, .width = 1, .mode = 1}, {{1, 1, 4, 4}});
  // Mode 1 divides the steps between the corners: (4 - 1) / (7 - 1) = 0.5. For the width that
  // would be 3 / 0, so the ratio is in / out, 4 / 1.
  EXPECT_EQ(aligned->heightRatio, 0.5F);
  EXPECT_EQ(aligned->widthRatio, 4.0F);
  // A divisor of zero is refused even beside a usable one.
  EXPECT_EQ(shapeResult(ResizeNearest{.heightDivisor = 0.5F, .widthDivisor = 0.0F}, {{1, 1, 4, 4}}),
            Result::kBadArgument);
  // The output keeps its own depth, so OpenCL refuses the slices that it would leave out.
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(ResizeNearest{.height = 4, .width = 4}, {{1, 2, 3, 3, 2}}), backend),
              Result::kBadArgument);
  }
}

// Without sizes or divisors the stored ratios divide the input; modes 0 and 1 write the ratios
// of the new shape back, any other mode leaves them as they stand.
TEST(ResizeNearest, StoredRatiosDivideAndAreRewrittenByModesZeroAndOne) {
  using Layer = QenN_ResizeNearestNeighborLayer;
  // Fills the layer's fields directly, so that a test can start from ratios that are already
  // stored. 2 and 5 differ from each other, which tells a height taken for a width.
  const auto stored = [](uint32_t mode, int32_t height, int32_t width) {
    return BareLayer<Layer>{[=](Layer& layer) {
      layer.mode = mode;
      layer.outputHeight = height;
      layer.outputWidth = width;
      layer.heightRatio = 2.0F;
      layer.widthRatio = 5.0F;
    }};
  };
  // 16 / 2 = 8 and 16 / 5 = 3.2, cut to 3. The ratios are then taken anew from the shape: 16 / 8
  // is 2 again, and only the width, 16 / 3 instead of 5, shows that they were rewritten.
  const Described<Layer> plain(stored(0, 0, 0), {{1, 1, 16, 16}});
  EXPECT_EQ(plain.output(), (Dims{1, 1, 8, 3}));
  EXPECT_EQ(plain->heightRatio, 2.0F);
  EXPECT_EQ(plain->widthRatio, 16.0F / 3.0F);
  // Sizes that are set go before the stored ratios, which would have given 8 x 3 here. Mode 2
  // leaves 2 and 5 in place although they no longer describe the 5 x 3 output.
  const Described<Layer> other(stored(2, 5, 3), {{1, 1, 16, 16}});
  EXPECT_EQ(other.output(), (Dims{1, 1, 5, 3}));
  EXPECT_EQ(other->heightRatio, 2.0F);
  EXPECT_EQ(other->widthRatio, 5.0F);
  // A divisor, even one alone, takes the place of the stored ratios; its quotient is truncated.
  const auto divided = [&](float height, float width) {
    return BareLayer<Layer>{[=](Layer& layer) {
      // Starts from mode 2 with no sizes and with the ratios 2 and 5, then sets the divisors on
      // top, so both sources are present and the shape tells which one was used.
      stored(2, 0, 0).set(layer);
      layer.heightDivisor = height;
      layer.widthDivisor = width;
    }};
  };
  // 10 / 4 = 2.5 becomes 2 and 10 / 0.4 becomes 25; the stored ratios would have given 5 x 2.
  EXPECT_EQ(Described<Layer>(divided(4.0F, 0.4F), {{1, 1, 10, 10}}).output(), (Dims{1, 1, 2, 25}));
  // With the height's divisor set, a width divisor of zero does not fall back to the stored ratio
  // of 5: the layer is refused.
  EXPECT_EQ(shapeResult(divided(4.0F, 0.0F), {{1, 1, 10, 10}}), Result::kBadArgument);
}

TEST(Upsample, RepeatsAndScales) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 5, 7});
  graph.output(graph.add(Upsample{.scale = 0.5F}, input));
  graph.output(graph.add(Upsample{.scale = -2.0F, .factor = 3}, input));
  // This graph stays on the CPU because its second output repeats by 3, for which OpenCL has no
  // kernel, as the loop below checks. The graph of the default factor alone runs on the default
  // backends.
  expectMatchesReference(graph, {.backends = onCpu(), .reshapeTo = {{1, 3, 2, 1}}});
  expectMatchesReference(graphOf(Upsample{.scale = 0.5F}, {{2, 3, 5, 7}}),
                         {.reshapeTo = {{1, 3, 2, 1}}});
  // A width of 5 doubles to 10, whose rows end inside an item's second quad.
  expectMatchesReference(graphOf(Upsample{.scale = -1.5F}, {{2, 3, 4, 5}}));
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(Upsample{.factor = 3}, {{1, 2, 3, 3}}), backend),
              Result::kUnavailable);
  }
  // Bytes are copied without the multiplier.
  expectMatchesReference(
      graphOf(Upsample{.factor = 3}, {{2, 3, 5, 7}}),
      {.backends = {bytesOnCpu()}, .inputs = {countingBytes({2, 3, 5, 7})}, .toleranceFactor = 0});
  const std::vector<Array> bytes{countingBytes({2, 3, 5, 7})};
  // The net has a multiplier of 0.5, while the expected values come from the reference of a graph
  // without one: on bytes both have to give the same.
  LiveNet scaled(graphOf(Upsample{.scale = 0.5F, .factor = 3}, {{2, 3, 5, 7}}), bytesOnCpu());
  ASSERT_EQ(scaled.run(bytes), Result::kOk);
  EXPECT_EQ(scaled.outputs()[0].values,
            evaluate(graphOf(Upsample{.factor = 3}, {{2, 3, 5, 7}}), bytes)[0].values);
  // A factor below 1 would leave an output without elements, so the shape step refuses it.
  for (const int factor : {0, -1}) {
    EXPECT_EQ(shapeResult(Upsample{.factor = factor}, {{1, 1, 4, 4}}), Result::kBadArgument);
  }
}

TEST(Upsample3d, RepeatsOverEightElements) {
  // By default each element is repeated twice along depth, height and width, which makes the
  // eight. Sizes such as 5, 7 and 3 leave partly filled groups at the ends.
  for (const Dims& dims : {Dims{2, 3, 5, 7, 3}, Dims{1, 2, 3, 5, 2}}) {
    expectMatchesReference(graphOf(writer::Upsample3d{}, {dims}),
                           {.backends = onOpenCl(), .toleranceFactor = 0});
  }
  const writer::Upsample3d other{.depthFactor = 2, .heightFactor = 4, .widthFactor = 3};
  const Described<QenN_Upsample3dLayer> shaped(other, {{1, 8, 5, 6, 7}});
  // 5 x 4 = 20, 6 x 3 = 18 and, for the depth, which stands last in Dims, 7 x 2 = 14. Three
  // different factors show an exchange of axes.
  EXPECT_EQ(shaped.output(), (Dims{1, 8, 20, 18, 14}));
  // The shape is inferred for any such factors, but OpenCL has a kernel for the doubling alone, so
  // the refusal comes from the backend and not from the shape.
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(other, {{1, 2, 3, 3, 2}}), backend), Result::kUnavailable);
  }
  EXPECT_EQ(shapeResult(writer::Upsample3d{.depthFactor = 0}, {{1, 2, 3, 3, 2}}),
            Result::kBadArgument);
}

// The order of the inputs matters: the data come first and the mask of positions second, and the
// arrays given to run follow the same order.
writer::Graph unpoolingGraph(const Unpooling& op, const Dims& data, const Dims& mask) {
  writer::Graph graph;
  const writer::Value values = graph.input(data);
  const writer::Value where = graph.input(mask);
  graph.output(graph.add(op, {values, where}));
  return graph;
}

TEST(Unpooling, PlacesValuesAtTheirMaskIndices) {
  const Dims dims{2, 3, 4, 5};
  // The reduction is taken from the scaled height: 4 x 2 - 1 = 7 rows, and 5 x 2 = 10 columns.
  const Unpooling op{.heightReduction = 1};  // 7 x 10
  Array mask(dims);
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      // 13 and 70 share no factor, so the 20 elements of a plane go to 20 different positions and
      // no value overwrites another. The 0.9 tests truncation: 69.9 is still position 69, where
      // rounding would give 70, one past the end.
      for (int i = 0; i < dims.h * dims.w; ++i)
        mask.at(n, c, i / dims.w, i % dims.w) = (i * 13 + n + c) % 70 + 0.9;
    }
  }
  const std::vector<Array> inputs{randomArray(dims, 3), mask};
  expectMatchesReference(unpoolingGraph(op, dims, dims), {.backends = onCpu(), .inputs = inputs});
}

TEST(Unpooling, RefusesBadMasksAndSizes) {
  const Dims dims{1, 2, 3, 3};
  const Unpooling op;  // 6 x 6
  const struct {
    double index;
    Result result;
  } cases[] = {{std::numeric_limits<double>::quiet_NaN(), Result::kBadArgument},
               {-1.0, Result::kBadArgument},
               {36.0, Result::kBadArgument},
               {-0.5, Result::kOk},  // truncated toward zero: position 0
               {35.5, Result::kOk}};
  for (const auto& [index, result] : cases) {
    Array mask(dims);
    // The last element of the last channel, so a check that stops early would let the bad index
    // through.
    mask.at(0, 1, 2, 2) = index;
    const std::vector<Array> inputs{randomArray(dims, 1), mask};
    LiveNet net(unpoolingGraph(op, dims, dims));
    EXPECT_EQ(net.run(inputs), result) << index;
  }
  // The mask has to match the data in width, in channels and in batch; one mask is not spread over
  // several channels or items.
  EXPECT_EQ(resultOf(unpoolingGraph(op, {1, 2, 3, 3}, {1, 2, 3, 4})), Result::kBadArgument);
  EXPECT_EQ(resultOf(unpoolingGraph(op, {1, 2, 3, 3}, {1, 1, 3, 3})), Result::kBadArgument);
  EXPECT_EQ(resultOf(unpoolingGraph(op, {1, 2, 3, 3}, {2, 2, 3, 3})), Result::kBadArgument);
  // 3 x 2 - 6 leaves a height of zero.
  EXPECT_EQ(shapeResult(Unpooling{.heightReduction = 6}, {dims, dims}), Result::kBadArgument);
}

// Stored sizes stand only when both are set; otherwise both are computed and kept.
TEST(Unpooling, KeepsOrRecomputesItsStoredSizes) {
  using Layer = QenN_UnpoolingLayer;
  // From 10 x 12 these factors compute 10 x 2 - 1 = 19 and 12 x 2 = 24, so a stored 20 x 30 cannot
  // be mistaken for a computed size.
  const auto stored = [](int32_t height, int32_t width) {
    return BareLayer<Layer>{[=](Layer& layer) {
      layer.heightFactor = layer.widthFactor = 2;
      layer.heightReduction = 1;
      layer.outputHeight = height;
      layer.outputWidth = width;
    }};
  };
  const struct {
    int32_t height, width, outHeight, outWidth;
  } cases[] = {{0, 0, 19, 24}, {20, 0, 19, 24}, {0, 30, 19, 24}, {20, 30, 20, 30}};
  for (const auto& [height, width, outHeight, outWidth] : cases) {
    const Described<Layer> unpooled(stored(height, width), {{1, 16, 10, 12}, {1, 16, 10, 12}});
    EXPECT_EQ(unpooled.output(), (Dims{1, 16, outHeight, outWidth})) << height << " " << width;
    // The sizes in the layer are checked besides the output's: a lone 20 or 30 has to be
    // overwritten with the computed value.
    EXPECT_EQ(std::pair(unpooled->outputHeight, unpooled->outputWidth),
              std::pair(outHeight, outWidth));
  }
}

TEST(GridSample, SamplesAsGridSampleInEveryMode) {
  const Dims data{2, 3, 5, 7};
  const Dims grid{2, 4, 6, 2};  // a 4 x 6 result
  writer::Graph graph;
  const writer::Value values = graph.input(data);
  const writer::Value positions = graph.input(grid);
  for (const uint32_t nearest : {0U, 1U}) {
    for (const uint32_t padding : {0U, 1U, 2U}) {
      for (const bool corners : {false, true}) {
        graph.output(graph.add(writer::GridSample{nearest, padding, corners}, {values, positions}));
      }
    }
  }
  // Positions of up to 1.25 lie beyond the ends at -1 and 1, without which the padding modes would
  // all give the same result.
  const std::vector<Array> inputs{randomArray(data, 1), randomArray(grid, 2, 1.25F)};
  expectMatchesReference(graph, {.backends = onOpenCl(), .inputs = inputs, .toleranceFactor = 2});

  // A grid of the param block, and one of five dimensions.
  const std::vector<float> fixed = randomValues(2 * 3 * 4 * 2, 3);
  expectMatchesReference(
      graphOf(writer::GridSample{.grid = fixed, .gridDims = {2, 3, 4, 2}}, {data}),
      {.backends = onOpenCl()});
  // Five dimensions, bilinear with border padding and nearest with zeros beyond the grid's ends.
  writer::Graph deep;
  const Dims volume{2, 3, 5, 7, 4};
  const Dims deepGrid{2, 3, 5, 3, 4};
  const writer::Value source = deep.input(volume);
  const writer::Value where = deep.input(deepGrid);
  deep.output(deep.add(writer::GridSample{.padding = 1}, {source, where}));
  deep.output(deep.add(writer::GridSample{.nearest = 1}, {source, where}));
  expectMatchesReference(
      deep,
      {.backends = onOpenCl(), .inputs = {randomArray(volume, 4), randomArray(deepGrid, 5, 1.5F)}});
}

TEST(GridSample, NeedsAGridOfTwoOrThreeCoordinates) {
  // A rank word past 5-D has no kernel.
  for (const Backend& backend : onOpenCl()) {
    backend.select();
    const writer::Graph graph = graphOf(writer::GridSample{}, {{1, 3, 5, 7}, {1, 4, 6, 2}});
    writer::Model model = write(graph, backend.target);
    // The graph is valid and is written as usual; only then is the word in the stored OpEnv
    // changed, so the refusal has to come when the net is created.
    storedEnv<QenN_GridSampleOclEnv>(model).rank = 2;
    EXPECT_EQ(LiveNet(model).created(), Result::kUnavailable);
  }
  // No grid at all, then four coordinates to a position, then a grid of batch 1 for data of batch
  // 2, which is not repeated to fit.
  EXPECT_EQ(shapeResult(writer::GridSample{}, {{1, 3, 32, 32}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::GridSample{}, {{1, 3, 32, 32}, {1, 40, 50, 4}}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::GridSample{}, {{2, 3, 32, 32}, {1, 40, 50, 2}}),
            Result::kBadArgument);
  const Described<QenN_GridSampleLayer> sampled(writer::GridSample{},
                                                {{1, 3, 32, 32}, {1, 40, 50, 2}});
  // Batch and channels come from the data, height and width from the grid's second and third dims.
  EXPECT_EQ(sampled.output(), (Dims{1, 3, 40, 50}));
}

}  // namespace
}  // namespace zephyl::nn::test
