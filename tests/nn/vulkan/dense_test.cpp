#include "netwriter/ops/dense.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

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

// A constant operand, and the two-input vector form, have no form on Vulkan.
TEST_P(VulkanDense, MatMulRefusesConstantsAndVectors) {
  const MatMul constant{
      .order = Order::kParamRight, .constant = randomValues(20, 6), .constantDims = {1, 1, 4, 5}};
  EXPECT_EQ(resultOf(graphOf(constant, {{2, 1, 3, 4}}), GetParam()), Result::kUnsupported);
  EXPECT_EQ(resultOf(graphOf(MatMul{}, {{2, 5, 3, 1}, {2, 3, 4, 1}}), GetParam()),
            Result::kUnsupported);
}

}  // namespace
}  // namespace zephyl::nn::test
