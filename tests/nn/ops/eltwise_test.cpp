/*
 * Checks the elementwise operator in two ways: its values against a reference, and its refusals by
 * result code. For the values, everyOperation builds one graph with an output for each pair of
 * operation and activation, and expectRight runs it on the chosen backends. The refusals are asked
 * for through shapeResult, through resultOf, and through the run of a LiveNet that was made for
 * other sizes. Spreads tested on OpenCL alone pass onOpenCl() as their backends.
 */
#include <gtest/gtest.h>

#include "netwriter/ops/elementwise.h"
#include "nn/ops/elementwise/operands.h"
#include "nn/support/net_tester.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using writer::Eltwise;
using enum EltwiseOperation;

// Six channels can be shared out evenly among one, two or three operand channels, which the
// spreads below rely on. Height and width differ, so swapped axes would show.
constexpr Dims kFull{2, 6, 5, 7};
constexpr Dims kPerChannel{2, 6, 1, 1};

// An output for each operation and each activation.
writer::Graph everyOperation(const std::vector<Dims>& sizes,
                             std::vector<EltwiseOperation> operations = {kProduct, kSum, kMax,
                                                                         kProductToo}) {
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (const Dims& dims : sizes) inputs.push_back(graph.input(dims));
  for (const EltwiseOperation operation : operations) {
    for (const Activation activation : kActivations) {
      // The six slopes match the channels of kFull, so the sizes passed in must combine to six
      // channels or prelu has the wrong number of them.
      graph.output(graph.add(Eltwise{operation, activation, randomValues(kFull.c, 3)}, inputs));
    }
  }
  return graph;
}

void expectRight(const writer::Graph& graph, const Backends& backends = everywhere()) {
  // Large enough for relu6 to cut.
  expectMatchesReference(graph, {.backends = backends, .inputs = randomInputs(graph, 1, 8.0F)});
}

TEST(Eltwise, CombinesTwoInputsAlsoAfterAReshape) {
  const writer::Graph graph = everyOperation({kFull, kFull});
  // One new size per input. The channels stay at six because the slopes were fixed when the graph
  // was built; batch, height and width all shrink.
  expectMatchesReference(
      graph, {.inputs = randomInputs(graph, 1, 8.0F), .reshapeTo = {{1, 6, 3, 2}, {1, 6, 3, 2}}});
}

// With four inputs a relu between the steps of a chain would show.
TEST(Eltwise, ActivatesOnlyTheResultOfAChain) {
  // For example, -3, 1 and 5 sum to 3, but a relu after the first step would turn -2 into 0 and
  // end at 5. The one-pixel operand comes third, so it is spread against a running result.
  expectRight(everyOperation({kFull, kFull, kPerChannel, kFull}));
}

TEST(Eltwise, SpreadsAValuePerChannelFromEitherSide) {
  expectRight(everyOperation({kFull, kPerChannel}));
  // With the pixel first, the output's size has to come from the second operand.
  expectRight(everyOperation({kPerChannel, kFull}));
}

TEST(Eltwise, SpreadsChannelsOverRunsOfChannels) {
  // Two channels against six: each operand channel serves three of the output's. The smaller
  // operand comes first here, and last in the next check, where one channel serves all six.
  expectRight(everyOperation({{2, 2, 5, 7}, kFull}, {kProduct}));
  expectRight(everyOperation({kFull, {2, 1, 5, 7}}), onOpenCl());
}

TEST(Eltwise, OpenClSpreadsAScalarAndADepth) {
  expectRight(everyOperation({kFull, {1, 1, 1, 1}}), onOpenCl());
  // One depth slice serves all four. The activation is left at its default because prelu is
  // refused for this spread, as OpenClRefusesOperandsThatNoKernelReads expects.
  expectRight(graphOf(Eltwise{}, {{2, 3, 5, 7, 4}, {2, 3, 5, 7, 1}}), onOpenCl());
  // Runs of channels over several depth slices: each slice finds its own slice of the operand.
  expectRight(everyOperation({{2, 6, 5, 7, 3}, {2, 2, 5, 7, 3}}), onOpenCl());
}

// The one rule every combining operator asks; an input of no channels spreads over nothing.
TEST(Eltwise, OperandRuleTakesOnlyWhatEachSpreadCanRead) {
  using enum OperandSpread;
  struct Case {
    Dims operand;
    OperandSpread spread;
    bool fits;
  };
  // Each operand is held against kFull. A run needs a channel count that divides six: 3 fits, 4
  // does not, and 0 has to be caught before any division by it. One pixel still needs all six
  // channels, and a batch of 1 is not spread over 2.
  for (const auto& [operand, spread, fits] : std::vector<Case>{
           {kFull, kNone, true},
           {kPerChannel, kNone, false},
           {kPerChannel, kOnePixel, true},
           {{2, 3, 1, 1}, kOnePixel, false},
           {{2, 3, 5, 7}, kOnePixel, false},
           {{2, 3, 5, 7}, kChannelRuns, true},
           {{2, 4, 5, 7}, kChannelRuns, false},
           {{2, 0, 5, 7}, kChannelRuns, false},
           {{2, 6, 5, 7, 2}, kOnePixel, false},
           {{1, 6, 5, 7}, kChannelRuns, false},
       }) {
    EXPECT_EQ(operandFits(operand, kFull, spread), fits) << operand.c << " " << operand.h;
  }
}

TEST(Eltwise, RejectsSizesThatFitNoBroadcast) {
  // A lone operand is a wrong argument, not a mismatch of shapes.
  EXPECT_EQ(shapeResult(Eltwise{}, {kFull}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Eltwise{}, {{1, 6, 5, 7}, kFull}), Result::kShapeMismatch);
  EXPECT_EQ(shapeResult(Eltwise{}, {kFull, {2, 6, 5, 6}}), Result::kShapeMismatch);
  EXPECT_EQ(shapeResult(Eltwise{}, {{2, 6, 5, 7, 1}, {2, 6, 5, 7, 2}}), Result::kShapeMismatch);

  for (const Dims& other : {Dims{2, 6, 5, 6}, Dims{1, 6, 5, 7}, Dims{2, 4, 5, 7}}) {
    EXPECT_EQ(resultOf(graphOf(Eltwise{kProduct}, {kFull, other})), Result::kShapeMismatch);
  }
  // Three divides six, yet the default operation on the default backend does not spread runs of
  // channels; compare the product in SpreadsChannelsOverRunsOfChannels.
  EXPECT_EQ(resultOf(graphOf(Eltwise{}, {kFull, {2, 3, 5, 7}})), Result::kShapeMismatch);

  for (const Backend& backend : oneOfEachDevice()) {
    // The net is made for matching sizes, so the second input's height of 4 instead of 5 can only
    // be found at run.
    LiveNet net(graphOf(Eltwise{kMax}, {kFull, kFull}), backend);
    const std::vector inputs{randomArray(kFull, 1), randomArray({2, 6, 4, 7}, 2)};
    EXPECT_EQ(net.run(inputs), Result::kShapeMismatch) << backend.name;
  }
}

// Each OpenCL kernel reads its second operand whole, per channel, per run of channels or depths,
// or as one value; an operand that none of them reads is refused where the net is made.
TEST(Eltwise, OpenClRefusesOperandsThatNoKernelReads) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  // The third case would need a spread over channels (1 to 3) and over depths (1 to 4) at once;
  // the fourth is one pixel per channel, but with two depths.
  const struct {
    EltwiseOperation operation;
    std::vector<Dims> sizes;
  } cases[] = {
      {kProduct, {kFull, {2, 6, 5, 6}}},
      {kProduct, {kFull, {2, 4, 5, 7}}},
      {kSum, {{2, 3, 5, 7, 4}, {2, 1, 5, 7, 1}}},
      {kSum, {{2, 6, 5, 7, 2}, {2, 6, 1, 1, 2}}},
  };
  const Backend backend = onOpenCl().front();
  for (const auto& [operation, sizes] : cases) {
    SCOPED_TRACE(&operation - &cases[0].operation);
    EXPECT_EQ(resultOf(graphOf(Eltwise{operation}, sizes), backend), Result::kShapeMismatch);
  }
  // Depths folded into channels would no longer find their slopes.
  const Eltwise prelu{kSum, Activation::kPrelu, randomValues(3, 3)};
  // Four depths of three channels would fold into twelve channels, with only three slopes to serve
  // them.
  EXPECT_EQ(resultOf(graphOf(prelu, {{2, 3, 5, 7, 4}, {2, 3, 5, 7, 1}}), backend),
            Result::kUnsupported);
}

TEST(Eltwise, ReportsWhatItCannotCompute) {
  for (const Backend& backend : oneOfEachDevice()) {
    SCOPED_TRACE(backend.name);
    // An unknown operation and an unknown activation give different codes. The 8-bit layer answers
    // kBadArgument to this same operation.
    EXPECT_EQ(resultOf(graphOf(Eltwise{EltwiseOperation{4}}, {kFull, kFull}), backend),
              Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(Eltwise{kSum, Activation{4}}, {kFull, kFull}), backend),
              Result::kBadArgument);

    const bool limited = backend.target.device == QenN_DeviceCode::kOpenCl;
    // Eight inputs are the most that OpenCL takes; the other devices must still accept a ninth.
    EXPECT_EQ(resultOf(graphOf(Eltwise{}, std::vector(8, kFull)), backend), Result::kOk);
    EXPECT_EQ(resultOf(graphOf(Eltwise{}, std::vector(9, kFull)), backend),
              limited ? Result::kBadArgument : Result::kOk);

    Backend integers = backend;
    integers.target.dataType = QenN_DataType::kInt32;
    EXPECT_EQ(resultOf(graphOf(Eltwise{}, {kFull, kFull}), integers), Result::kUnsupported);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
