// The equality selection, the channel-maximum mask, max_select_norm and the math function.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "netwriter/ops/arithmetic.h"
#include "nn/ops/elementwise/arithmetic.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ChannelMaxMask;
using writer::EqualSelect;
using writer::Math;
using writer::MaxSelectNorm;

constexpr Dims kDims{2, 5, 3, 7};

// Small whole numbers, so that equal values and ties are common.
Array wholeNumbers(const Dims& dims, uint32_t seed) {
  Array array = randomArray(dims, seed);
  for (double& value : array.values) value = std::round(value * 1.5);
  return array;
}

TEST(EqualSelect, KeepsWhereBothAgree) {
  const writer::Graph graph = graphOf(EqualSelect{}, {kDims, kDims});
  expectMatchesReference(
      graph, {.inputs = {wholeNumbers(kDims, 1), wholeNumbers(kDims, 2)}, .toleranceFactor = 0});

  // NaN equals nothing, itself included.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Dims three{1, 1, 1, 3};
  Array a(three);
  Array b(three);
  a.values = {1, 2, nan};
  b.values = {1, 3, nan};
  LiveNet net(graphOf(EqualSelect{}, {three, three}));
  ASSERT_EQ(net.run(std::vector{a, b}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, (std::vector<double>{1, 0, 0}));
  // Zeros of either sign are equal, and the first input's is kept.
  a.values = {0.0, -0.0, 1};
  b.values = {-0.0, 0.0, 1};
  ASSERT_EQ(net.run(std::vector{a, b}), Result::kOk);
  EXPECT_FALSE(std::signbit(net.outputs()[0].values[0]));
  EXPECT_TRUE(std::signbit(net.outputs()[0].values[1]));
}

TEST(EqualSelect, RefusesASecondInputOfAnotherSize) {
  for (const Backend& backend : oneOfEachDevice()) {
    EXPECT_EQ(resultOf(graphOf(EqualSelect{}, {kDims, {2, 5, 3, 6}}), backend),
              Result::kBadArgument)
        << backend.name;
  }
}

TEST(ChannelMaxMask, MarksEveryLargestChannel) {
  const writer::Graph graph = graphOf(ChannelMaxMask{}, {kDims});
  const Array input = wholeNumbers(kDims, 3);
  expectMatchesReference(graph, {.backends = onCpu(), .inputs = {input}, .toleranceFactor = 0});
  // Below zero everywhere, a maximum is still found.
  Array negative = input;
  for (double& value : negative.values) value -= 10;
  expectMatchesReference(graph, {.backends = onCpu(), .inputs = {negative}, .toleranceFactor = 0});

  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  Array shifted = input;
  for (double& value : shifted.values) value += 2;
  LiveNet net(graph, bytes);
  ASSERT_EQ(net.run(std::vector{shifted}), Result::kOk);
  Array expected = evaluate(graph, std::vector{input})[0];
  for (double& value : expected.values) value *= 255;
  expectClose(net.outputs()[0], expected, 0);
}

// Nothing defines what the math codes compute, so the device has no program for them.
// Sixteenths from 1/16 to 1 with an epsilon of 1/8: ratios are exact in half precision, so none
// crosses the threshold by rounding. The planes of 21 have a tail of one after whole quads.
TEST(MaxSelectNorm, NormalisesWhatPassesTheThreshold) {
  uint32_t state = 7;
  const Array sixteenths = generate(kDims, [&](const Dims&) {
    state = state * 1103515245U + 12345U;
    return static_cast<double>(1 + (state >> 8) % 16) / 16.0;
  });
  for (const MaxSelectNorm& op : {MaxSelectNorm{0.125F, 0.5F}, MaxSelectNorm{0.0F, 0.0F}}) {
    expectMatchesReference(graphOf(op, {kDims}), {.inputs = {sixteenths}});
  }
  // 2 and 1 on one pixel: 1 and 0.5, of which 0.5 is not above the threshold; then 1 and 0.
  LiveNet net(graphOf(MaxSelectNorm{0.0F, 0.5F}, {{1, 2, 1, 1}}));
  Array pixel({1, 2, 1, 1});
  pixel.values = {2.0, 1.0};
  ASSERT_EQ(net.run(std::vector{pixel}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, (std::vector{1.0, 0.0}));
}

// The layer gives its output the input's N, C, H and W and keeps the depth it stores: a volume
// would take more slices through the OpenCL kernels than the output and their intermediate hold.
TEST(MaxSelectNorm, OpenClRefusesAnOutputOfAnotherDepth) {
  const writer::Graph graph = graphOf(MaxSelectNorm{0.125F, 0.5F}, {{1, 3, 2, 5, 2}});
  ASSERT_EQ(graph.middle()[0].outputs[0].dims.d, 1);
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graph, backend), Result::kBadArgument) << backend.name;
  }
}

// Shapes only: these layers' outputs take stored words, some of them divided.
TEST(ShapeOnlyArithmetic, GiveTheirSizes) {
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  const struct {
    uint32_t extraChannel;
    int32_t channelsTimes;
    Dims third;
    int32_t channels;
  } cases[] = {
      {0, 64, {2, 16, 4, 6}, 4},
      {1, 64, {2, 15, 4, 6}, 4},
      {0, 64, {2, 0, 4, 6}, 0},  // no divisor
      // A damaged image: the lowest int32 over -1 wraps, as AArch64 has it, where x86 would trap.
      {0, kLowest, {2, -1, 4, 6}, kLowest},
      {1, kLowest, {2, -2, 4, 6}, kLowest},
  };
  for (const auto& [extraChannel, channelsTimes, third, channels] : cases) {
    const Described<QenN_Ternary54Layer> ternary(BareLayer<QenN_Ternary54Layer>{[&](auto& layer) {
                                                   layer.extraChannel = extraChannel;
                                                   layer.channelsTimes = channelsTimes;
                                                   layer.batch = 3;
                                                 }},
                                                 {kDims, kDims, third});
    const Dims& out = ternary.output();
    EXPECT_EQ((std::array{out.n, out.c, out.h, out.w}), (std::array{3, channels, 4, 6}))
        << channelsTimes << " over " << third.c;
  }

  const Described<QenN_Binary103Layer> sized(BareLayer<QenN_Binary103Layer>{[](auto& layer) {
                                               layer.height = 9;
                                               layer.width = 11;
                                             }},
                                             {{2, 5, 3, 7}, {4, 1, 1, 1}});
  EXPECT_EQ((std::array{sized.output().n, sized.output().c, sized.output().h, sized.output().w}),
            (std::array{4, 5, 9, 11}));
  const Described<QenN_BinaryParamC113Layer> channelled(
      BareLayer<QenN_BinaryParamC113Layer>{[](auto& layer) { layer.channels = 8; }},
      {{2, 5, 3, 7}, {4, 1, 1, 1}});
  EXPECT_EQ((std::array{channelled.output().n, channelled.output().c, channelled.output().h,
                        channelled.output().w}),
            (std::array{2, 8, 3, 7}));
}

TEST(Math, HasNoProgram) {
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(Math{6, 2.0F}, {kDims}), backend), Result::kUnavailable);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
