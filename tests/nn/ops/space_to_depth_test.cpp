// Space-to-depth in both modes, and on the second OpenCL class.
#include <gtest/gtest.h>

#include "netwriter/ops/space_to_depth.h"
#include "nn/ops/shape/space_to_depth.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::SpaceToDepth;

// All six combinations of mode and block become outputs of one graph, so a single run per backend
// covers them. Blocks 1, 2 and 3 divide both sides of the input, 6 x 12, and of the reshaped one,
// 6 x 6. Values are only moved, hence a tolerance of 0.
TEST(SpaceToDepth, GathersBlocksInBothModes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 6, 12});
  for (const uint32_t mode : {0U, 1U}) {
    for (const int block : {1, 2, 3}) graph.output(graph.add(SpaceToDepth{block, mode}, input));
  }
  expectMatchesReference(graph, {.reshapeTo = {{1, 3, 6, 6}}, .toleranceFactor = 0});
}

// Channel 1 at (1, 0) of a three-channel input: mode 0 puts it in channel 1 + 2 x 3, mode 1 in
// 4 + 2.
TEST(SpaceToDepth, PlacesThePositionInTheBlock) {
  const Dims dims{1, 3, 2, 2};
  Array input(dims);
  input.at(0, 1, 1, 0) = 1;
  // The position in the block is 1 x 2 + 0 = 2, which gives channel 1 + 2 x 3 = 7 or 1 x 4 + 2 =
  // 6.
  for (const auto& [mode, channel] : {std::pair{0U, 7}, std::pair{1U, 6}}) {
    const std::vector<Array> out =
        evaluate(graphOf(SpaceToDepth{2, mode}, {dims}), std::vector{input});
    LiveNet net(graphOf(SpaceToDepth{2, mode}, {dims}));
    ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
    // This index is worked out by hand, so it would also catch an ordering mistake that the net
    // and the reference evaluation share.
    EXPECT_EQ(net.outputs()[0].at(0, channel, 0, 0), 1);
    expectClose(net.outputs()[0], out[0], 0);
  }
}

struct SecondSpaceToDepth : SpaceToDepth {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_SpaceToDepthOclEnv2>(); }
};

TEST(SpaceToDepth, TheSecondOpenClClassTakesOneBatchItemOfBlockTwo) {
  const Dims dims{1, 5, 6, 10};
  expectSameOutputs(graphOf(SecondSpaceToDepth{}, {dims}), graphOf(SpaceToDepth{}, {dims}),
                    onOpenCl());
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(SecondSpaceToDepth{}, {{2, 5, 6, 10}}), backend),
              Result::kUnsupported);
    // The inner braces initialise the base: block 2 with mode 1, on the one-item dims that ran
    // above.
    EXPECT_EQ(resultOf(graphOf(SecondSpaceToDepth{{2, 1}}, {dims}), backend), Result::kUnsupported);
  }
}

TEST(SpaceToDepth, RefusesBadBlocksAndModes) {
  EXPECT_EQ(shapeResult(SpaceToDepth{0}, {{1, 3, 4, 4}}), Result::kBadArgument);
  // A side of 5 leaves a remainder with block 2; height and width are tried separately.
  EXPECT_EQ(shapeResult(SpaceToDepth{2}, {{1, 3, 5, 4}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(SpaceToDepth{2}, {{1, 3, 4, 5}}), Result::kBadArgument);
  for (const Backend& backend : oneOfEachDevice()) {
    // The 4 x 4 input suits block 2, so mode 2 is the only ground for refusal.
    EXPECT_EQ(resultOf(graphOf(SpaceToDepth{2, 2}, {{1, 3, 4, 4}}), backend), Result::kUnsupported)
        << backend.name;
  }
}

// Only selector 0 is taken, and depth slices are refused rather than dropped from the output.
TEST(SpaceToDepth, RefusesOtherSelectorsAndDepthSlices) {
  for (const auto& [selector, result] :
       {std::pair{0U, Result::kOk}, {1U, Result::kBadArgument}, {2U, Result::kBadArgument}}) {
    const BareLayer<QenN_SpaceToDepthLayer> layer{[&](QenN_SpaceToDepthLayer& l) {
      l.block = 2;
      l.selector = selector;
    }};
    EXPECT_EQ(shapeResult(layer, {{1, 3, 4, 4}}), result) << selector;
  }
  // The fifth extent is the depth.
  EXPECT_EQ(shapeResult(SpaceToDepth{2}, {{1, 3, 4, 4, 2}}), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
