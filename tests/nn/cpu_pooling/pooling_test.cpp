#include "netwriter/ops/pooling.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsNan;
using writer::Pooling;
using enum PoolStyle;
using enum PoolType;

const writer::Format kBytes = {.dataType = QenN_DataType::kUint8};

writer::Graph poolingGraph(const Pooling& pooling, const Dims& input,
                           const writer::Format& format = {}) {
  writer::Graph graph;
  graph.output(graph.add(pooling, graph.input(input, format), format));
  return graph;
}

std::vector<double> pooled(const Pooling& pooling, const Array& input,
                           const writer::Format& format = {}) {
  LiveNet net(poolingGraph(pooling, input.dims, format));
  EXPECT_EQ(net.run({&input, 1}), Result::kOk);
  return net.outputs().empty() ? std::vector<double>() : net.outputs()[0].values;
}

// What the layer answers, and prints.
std::pair<Result, std::string> outcomeOf(writer::Model model, const Dims& input) {
  testing::internal::CaptureStdout();
  const Result result = LiveNet(std::move(model)).run(std::array{Array(input)});
  return {result, testing::internal::GetCapturedStdout()};
}

void expectFailure(const writer::Graph& graph, Result result, const char* message) {
  EXPECT_THAT(outcomeOf(write(graph), graph.inputs()[0].outputs[0].dims),
              testing::Pair(result, testing::HasSubstr(message)));
}

TEST(PoolingShape, FollowsTheStyle) {
  const Pads ones = {1, 1, 1, 1};
  const struct {
    Pooling pooling;
    int input, output;
  } kCases[] = {
      {{.window = {2, 2, 2, 2}, .style = kRoundUp}, 5, 3},
      {{.window = {1, 1, 2, 2}, .style = kRoundUp}, 4, 3},  // no pads: the last window stays
      {{.window = {2, 2, 2, 2}, .style = kRoundUp, .pads = ones}, 3, 2},
      {{.window = {3, 3, 2, 2}, .style = kRoundUp, .pads = ones}, 5, 3},
      {{.window = {3, 3, 2, 2}, .padMode = PadMode::kSame}, 6, 3},
      {{.window = {3, 3, 2, 2}, .padMode = PadMode::kValid, .pads = ones}, 6, 2},
      {{.window = {2, 2, 2, 2}, .style = PoolStyle{4}, .ceilMode = true}, 5, 3},
      {{.window = {2, 2, 2, 2}, .style = PoolStyle{5}, .ceilMode = true}, 5, 2},
      {{.window = {2, 2, 0, 0}, .padMode = PadMode::kSame}, 5, 1},
      {{.global = true, .style = kRoundUp}, 7, 1},
  };
  for (const auto& [pooling, input, output] : kCases) {
    EXPECT_EQ(poolingGraph(pooling, {2, 3, input, input}).middle()[0].outputs[0].dims,
              (Dims{2, 3, output, output}));
  }
  EXPECT_EQ(shapeResult(Pooling{.window = {5, 1, 1, 1}}, {{1, 1, 4, 4}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Pooling{.padMode = PadMode{4}}, {{1, 1, 4, 4}}), Result::kBadArgument);
}

// Every fixed kernel and the general one, under each way of padding and counting.
std::vector<Pooling> allWindowsAndStyles() {
  std::vector<Pooling> all;
  for (const PoolType type : {kMax, kAverage}) {
    for (const PoolWindow& window : {PoolWindow{2, 2, 2, 2},
                                     {3, 3, 1, 1},
                                     {3, 3, 2, 2},
                                     {5, 5, 1, 1},
                                     {5, 4, 4, 4},
                                     {4, 4, 4, 4},
                                     {2, 19, 1, 3}}) {
      const Pads pads = {1, 1, 1, 1};
      all.push_back({.type = type, .window = window});
      all.push_back(
          {.type = type, .window = window, .style = kRoundAsAsked});  // leaves input unused
      all.push_back({.type = type, .window = window, .style = kRoundUp});
      // Rounding up always counts the pads.
      all.push_back(
          {.type = type, .window = window, .style = kRoundUp, .pads = pads, .excludePad = true});
      if (type == kMax || window != PoolWindow{3, 3, 1, 1}) {  // that one always divides by nine
        all.push_back({.type = type, .window = window, .padMode = PadMode::kSame});
        // Rounding down past pads above and on the left leaves the last rows or columns unused,
        // which the stored pads below and on the right, not the windows' reach, border.
        all.push_back({.type = type, .window = window, .pads = {1, 1, 0, 0}});
        all.push_back({.type = type,
                       .window = window,
                       .style = kRoundAsAsked,
                       .pads = {1, 0, 0, 1},
                       .ceilMode = true,
                       .excludePad = true});
        // Styles 3 and 4 are the same rule as 2.
        all.push_back({.type = type,
                       .window = window,
                       .style = PoolStyle{4},
                       .pads = pads,
                       .excludePad = true});
      }
      all.push_back({.type = type,
                     .window = window,
                     .style = kRoundAsAsked,
                     .pads = window.kernelH > 2 ? pads : Pads{1, 1, 0, 0},
                     .ceilMode = true});
      all.push_back({.type = type,  // counted below and on the left only
                     .window = window,
                     .style = kRoundAsAsked,
                     .pads = {0, 1, 1, 0},
                     .ceilMode = true});
    }
    all.push_back({.type = type, .global = true});
  }
  return all;
}

// The dense 3 x 3 average multiplies by 0.11111 outside its groups of four, 1e-5 short of a
// ninth (tested to the bit below): it is held to 1.1e-5 of the peak, every other window to the
// CPU's bound.
TEST(CpuPooling, FloatMatchesTheReference) {
  int index = 0;
  for (const Pooling& pooling : allWindowsAndStyles()) {
    SCOPED_TRACE(index++);
    const bool ninths = pooling.type == kAverage && pooling.window == PoolWindow{3, 3, 1, 1};
    expectMatchesReference(poolingGraph(pooling, {2, 3, 13, 37}),
                           {.backends = onCpu(),
                            .reshapeTo = {{1, 3, 9, 25}},
                            .toleranceFactor = ninths ? 11.0 : 1.0});
  }
}

TEST(CpuPooling, BytesAreTheRoundedReference) {
  Array input = randomArray({2, 3, 13, 69}, 1);
  for (double& value : input.values) value = std::round(127.5 + 127.5 * value);
  int index = 0;
  for (Pooling pooling : allWindowsAndStyles()) {
    SCOPED_TRACE(index++);
    pooling.padValue = 200;
    Array expected = evaluate(poolingGraph(pooling, input.dims), {&input, 1})[0];
    for (double& value : expected.values) value = std::floor(value + 0.5);
    EXPECT_EQ(pooled(pooling, input, kBytes), expected.values);
  }
}

TEST(CpuPooling, TheDenseThreeByThreeAverageDividesByNineWhateverCounts) {
  const Pooling same = {.type = kAverage, .window = {3, 3, 1, 1}, .padMode = PadMode::kSame};
  const Array row({1, 1, 1, 5}, 90.0);
  EXPECT_THAT(pooled(same, row), ElementsAre(180 * 0.111111F, 270 * 0.111111F, 270 * 0.111111F,
                                             270 * 0.111111F, 180 * 0.11111F));
  EXPECT_THAT(pooled(same, row, kBytes), ElementsAre(20, 30, 30, 30, 20));
  // Its border holds the pad value in every cell, counted or not.
  const Pooling excluding = {.type = kAverage,
                             .window = {3, 3, 1, 1},
                             .style = kRoundAsAsked,
                             .pads = {1, 1, 1, 1},
                             .padValue = 200,
                             .excludePad = true};
  EXPECT_THAT(pooled(excluding, row, kBytes), ElementsAre(176, 163, 163, 163, 176));
  // Each pad byte counts too: (2 x 90 + 7 x 10) / 9 and (3 x 90 + 6 x 10) / 9, rounded.
  Pooling padded = same;
  padded.padValue = 10;
  EXPECT_THAT(pooled(padded, row, kBytes), ElementsAre(28, 37, 37, 37, 28));
}

// From four by four on, a whole plane's average is its sum times the reciprocal of its size; a
// smaller one goes to the general kernel, which divides. Each sum below is one whose product with
// the float reciprocal differs from its quotient.
TEST(CpuPooling, AWholePlaneOfSevenBySevenIsScaledByTheReciprocal) {
  const struct {
    int h, w;
    double sum;
    float expected;
  } cases[] = {
      {7, 7, 5, 5 * (1.0F / 49)}, {4, 5, 9, 9 * (1.0F / 20)}, {5, 4, 9, 9 * (1.0F / 20)},
      {3, 4, 5, 5.0F / 12},       {4, 3, 5, 5.0F / 12},       {3, 5, 7, 7.0F / 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " x " << c.w);
    Array plane({1, 1, c.h, c.w}, 0.0);
    plane.values[0] = c.sum;
    EXPECT_THAT(pooled({.type = kAverage, .global = true}, plane), ElementsAre(c.expected));
  }
  // Eight values a step go into two accumulators of four lanes: 1e8 and -1e8 cancel before either
  // 1 is added, where one accumulator would lose the first 1.
  Array plane({1, 1, 4, 4}, 0.0);
  plane.values[0] = 1e8;
  plane.values[8] = -1e8;
  plane.values[4] = plane.values[12] = 1;
  EXPECT_THAT(pooled({.type = kAverage, .global = true}, plane), ElementsAre(2 * (1.0F / 16)));
}

// The fixed windows other than the dense 3 x 3 divide their sums, where a product with the
// reciprocal would differ.
TEST(CpuPooling, TheFixedAveragesDivide) {
  const struct {
    PoolWindow window;
    float sum;
    int cells;
  } cases[] = {{{3, 3, 2, 2}, 17, 9}, {{5, 4, 4, 4}, 9, 20}};
  for (const auto& c : cases) {
    Array plane({1, 1, c.window.kernelH, c.window.kernelW}, 0.0);
    plane.values[1] = c.sum;
    EXPECT_THAT(pooled({.type = kAverage, .window = c.window}, plane),
                ElementsAre(c.sum / static_cast<float>(c.cells)));
  }
}

TEST(CpuPooling, ANanWinsInAGroupOfFourAndLosesInTheRest) {
  Array input({1, 1, 2, 10}, 1.0);
  // The last window: a NaN first and last, so that it loses against a number either way round.
  input.at(0, 0, 0, 1) = input.at(0, 0, 0, 8) = input.at(0, 0, 1, 9) = NAN;
  EXPECT_THAT(pooled({.window = {2, 2, 2, 2}}, input), ElementsAre(testing::IsNan(), 1, 1, 1, 1));
}

writer::Graph graphWithMask(const Pooling& pooling, const Dims& input,
                            const writer::Format& format = {}) {
  writer::Graph graph;
  for (const auto& value :
       graph.addWithOutputs(pooling, {graph.input(input, format)}, {format, format})) {
    graph.output(value);
  }
  return graph;
}

TEST(CpuPooling, TheMaskHoldsThePositionOfEachFirstMaximum) {
  Array input({2, 1, 3, 4});
  input.values = {1, 7, 2, 2, 7, 3, 2, 9, 4, 5, 0, 0, /**/ 0, 0, 0, 0, 0, 1, 1, 0, 3, 0, 0, 8};
  LiveNet net(graphWithMask({.window = {2, 2, 2, 2}, .style = kRoundUp}, input.dims));
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  EXPECT_THAT(net.outputs()[0].values, ElementsAre(7, 9, 5, 0, 1, 1, 3, 8));
  EXPECT_THAT(net.outputs()[1].values, ElementsAre(1, 7, 9, 10, 5, 6, 8, 11));

  // No value beats the start of the scan, the lowest float: the mask keeps what it held.
  Array lowest(input.dims, -std::numeric_limits<float>::max());
  ASSERT_EQ(net.run({&lowest, 1}), Result::kOk);
  EXPECT_THAT(net.outputs()[0].values, Each(-std::numeric_limits<float>::max()));
  EXPECT_THAT(net.outputs()[1].values, Each(IsNan()));
}

// A negative pad moves the windows into the input: the fixed kernels, which start at its corner,
// leave such a layer to the general routine.
TEST(CpuPooling, ANegativePadStartsTheWindowsInside) {
  const struct {
    Pads pads;
    Dims input;
  } kCases[] = {{{0, -1, 0, 0}, {1, 1, 2, 5}}, {{-1, 0, 0, 0}, {1, 1, 5, 2}}};
  for (const auto& [pads, dims] : kCases) {
    SCOPED_TRACE(pads.left);
    LiveNet net(poolingGraph({.window = {2, 2, 2, 2}, .style = kRoundAsAsked, .pads = pads}, dims));
    Array input(dims);
    for (size_t i = 0; i < input.values.size(); ++i) input.values[i] = static_cast<double>(i);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    // Windows over columns (or rows) 1 and 2, then 3 and 4: their last values.
    EXPECT_THAT(net.outputs()[0].values, pads.left < 0 ? ElementsAre(7, 9) : ElementsAre(5, 9));
  }
}

TEST(CpuPooling, FailuresAreReported) {
  const Dims input = {1, 2, 5, 5};
  // The pad above leaves a column unused at 5 x 5, a row at 6 x 4.
  const Pooling unusedInput = {
      .window = {2, 2, 2, 2}, .style = kRoundAsAsked, .pads = {1, 0, 0, 0}};
  for (const Dims& unused : {input, Dims{1, 2, 6, 4}}) {
    expectFailure(poolingGraph(unusedInput, unused), Result::kBadArgument,
                  "mf_QenN_MakeBorder3D_Neon_FL");
    expectFailure(poolingGraph(unusedInput, unused, kBytes), Result::kBadArgument, "");
  }
  expectFailure(poolingGraph({.type = PoolType{2}}, input), Result::kBadArgument,
                "The type of pooling");
  expectFailure(poolingGraph({.type = PoolType{2}}, input, kBytes), Result::kBadArgument,
                "[ERROR] The type of pooling is wrong.");
  // Not 5 x 5, which has a kernel of its own.
  expectFailure(
      poolingGraph({.type = kMax, .global = true, .pads = {1, 0, 0, 0}}, {1, 2, 6, 6}, kBytes),
      Result::kBadArgument, "Global Pooling Max Error");
  expectFailure(
      poolingGraph({.type = kAverage, .global = true, .pads = {1, 0, 0, 0}}, input, kBytes),
      Result::kBadArgument, "Global Pooling Ave Error");
  // A 13 x 13 maximum always takes the general kernel, which clips its windows: pads are no error.
  const Pooling wide = {.window = {13, 13, 1, 1}, .padMode = PadMode::kSame};
  EXPECT_EQ(outcomeOf(write(poolingGraph(wide, {1, 2, 13, 13}, kBytes)), {1, 2, 13, 13}).first,
            Result::kOk);
  expectFailure(graphWithMask({.type = kAverage}, input), Result::kUnsupported, "unpooling");
  expectFailure(graphWithMask({}, input, kBytes), Result::kUnsupported, "Unsupported");
  expectFailure(poolingGraph({}, input, {.dataType = QenN_DataType::kUint16}), Result::kUnsupported,
                "Unsupported");
}

TEST(CpuPooling, OnlyOldImagesTakeTheirBorderFromTheHeap) {
  const Dims input = {1, 2, 5, 5};
  const writer::Graph graph =
      poolingGraph({.window = {3, 3, 1, 1}, .padMode = PadMode::kSame}, input);
  for (const auto& [build, result] : {std::pair(282U, Result::kOk), {283U, Result::kNoMemory}}) {
    writer::Model model = write(graph, {.build = build});
    auto& net = *reinterpret_cast<QenN_Net*>(model.image.data());
    --net[net[net.items(net.layers.middle)[0]].env.as<QenN_PoolingCpuEnv>()].ws_size;
    const auto [answer, printed] = outcomeOf(std::move(model), input);
    EXPECT_EQ(answer, result);
    EXPECT_EQ(printed.find("Fast Malloc Error!") != std::string::npos, result != Result::kOk);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
