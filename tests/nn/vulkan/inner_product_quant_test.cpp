#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/dense.h"
#include "netwriter/vulkan_quant_packing.h"
#include "nn/ops/dense/inner_product_quant_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Format;
using writer::InnerProduct;
using writer::QuantizedFilters;

constexpr int32_t kOutputZero = 90;
constexpr float kOutputScale = 0.1F;
constexpr int32_t kWeightZero = 125;
const Format kInput = codes(0.05F, 128);
const Format kOutput = codes(kOutputScale, kOutputZero);

InnerProduct withFilters(InnerProduct product, int length, bool bias) {
  const int outputs = product.axisInputWidth != 0
                          ? product.axisOutputs
                          : product.outputs[0] * product.outputs[1] * product.outputs[2];
  QuantizedFilters& filters = product.quantized.emplace();
  const Array weights = randomCodes({outputs, length, 1, 1}, 6);
  filters.weights.assign(weights.values.begin(), weights.values.end());
  if (bias) {
    for (int k = 0; k < outputs; ++k) filters.bias.push_back((k * 7919 % 6001) - 3000);
  }
  filters.weightZeroPoints = {kWeightZero};
  filters.multipliers = {1'500'000'000};
  // Sums spread as sqrt(length) 11000: about 1 / (300 sqrt(length)) spreads them over the codes.
  filters.shifts = {static_cast<int32_t>(std::lround(std::log2(1.5e9 * 300 * std::sqrt(length))))};
  return product;
}

// Relu keeps the codes of real values of at least 0, relu6 those of 0 to 6.
double activated(Activation activation, double code) {
  double upper = 255.0;
  if (activation == Activation::kRelu6) {
    int bound = kOutputZero;
    while (bound < 255 && static_cast<float>(bound + 1 - kOutputZero) * kOutputScale <= 6.0F) {
      ++bound;
    }
    upper = bound;
  }
  return activation == Activation::kNone ? code : std::clamp(code, double{kOutputZero}, upper);
}

// The integer formula, in double precision: exact for these sizes. Output k of a vector of
// `length` codes starting at `first`, every `step` codes.
double outputCode(const InnerProduct& product, const Array& input, size_t first, size_t step,
                  size_t length, size_t k) {
  const QuantizedFilters& filters = *product.quantized;
  double sum = filters.bias.empty() ? 0.0 : filters.bias[k];
  for (size_t j = 0; j < length; ++j) {
    sum += input.values[first + j * step] * (filters.weights[k * length + j] - kWeightZero);
  }
  const double scaled = sum * filters.multipliers[0] / std::exp2(filters.shifts[0]);
  return activated(product.activation,
                   std::clamp(std::floor(scaled + 0.5) + kOutputZero, 0.0, 255.0));
}

Array expectedCodes(const InnerProduct& product, const Array& input, const Dims& outDims) {
  Array result(outDims);
  const Dims& in = input.dims;
  if (product.axisInputWidth != 0) {
    for (int n = 0; n < in.n; ++n)
      for (int c = 0; c < in.c; ++c)
        for (int y = 0; y < in.h; ++y)
          for (int k = 0; k < outDims.w; ++k) {
            const auto row = static_cast<size_t>(((n * in.c + c) * in.h + y) * in.w);
            result.at(n, c, y, k) = outputCode(product, input, row, 1, static_cast<size_t>(in.w),
                                               static_cast<size_t>(k));
          }
    return result;
  }
  const auto length = static_cast<size_t>(in.c * in.h * in.w);
  const auto outputs = static_cast<size_t>(outDims.c * outDims.h * outDims.w);
  for (int n = 0; n < outDims.n; ++n) {
    for (size_t k = 0; k < outputs; ++k) {
      result.values[n * outputs + k] = outputCode(product, input, n * length, 1, length, k);
    }
  }
  return result;
}

class VulkanQuantInnerProduct : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantInnerProduct, vulkanCodes());

// Flattened items of both batch entries, outputs that fill no whole texel and outputs laid out
// over H and W, with and without a bias.
TEST_P(VulkanQuantInnerProduct, EveryOutputMatchesTheIntegerFormula) {
  const struct {
    InnerProduct product;
    Dims input;
    bool bias;
  } kCases[] = {
      {{.outputs = {7, 1, 1}}, {2, 5, 3, 4}, true},
      {{.outputs = {3, 2, 2}}, {2, 6, 2, 3}, false},
      {{.outputs = {5, 1, 3}}, {1, 3, 4, 5}, true},
      {{.outputs = {9, 1, 1}, .activation = Activation::kRelu}, {2, 6, 3, 3}, true},
      {{.outputs = {6, 1, 1}, .activation = Activation::kRelu6}, {1, 5, 2, 3}, false},
      // The width-axis form keeps C and H.
      {{.axisInputWidth = 7, .axisOutputs = 5}, {2, 5, 3, 7}, true},
      {{.axisInputWidth = 6, .axisOutputs = 3, .activation = Activation::kRelu},
       {1, 6, 2, 6},
       false},
  };
  for (const auto& [shape, dims, bias] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << shape.outputs[0] << " x " << shape.outputs[1] << " x " << shape.outputs[2]
                 << " outputs from " << dims.c << " channels");
    const int length = shape.axisInputWidth != 0 ? dims.w : dims.c * dims.h * dims.w;
    const InnerProduct product = withFilters(shape, length, bias);
    writer::Graph graph;
    graph.output(graph.add(product, graph.input(dims, kInput), kOutput));
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 2);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectSameCodes(net.outputs()[0],
                    expectedCodes(product, input, graph.outputs()[0].inputs[0].dims));
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// The flattening form's weights go in groups of four outputs, interleaved per input channel, and
// the bytes beyond the weights hold their zero point.
TEST(VulkanQuantInnerProductWriter, WeightsGoInGroupsOfFourOutputs) {
  // Five outputs of three channels at two plane positions: weight (n, c, k) = 20 n + 2 c + k.
  std::vector<uint8_t> weights;
  for (int n = 0; n < 5; ++n)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 2; ++k) weights.push_back(static_cast<uint8_t>(20 * n + 2 * c + k));
  const std::vector<uint8_t> packed = writer::VulkanPackQuantInnerProduct(weights, 5, 3, 2, 77);
  ASSERT_EQ(packed.size(), 16U * 2 * 1 * 2);
  EXPECT_EQ(packed[4 * 2 + 1], 24);            // n 1, c 2, k 0
  EXPECT_EQ(packed[32 + 16 + 4 * 1 + 0], 83);  // n 4, c 1, k 1
  EXPECT_EQ(packed[32 + 16 + 4 * 1 + 1], 77);  // n 5 is past the outputs
  EXPECT_EQ(packed[4 * 3], 77);                // c 3 is past the channels
}

// Six channels take two groups of four bytes per output: a group of four outputs is 32 bytes, and
// the second group of outputs starts after them.
TEST(VulkanQuantInnerProductWriter, ChannelsPastFourWidenEachGroupOfOutputs) {
  // Six outputs of six channels at two plane positions: weight (n, c, k) = 20 n + 2 c + k.
  std::vector<uint8_t> weights;
  for (int n = 0; n < 6; ++n)
    for (int c = 0; c < 6; ++c)
      for (int k = 0; k < 2; ++k) weights.push_back(static_cast<uint8_t>(20 * n + 2 * c + k));
  const std::vector<uint8_t> packed = writer::VulkanPackQuantInnerProduct(weights, 6, 6, 2, 9);
  ASSERT_EQ(packed.size(), 2U * 16 * 2 * 2);
  EXPECT_EQ(packed[4 * 5 + 3], 70);             // n 3, c 5, k 0
  EXPECT_EQ(packed[64 + 32 + 4 * 4 + 1], 109);  // n 5, c 4, k 1
  EXPECT_EQ(packed[64 + 32 + 4 * 6 + 1], 9);    // c 6 is past the channels
  EXPECT_EQ(packed[32 + 2], 9);                 // n 6 is past the outputs
}

// The input's size is compiled into the pipeline: a smaller input of the width-axis form makes
// it again.
TEST_P(VulkanQuantInnerProduct, ASmallerInputRemakesThePipeline) {
  const InnerProduct product = withFilters(
      {.axisInputWidth = 7, .axisOutputs = 5, .activation = Activation::kRelu}, 7, true);
  writer::Graph graph;
  graph.output(graph.add(product, graph.input({2, 5, 4, 7}, kInput), kOutput));
  LiveNet net(graph, GetParam());
  for (const int height : {4, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << height << " rows");
    const Array input = randomCodes({2, 5, height, 7}, static_cast<uint32_t>(height));
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectSameCodes(net.outputs()[0], expectedCodes(product, input, {2, 5, height, 5}));
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The flattening form's weights are packed for the input plane of init: a new batch of that plane
// still matches the formula, another split of the same C x H x W is refused.
TEST_P(VulkanQuantInnerProduct, AReshapeKeepsThePlaneOfInit) {
  const InnerProduct product = withFilters({.outputs = {5, 1, 1}}, 4 * 2 * 2, true);
  writer::Graph graph;
  graph.output(graph.add(product, graph.input({2, 4, 2, 2}, kInput), kOutput));
  const struct {
    Dims reshaped;
    bool refused;
  } kCases[] = {{{1, 4, 2, 2}, false}, {{1, 8, 1, 2}, true}, {{1, 8, 2, 1}, true}};
  for (const auto& [reshaped, refused] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "to " << reshaped.c << " x " << reshaped.h << " x " << reshaped.w);
    LiveNet net(graph, GetParam());
    const Array first = randomCodes({2, 4, 2, 2}, 3);
    ASSERT_EQ(net.run({&first, 1}), Result::kOk);
    const Array input = randomCodes(reshaped, 4);
    if (refused) {
      EXPECT_EQ(net.run({&input, 1}), Result::kBadArgument);
      continue;
    }
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectSameCodes(net.outputs()[0], expectedCodes(product, input, {1, 5, 1, 1}));
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// Prelu has no slopes in this form.
TEST_P(VulkanQuantInnerProduct, PreluIsRefused) {
  InnerProduct product = withFilters({.outputs = {4, 1, 1}}, 2 * 3 * 3, true);
  product.activation = Activation::kPrelu;
  product.slopes = {0.5F, 0.5F, 0.5F, 0.5F};
  writer::Graph graph;
  graph.output(graph.add(product, graph.input({1, 2, 3, 3}, kInput), kOutput));
  EXPECT_EQ(resultOf(graph, GetParam()), Result::kUnsupported);
}

// A local size with a zero word is chosen for the extent of W, H and the texels of every batch
// item's channels; a whole stored one is kept.
TEST_P(VulkanQuantInnerProduct, KeepsAStoredLocalSizeOrChoosesItsOwn) {
  const InnerProduct product = withFilters({.outputs = {7, 1, 1}}, 5 * 3 * 4, true);
  writer::Graph graph;
  graph.output(graph.add(product, graph.input({2, 5, 3, 4}, kInput), kOutput));
  expectStoredOrChosenLocal<QenN_InnerProductQuantVkEnv>(
      graph, GetParam(), randomCodes({2, 5, 3, 4}, 4), [] {
        VulkanSize extent = {1, 1, 2 * 2};  // ceil(7 / 4) texels for each of 2 items
        return VulkanChooseLocalSize(extent, vulkanLimits());
      });
}

}  // namespace
}  // namespace zephyl::nn::test
