#include "netwriter/ops/dense.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "nn/gpu/vulkan/runtime.h"
#include "nn/ops/dense/inner_product_vulkan.h"
#include "nn/ops/dense/matmul_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

using writer::InnerProduct;
using writer::MatMul;
using Order = QenN_MatMulLayer::Order;

class VulkanDense : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanDense, onVulkan());

InnerProduct productOf(std::array<int, 3> outputs, const Dims& input, Activation activation,
                       bool bias) {
  const int count = outputs[0] * outputs[1] * outputs[2];
  const int length = input.c * input.h * input.w;
  InnerProduct product{.outputs = outputs, .activation = activation};
  product.weights = randomValues(static_cast<size_t>(count) * length, 1,
                                 2.0F / std::sqrt(static_cast<float>(length)));
  if (bias) product.bias = randomValues(count, 2);
  product.slopes = randomValues(outputs[0], 3);
  return product;
}

// Batches of two, channels that fill no whole texel on either side, outputs laid out over H and
// W, every activation, and prelu with and without a bias before its slopes.
TEST_P(VulkanDense, InnerProductMatchesTheReference) {
  const struct {
    std::array<int, 3> outputs;
    Dims input;
    Activation activation;
    bool bias;
  } kCases[] = {
      {{7, 1, 1}, {2, 5, 3, 4}, Activation::kPrelu, true},
      {{6, 2, 3}, {2, 6, 2, 3}, Activation::kPrelu, false},
      {{5, 1, 3}, {1, 3, 4, 5}, Activation::kRelu, true},
      {{6, 1, 1}, {2, 13, 1, 1}, Activation::kRelu6, true},
      {{9, 1, 1}, {2, 8, 3, 3}, Activation::kNone, false},
  };
  for (const auto& [outputs, input, activation, bias] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << outputs[0] << " x " << outputs[1] << " x " << outputs[2] << " from " << input.c
                 << " channels, activation " << static_cast<int>(activation));
    expectMatchesReference(graphOf(productOf(outputs, input, activation, bias), {input}),
                           {.backends = {GetParam()}});
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// Each row of W values a vector of its own: outputs that fill no whole texel, prelu with a bias
// and relu6 without, over channels of 5 and 6.
TEST_P(VulkanDense, InnerProductAlongTheWidthMatchesTheReference) {
  for (const auto& [input, activation, bias] :
       {std::tuple{Dims{2, 5, 3, 7}, Activation::kPrelu, true},
        std::tuple{Dims{2, 6, 4, 9}, Activation::kRelu6, false}}) {
    SCOPED_TRACE(::testing::Message() << input.c << " channels of width " << input.w);
    const int outputs = 6;
    InnerProduct product = productOf({1, 1, 1}, {1, 1, 1, input.w}, activation, false);
    product.axisInputWidth = input.w;
    product.axisOutputs = outputs;
    product.weights = randomValues(static_cast<size_t>(outputs) * input.w, 4, 0.6F);
    if (bias) product.bias = randomValues(outputs, 2);
    product.slopes = randomValues(input.c, 3);
    expectMatchesReference(graphOf(product, {input}), {.backends = {GetParam()}});
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// Init packs the weights for the input's plane, and sends the width form's slopes for its
// channels then. Another split of the plane, or more channels for those slopes (both within the
// planned texels), is refused; a new batch, fewer channels or rows for the width form still match.
TEST_P(VulkanDense, InnerProductReshapesKeepThePlaneOfInit) {
  const InnerProduct plane = productOf({3, 1, 1}, {2, 4, 2, 2}, Activation::kPrelu, true);
  InnerProduct rows = productOf({1, 1, 1}, {1, 1, 1, 7}, Activation::kPrelu, false);
  rows.axisInputWidth = 7;
  rows.axisOutputs = 6;
  rows.weights = randomValues(42, 4, 0.6F);
  rows.slopes = randomValues(5, 3);
  const writer::Graph planeGraph = graphOf(plane, {{2, 4, 2, 2}});
  const writer::Graph rowsGraph = graphOf(rows, {{1, 5, 3, 7}});
  const struct {
    const writer::Graph* graph;
    Dims reshaped;
    bool refused;
  } kCases[] = {
      {&planeGraph, {1, 8, 1, 2}, true},  {&planeGraph, {1, 8, 2, 1}, true},
      {&planeGraph, {1, 4, 2, 2}, false}, {&rowsGraph, {1, 8, 3, 7}, true},
      {&rowsGraph, {1, 6, 3, 7}, true},   {&rowsGraph, {1, 3, 2, 7}, false},
  };
  for (const auto& [graph, reshaped, refused] : kCases) {
    SCOPED_TRACE(::testing::Message() << "to " << reshaped.c << " x " << reshaped.h << " x "
                                      << reshaped.w << (refused ? ", refused" : ""));
    if (!refused) {
      expectMatchesReference(*graph, {.backends = {GetParam()}, .reshapeTo = {reshaped}});
      continue;
    }
    LiveNet net(*graph, GetParam());
    ASSERT_EQ(net.run(randomInputs(*graph)), Result::kOk);
    const std::vector<Array> inputs = {randomArray(reshaped, 7)};
    EXPECT_EQ(net.run(inputs), Result::kBadArgument);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// Two inputs and one used twice, channels of 5 and 6, N = 2, each activation.
TEST_P(VulkanDense, MatMulMatchesTheReference) {
  const struct {
    std::vector<Dims> inputs;
    Activation activation;
  } kCases[] = {
      {{{2, 5, 7, 4}, {2, 5, 4, 3}}, Activation::kPrelu},
      {{{2, 6, 3, 9}, {2, 6, 9, 5}}, Activation::kRelu},
      {{{2, 6, 4, 4}}, Activation::kRelu6},
      {{{1, 3, 1, 6}, {1, 3, 6, 2}}, Activation::kNone},
  };
  for (const auto& [inputs, activation] : kCases) {
    SCOPED_TRACE(::testing::Message() << inputs.size() << " inputs of " << inputs[0].c
                                      << " channels, activation " << static_cast<int>(activation));
    const MatMul product{.activation = activation, .slopes = randomValues(inputs[0].c, 5)};
    expectMatchesReference(graphOf(product, inputs), {.backends = {GetParam()}});
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// The slopes cross to the device at init, for the output's channels then, and the shape rule
// pairs the operands by rows and columns only: a reshape to more channels (within the planned
// texel slices), or to a second operand with fewer channels, is refused; one to fewer channels on
// both sides still matches.
TEST_P(VulkanDense, MatMulReshapesAreCheckedAgain) {
  const MatMul product{.activation = Activation::kPrelu, .slopes = randomValues(8, 5)};
  const writer::Graph graph = graphOf(product, {{1, 5, 3, 5}, {1, 5, 5, 2}});
  const struct {
    std::vector<Dims> inputs;
    const char* what;
  } kRefused[] = {
      {{{1, 8, 3, 5}, {1, 8, 5, 2}}, "more channels than the slopes were sent for"},
      {{{1, 6, 3, 5}, {1, 6, 5, 2}}, "one channel more than the slopes were sent for"},
      {{{1, 5, 3, 5}, {1, 2, 5, 2}}, "a right operand with fewer channels"},
  };
  for (const auto& [inputs, what] : kRefused) {
    SCOPED_TRACE(what);
    LiveNet net(graph, GetParam());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    std::vector<Array> reshaped;
    for (const Dims& dims : inputs) reshaped.push_back(randomArray(dims, 7 + reshaped.size()));
    EXPECT_EQ(net.run(reshaped), Result::kBadArgument);
  }
  expectMatchesReference(graph,
                         {.backends = {GetParam()}, .reshapeTo = {{1, 3, 3, 5}, {1, 3, 5, 2}}});
  EXPECT_EQ(vulkanValidationLog(), "");
}

// A stored local size is kept while all its words are set; one zero word has init compute all
// three again: for the output's extent (inner product) or from 32 x 32 x ceil(C / 8) (matmul).
TEST_P(VulkanDense, StoredLocalSizesAreKeptUnlessAWordIsZero) {
  using Local = std::array<uint32_t, 3>;
  const Backend& backend = GetParam();
  const auto modelOf = [&](const writer::Graph& graph) {
    if (backend.select != nullptr) backend.select();
    return write(graph, backend.target);
  };
  const auto pipelineLocal = [](const VulkanPipeline* pipeline) {
    return Local{pipeline->local.x, pipeline->local.y, pipeline->local.z};
  };

  const writer::Graph product =
      graphOf(productOf({7, 1, 1}, {2, 5, 3, 4}, Activation::kRelu, true), {{2, 5, 3, 4}});
  // The device's limits are known once a net holds the runtime.
  const auto chosenFor = [](VulkanSize extent) {
    const VulkanSize chosen = VulkanChooseLocalSize(extent, vulkanLimits());
    return Local{chosen.x, chosen.y, chosen.z};
  };
  for (const Local stored : {Local{4, 0, 2}, Local{1, 1, 2}}) {
    writer::Model model = modelOf(product);
    storedEnv<QenN_InnerProductVkEnv>(model).local = stored;
    LiveNet net(model);
    ASSERT_EQ(net.run(randomInputs(product)), Result::kOk);
    // The output's texels: 1 x 1 x ceil(7 / 4) N.
    const Local expected = stored[1] == 0 ? chosenFor({1, 1, 4}) : stored;
    const auto& env = net.middleEnv<QenN_InnerProductVkEnv>();
    EXPECT_EQ(env.local, expected);
    EXPECT_EQ(pipelineLocal(env.ip_pipeline.get()), expected);
    expectModelMatches(model, product, backend.tolerance);
  }

  const writer::Graph matmul = graphOf(MatMul{}, {{2, 20, 7, 4}, {2, 20, 4, 3}});
  for (const Local stored : {Local{0, 8, 8}, Local{2, 4, 0}, Local{2, 4, 1}}) {
    writer::Model model = modelOf(matmul);
    storedEnv<QenN_MatMulVkEnv>(model).local = stored;
    LiveNet net(model);
    ASSERT_EQ(net.run(randomInputs(matmul)), Result::kOk);
    const VulkanSize limited = VulkanLimitLocalSize({32, 32, 3}, vulkanLimits());
    const Local expected =
        std::ranges::count(stored, 0U) != 0 ? Local{limited.x, limited.y, limited.z} : stored;
    const auto& env = net.middleEnv<QenN_MatMulVkEnv>();
    EXPECT_EQ(env.local, expected);
    EXPECT_EQ(pipelineLocal(env.matmul_pipeline.get()), expected);
    expectModelMatches(model, matmul, backend.tolerance);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// A constant operand, and the two-input vector form, have no form on Vulkan.
TEST_P(VulkanDense, MatMulRefusesConstantsAndVectors) {
  const MatMul constant{
      .order = Order::kParamRight, .constant = randomValues(20, 6), .constantDims = {1, 1, 4, 5}};
  EXPECT_EQ(resultOf(graphOf(constant, {{2, 1, 3, 4}}), GetParam()), Result::kUnsupported);
  EXPECT_EQ(resultOf(graphOf(MatMul{}, {{2, 5, 3, 1}, {2, 3, 4, 1}}), GetParam()),
            Result::kUnsupported);
}

}  // namespace
// The packing assumes the plain element order: an input in any other layout is refused, with a
// line on standard output, and nothing is written.
TEST(VulkanInnerProductWeights, AnInputInAnotherLayoutIsRefused) {
  QenN_Tensor input;
  input.dims = {1, 2, 1, 1};
  input.layout = Layout::kNhwc;
  const std::vector<float> weights(8, 1.0F);
  std::vector<float> packed(8, -1.0F);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QenN_InnerProductVk_PackWeights(packed.data(), weights.data(), 4, input,
                                            QenN_DataType::kFloat32),
            Result::kUnsupported);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unsupported data layout in InnerProduct Op!\n");
  EXPECT_EQ(packed, std::vector<float>(8, -1.0F));
}

}  // namespace zephyl::nn::test
