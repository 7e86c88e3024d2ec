// The Winograd convolution on OpenCL against the reference, and the shapes that it refuses.
#include <gtest/gtest.h>

#include "netwriter/ops/convolution.h"
#include "nn/ops/convolution/convolution_winograd_opencl.h"
#include "nn/support/net_tester.h"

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

}  // namespace
}  // namespace zephyl::nn::test
