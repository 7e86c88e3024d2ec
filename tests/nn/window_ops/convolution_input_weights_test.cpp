// Convolution whose weights are a second input, on OpenCL: the same results as with weights of its
// own, and nothing written back into that input.
#include <gtest/gtest.h>

#include "netwriter/ops/convolution.h"
#include "nn/ops/convolution/convolution_input_weights_opencl.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;

constexpr Dims kInput{2, 6, 7, 9};

writer::Graph withInputWeights(const Convolution& conv, const Dims& input = kInput) {
  writer::Graph graph;
  const writer::Value image = graph.input(input);
  const writer::Value weights =
      graph.input({conv.outputs, input.c / conv.groups, conv.kernel.h, conv.kernel.w});
  graph.output(graph.add(conv, {image, weights}));
  return graph;
}

TEST(ConvolutionInputWeights, MatchesTheReferenceForEachKernel) {
  const std::vector<Convolution> cases = {
      {.outputs = 5, .kernel = {1, 1}},
      {.outputs = 7,
       .kernel = {3, 3},
       .padMode = PadMode::kSame,
       .activation = Activation::kRelu,
       .bias = randomValues(7, 3)},
      {.outputs = 5,
       .kernel = {3, 3},
       .activation = Activation::kPrelu,
       .slopes = randomValues(5, 4)},
      {.outputs = 4,
       .kernel = {3, 3},
       .groups = 2,
       .pads = {1, 2, 1, 0},
       .activation = Activation::kRelu6},
      {.outputs = 6, .kernel = {3, 3}, .groups = 6, .pads = {1, 1, 1, 1}},
      // Taps in a column: rows and columns of the weights input are not interchangeable.
      {.outputs = 3, .kernel = {3, 1}},
  };
  for (const Convolution& conv : cases) {
    SCOPED_TRACE(testing::Message()
                 << conv.kernel.h << "x" << conv.kernel.w << " groups " << conv.groups);
    expectMatchesReference(withInputWeights(conv), {.backends = onOpenCl()});
  }
}

TEST(ConvolutionInputWeights, RunsTwiceAlikeAndRefusesWeightsOfOtherDims) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL";
  const Convolution conv{.outputs = 5, .kernel = {3, 3}, .padMode = PadMode::kSame};
  const writer::Graph graph = withInputWeights(conv);
  const std::vector<Array> inputs = randomInputs(graph);
  LiveNet net(graph, onOpenCl().front());
  EXPECT_EQ(net.middleEnvClass(), QenN_ConvInputWeightOclEnv::kClassId);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  const Array first = net.outputs().front();
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs().front(), first, 0.0);

  writer::Graph reshaped;
  const writer::Value image = reshaped.input(kInput);
  const writer::Value weights = reshaped.input({5, 6, 1, 9});
  reshaped.output(reshaped.add(conv, {image, weights}));
  EXPECT_EQ(resultOf(reshaped, onOpenCl().front()), Result::kBadArgument);
}

// The weight record is a stored word list from which init makes the object that the reorder
// program writes and the convolution reads: one that holds fewer weights, or narrower ones, than
// the present shape needs is refused rather than written past.
TEST(ConvolutionInputWeights, AWeightRecordThatCannotHoldTheWeightsIsRefused) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL";
  const Backend backend = onOpenCl().front();
  const HeldRuntime runtime(backend);
  const Convolution conv{.outputs = 5, .kernel = {3, 3}, .padMode = PadMode::kSame};
  const writer::Graph graph = withInputWeights(conv);
  const std::vector<Array> inputs = randomInputs(graph);
  const writer::Model written = write(graph, backend.target);
  using Edit = void (*)(QenN_Tensor&);
  const std::pair<const char*, Edit> kDamages[] = {
      {"as written", [](QenN_Tensor&) {}},
      {"one output", [](QenN_Tensor& weights) { weights.dims.n = 1; }},
      {"one input channel", [](QenN_Tensor& weights) { weights.dims.c = 1; }},
      {"one column", [](QenN_Tensor& weights) { weights.dims.w = 1; }},
      {"half", [](QenN_Tensor& weights) { weights.dataType = QenN_DataType::kFloat16; }},
  };
  for (const auto& [name, damage] : kDamages) {
    SCOPED_TRACE(name);
    writer::Model model = written;
    damage(storedEnv<QenN_ConvInputWeightOclEnv>(model).weight_tensor);
    const Result expected = damage == kDamages[0].second ? Result::kOk : Result::kBadArgument;
    EXPECT_EQ(LiveNet(std::move(model)).run(inputs), expected);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
