#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/dense.h"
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
constexpr int32_t kWeightZero = 125;
const Format kInput = codes(0.05F, 128);
const Format kOutput = codes(0.1F, kOutputZero);

InnerProduct withFilters(InnerProduct product, int length, bool bias) {
  const int outputs = product.outputs[0] * product.outputs[1] * product.outputs[2];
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

// The integer formula, in double precision: exact for these sizes.
Array expectedCodes(const InnerProduct& product, const Array& input, const Dims& outDims) {
  const QuantizedFilters& filters = *product.quantized;
  const auto length = static_cast<size_t>(input.dims.c * input.dims.h * input.dims.w);
  const size_t outputs = filters.weights.size() / length;
  Array result(outDims);
  for (int n = 0; n < outDims.n; ++n) {
    for (size_t k = 0; k < outputs; ++k) {
      double sum = filters.bias.empty() ? 0.0 : filters.bias[k];
      for (size_t j = 0; j < length; ++j) {
        sum += input.values[n * length + j] * (filters.weights[k * length + j] - kWeightZero);
      }
      const double scaled = sum * filters.multipliers[0] / std::exp2(filters.shifts[0]);
      result.values[n * outputs + k] =
          std::clamp(std::floor(scaled + 0.5) + kOutputZero, 0.0, 255.0);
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
  };
  for (const auto& [shape, dims, bias] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << shape.outputs[0] << " x " << shape.outputs[1] << " x " << shape.outputs[2]
                 << " outputs from " << dims.c << " channels");
    const InnerProduct product = withFilters(shape, dims.c * dims.h * dims.w, bias);
    writer::Graph graph;
    graph.output(graph.add(product, graph.input(dims, kInput), kOutput));
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 2);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectWithinACode(net.outputs()[0],
                      expectedCodes(product, input, graph.outputs()[0].inputs[0].dims));
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

}  // namespace
}  // namespace zephyl::nn::test
