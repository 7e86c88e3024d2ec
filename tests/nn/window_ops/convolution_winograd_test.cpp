// The Winograd convolution on OpenCL against the reference, and the shapes that it refuses.
#include <gtest/gtest.h>

#include "netwriter/ops/convolution.h"
#include "nn/ops/convolution/convolution_winograd_opencl.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;

Convolution winograd(int outputs, int inputs, Activation activation) {
  return {.outputs = outputs,
          .kernel = {3, 3},
          .activation = activation,
          .weights = randomValues(static_cast<size_t>(outputs) * inputs * 9, 5),
          .bias = randomValues(outputs, 6),
          .slopes = randomValues(outputs, 7),
          .openClWinograd = true};
}

TEST(ConvolutionWinograd, MatchesTheReferenceWhetherTheOutputFillsWholeTilesOrNot) {
  writer::Graph graph;
  const writer::Value square = graph.input({2, 5, 30, 30});
  const writer::Value odd = graph.input({1, 6, 13, 11});
  for (const Activation activation : kActivations) {
    Convolution same = winograd(7, 5, activation);
    same.padMode = PadMode::kSame;
    graph.output(graph.add(same, square));
  }
  graph.output(graph.add(winograd(9, 6, Activation::kNone), odd));
  // Whole tiles without pads: the input is read where it lies.
  graph.output(graph.add(winograd(5, 4, Activation::kPrelu), graph.input({2, 4, 10, 14})));
  Convolution padded = winograd(4, 6, Activation::kRelu);
  padded.pads = {2, 0, 1, 1};
  graph.output(graph.add(padded, odd));
  expectMatchesReference(graph, {.backends = onOpenCl()});
}

TEST(ConvolutionWinograd, InitRefusesOtherWindows) {
  for (const Backend& backend : onOpenCl()) {
    LiveNet net(graphOf(winograd(4, 3, Activation::kNone), {{1, 3, 9, 9}}), backend);
    EXPECT_EQ(net.middleEnvClass(), QenN_ConvWinogradOclEnv::kClassId);
  }
  Convolution strided = winograd(4, 3, Activation::kNone);
  strided.stride = {2, 2};
  Convolution wide = winograd(4, 3, Activation::kNone);
  wide.stride = {1, 2};
  Convolution grouped = winograd(4, 4, Activation::kNone);
  grouped.groups = 2;
  grouped.weights.resize(4 * 2 * 9);
  Convolution dilated = winograd(4, 3, Activation::kNone);
  dilated.dilation = {2, 2};
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(strided, {{1, 3, 9, 9}}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(wide, {{1, 3, 9, 9}}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(grouped, {{1, 4, 9, 9}}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(dilated, {{1, 3, 9, 9}}), backend), Result::kBadArgument);
  }
}

// Each word of the window alone: a layer that is 3x3 of stride 1 along one axis only is refused.
TEST(ConvolutionWinograd, RefusesAWindowThatDepartsAlongOneAxis) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const struct {
    writer::Extent kernel, stride, dilation;
  } kWindows[] = {
      {{3, 1}, {1, 1}, {1, 1}}, {{1, 3}, {1, 1}, {1, 1}}, {{3, 3}, {2, 1}, {1, 1}},
      {{3, 3}, {1, 2}, {1, 1}}, {{3, 3}, {1, 1}, {2, 1}}, {{3, 3}, {1, 1}, {1, 2}},
  };
  for (const auto& [kernel, stride, dilation] : kWindows) {
    SCOPED_TRACE(testing::Message()
                 << "kernel " << kernel.h << "x" << kernel.w << ", stride " << stride.h << "x"
                 << stride.w << ", dilation " << dilation.h << "x" << dilation.w);
    Convolution conv = winograd(4, 3, Activation::kNone);
    conv.kernel = kernel;
    conv.stride = stride;
    conv.dilation = dilation;
    conv.weights.resize(static_cast<size_t>(4 * 3 * kernel.h * kernel.w));
    EXPECT_EQ(resultOf(graphOf(conv, {{1, 3, 11, 11}}), onOpenCl().front()), Result::kBadArgument);
  }
}

// The border takes the layer's pad type and value, also below and right of the data, where the
// padding for whole tiles joins it.
TEST(ConvolutionWinograd, BordersByThePadTypeAndValue) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 11, 13});
  for (const QenN_PadType type : {QenN_PadType::kConstant, QenN_PadType::kReflect}) {
    Convolution conv = winograd(6, 5, Activation::kNone);
    conv.pads = {1, 2, 2, 1};
    conv.padType = type;
    conv.padValue = 0.75F;
    graph.output(graph.add(conv, input));
  }
  expectMatchesReference(graph, {.backends = onOpenCl()});
}

// The intermediate is padded up to whole 4x4 output tiles and aligned to quads; the transformed
// input and the products hold a row for each tile. Init runs the weight transform once and keeps
// no kernel for it.
TEST(ConvolutionWinograd, SizesItsIntermediatesByWholeTiles) {
  const struct {
    Dims input;
    PadMode padMode;
    int paddedW, paddedH;  // 0: no pre-padding
    int tiles;
  } kCases[] = {
      // Output 30 x 30: 1 + 30 + 1 + (32 - 30) each way, aligned to 36; 8 x 8 tiles.
      {{1, 5, 30, 30}, PadMode::kSame, 34, 34, 64},
      // Output 11 x 9 without pads: 13 + 1 rows and 11 + 3 columns; 3 x 3 tiles.
      {{2, 6, 13, 11}, PadMode::kExplicit, 14, 14, 9},
      // Output 8 x 12: whole tiles, read where it lies; 2 x 3 tiles.
      {{1, 4, 10, 14}, PadMode::kExplicit, 0, 0, 6},
  };
  for (const Backend& backend : onOpenCl()) {
    for (const auto& [dims, padMode, paddedW, paddedH, tiles] : kCases) {
      SCOPED_TRACE(testing::Message() << backend.name << ", " << dims.h << " x " << dims.w);
      Convolution conv = winograd(7, dims.c, Activation::kNone);
      conv.padMode = padMode;
      LiveNet net(graphOf(conv, {dims}), backend);
      ASSERT_EQ(net.run(randomInputs(graphOf(conv, {dims}))), Result::kOk);
      const auto& env = net.middleEnv<QenN_ConvWinogradOclEnv>();
      EXPECT_FALSE(env.step_kernel[0].exists());
      EXPECT_EQ(env.pre_pad.enabled != 0, paddedW != 0);
      if (paddedW != 0) {
        EXPECT_EQ(env.pre_pad.tensor.dims.w, paddedW);
        EXPECT_EQ(env.pre_pad.tensor.dims.h, paddedH);
        EXPECT_EQ(env.pre_pad.tensor.alignment[0], alignUp(paddedW, 4));
        EXPECT_EQ(env.pre_pad.tensor.alignment[1], alignUp(paddedH, 4));
      }
      EXPECT_EQ(env.tile_tensor.dims, (Dims{dims.n, 36, tiles, dims.c}));
      EXPECT_EQ(env.product_tensor.dims, (Dims{dims.n, 36, tiles, 7}));
    }
  }
}

// Weights, bias or slopes shorter than the steps read at the present shape are refused, and
// prelu without slopes does not take the bias for them.
TEST(ConvolutionWinograd, RefusesParamsThatDoNotHoldWhatTheStepsRead) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const Backend backend = onOpenCl().front();
  const HeldRuntime runtime(backend);
  const Dims input = {1, 5, 9, 10};
  const writer::Graph graph = graphOf(winograd(6, 5, Activation::kPrelu), {input});
  const std::vector<Array> inputs = randomInputs(graph);
  const writer::Model written = write(graph, backend.target);
  for (const int shortened : {-1, 0, 1, 2}) {
    SCOPED_TRACE(shortened);
    writer::Model model = written;
    if (shortened >= 0) --storedOp<QenN_Layer>(model).params[shortened].dims.n;
    EXPECT_EQ(LiveNet(std::move(model)).run(inputs),
              shortened < 0 ? Result::kOk : Result::kBadArgument);
  }
  writer::Model noSlopes =
      write(graphOf(winograd(6, 5, Activation::kNone), {input}), backend.target);
  ASSERT_EQ(storedOp<QenN_Layer>(noSlopes).params.size(), 2U);
  storedEnv<QenN_ConvWinogradOclEnv>(noSlopes).activation.code = Activation::kPrelu;
  EXPECT_EQ(LiveNet(std::move(noSlopes)).run(inputs), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
