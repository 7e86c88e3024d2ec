#include "nn/ops/shape/shape_only.h"

#include <gtest/gtest.h>

#include "nn/ops/io/unfix_point.h"
#include "nn/ops/shape/reshape.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

constexpr Dims kInput{4, 3, 10, 6};

template <class Layer, class Set>
Dims outputOf(Set set) {
  return Described<Layer>(BareLayer<Layer>{set}, {kInput}).output();
}

TEST(ShapeOnlyLayers, GiveTheirSizes) {
  EXPECT_EQ(outputOf<QenN_NoShape12Layer>([](auto&) {}), Dims{});
  EXPECT_EQ(outputOf<QenN_ShapeFromParams32Layer>([](auto& l) {
              l.nchw = {5, 6, 7, 8};
            }),
            (Dims{5, 6, 7, 8}));
  EXPECT_EQ(outputOf<QenN_SetWidth82Layer>([](auto& l) { l.width = 9; }), (Dims{4, 3, 10, 9}));
  EXPECT_EQ(outputOf<QenN_SetHw84Layer>([](auto& l) { l.height = 2, l.width = 9; }),
            (Dims{4, 3, 2, 9}));
  EXPECT_EQ(outputOf<QenN_BatchToSpaceLayer>([](auto& l) { l.block = 2; }), (Dims{1, 3, 20, 12}));
  EXPECT_EQ(outputOf<QenN_SpaceToBatchLayer>([](auto& l) { l.block = 2; }), (Dims{16, 3, 5, 3}));
  EXPECT_EQ(outputOf<QenN_UnfixPointLayer>([](auto& l) {
              l.mode = QenN_UnfixPointLayer::kCutsBorder;
              l.borderTop = l.borderBottom = 1;
              l.borderLeft = l.borderRight = 2;
            }),
            (Dims{4, 3, 8, 2}));

  writer::Graph graph;
  const BareLayer<QenN_DualOutput114Layer> dual{[](auto& l) { l.axis = 1; }};
  for (const auto& output : graph.addWithOutputs(dual, {graph.input(kInput)}, {{}, {}})) {
    EXPECT_EQ(output.dims, (Dims{4, 1, 10, 6}));
  }
}

// The split names its axis by a stored word: one past the five is no axis.
TEST(ShapeOnlyLayers, SplitsInTwoAlongANamedAxisOnly) {
  for (const int32_t axis : {int32_t{Dims::kH}, int32_t{Dims::kCount}}) {
    writer::Graph graph;
    const BareLayer<QenN_Split2Layer> split{[=](auto& layer) {
      layer.axis = axis;
      layer.size = 2;
    }};
    try {
      for (const auto& output : graph.addWithOutputs(split, {graph.input(kInput)}, {{}, {}})) {
        EXPECT_EQ(output.dims, (Dims{4, 3, 2, 6}));
      }
      EXPECT_EQ(axis, Dims::kH);
    } catch (const writer::Error& error) {
      EXPECT_EQ(axis, Dims::kCount);
      EXPECT_EQ(error.result, Result::kBadArgument);
    }
  }
}

TEST(ShapeOnlyLayers, RejectWrongCountsAndBlocks) {
  EXPECT_EQ(shapeResult(BareLayer<QenN_SetWidth82Layer>{}, {kInput, kInput}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(BareLayer<QenN_DualOutput114Layer>{}, {kInput}), Result::kBadArgument);
  for (const int block : {0, 3}) {
    const auto set = [=](auto& layer) { layer.block = block; };
    EXPECT_EQ(shapeResult(BareLayer<QenN_BatchToSpaceLayer>{set}, {kInput}), Result::kBadArgument);
    EXPECT_EQ(shapeResult(BareLayer<QenN_SpaceToBatchLayer>{set}, {kInput}), Result::kBadArgument);
  }
  // Six items hold three blocks of two, yet not one of two by two.
  EXPECT_EQ(
      shapeResult(BareLayer<QenN_BatchToSpaceLayer>{[](auto& l) { l.block = 2; }}, {{6, 3, 10, 6}}),
      Result::kBadArgument);
}

// Each side is checked on its own: rows that the block divides do not let through columns that it
// does not. The split into two outputs takes the channel axis alone: with two outputs, any other
// axis word is refused.
TEST(ShapeOnlyLayers, RefuseABlockThatOneSideDoesNotHoldAndASplitOfAnotherAxis) {
  const auto block3 = [](auto& layer) { layer.block = 3; };
  EXPECT_EQ(shapeResult(BareLayer<QenN_SpaceToBatchLayer>{block3}, {{1, 2, 6, 4}}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(BareLayer<QenN_SpaceToBatchLayer>{block3}, {{1, 2, 4, 6}}),
            Result::kBadArgument);
  EXPECT_EQ(
      Described<QenN_SpaceToBatchLayer>(BareLayer<QenN_SpaceToBatchLayer>{block3}, {{1, 2, 6, 9}})
          .output(),
      (Dims{9, 2, 2, 3}));

  for (const int32_t axis : {0, 2, 3}) {
    writer::Graph graph;
    const BareLayer<QenN_DualOutput114Layer> dual{[=](auto& l) { l.axis = axis; }};
    Result result = Result::kOk;
    try {
      graph.addWithOutputs(dual, {graph.input(kInput)}, {{}, {}});
    } catch (const writer::Error& error) {
      result = error.result;
    }
    EXPECT_EQ(result, Result::kBadArgument) << "axis " << axis;
  }
}

// Sizes that stored words give directly, or as a product past the int32 range, are refused.
TEST(ShapeOnlyLayers, RejectSizesNoTensorCanHave) {
  const Result results[] = {
      shapeResult(BareLayer<QenN_SetWidth82Layer>{}, {kInput}),
      shapeResult(BareLayer<QenN_SetWidth82Layer>{[](auto& l) { l.width = -3; }}, {kInput}),
      shapeResult(BareLayer<QenN_SetHw84Layer>{[](auto& l) { l.height = -1, l.width = 4; }},
                  {kInput}),
      shapeResult(BareLayer<QenN_ShapeFromParams32Layer>{[](auto& l) {
                    l.nchw = {1, 0, 2, 2};
                  }},
                  {kInput}),
      // 4096 rows times a block of 2^20 is 2^32 rows; an empty batch divides by any block.
      shapeResult(BareLayer<QenN_BatchToSpaceLayer>{[](auto& l) { l.block = 1 << 20; }},
                  {{0, 1, 4096, 1}}),
  };
  for (size_t i = 0; i < std::size(results); ++i) {
    EXPECT_EQ(results[i], Result::kBadArgument) << "case " << i;
  }
}

}  // namespace
}  // namespace zephyl::nn::test
