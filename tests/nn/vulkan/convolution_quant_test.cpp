#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/convolution.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;
using writer::Format;
using writer::QuantizedFilters;

constexpr int32_t kOutputZero = 100;
const Format kInput = codes(0.05F, 128);
const Format kOutput = codes(0.1F, kOutputZero);

int32_t ofChannel(const std::vector<int32_t>& values, int o) {
  return values.size() > 1 ? values[static_cast<size_t>(o)] : values[0];
}

// Random weight bytes and bias; one multiplier, shift and weight zero point, or one for each
// output channel, that keep most sums inside the codes.
Convolution withFilters(Convolution conv, int inputChannels, bool perChannel = false) {
  QuantizedFilters& filters = conv.quantized.emplace();
  const int taps = inputChannels / conv.groups * conv.kernel.h * conv.kernel.w;
  const Array weights = randomCodes({conv.outputs, taps, 1, 1}, 4);
  filters.weights.assign(weights.values.begin(), weights.values.end());
  for (int o = 0; o < conv.outputs; ++o) filters.bias.push_back((o * 7919 % 4001) - 2000);
  const int channels = perChannel ? conv.outputs : 1;
  for (int o = 0; o < channels; ++o) {
    filters.weightZeroPoints.push_back(120 + 3 * o);
    filters.multipliers.push_back(1'300'000'000 + 50'000'000 * o);
    // Sums of codes times weights less their zero point spread as sqrt(taps) 11000: a factor of
    // about 1 / (300 sqrt(taps)) spreads most outputs over the codes.
    filters.shifts.push_back(
        static_cast<int32_t>(std::lround(std::log2(1.3e9 * 300 * std::sqrt(taps)))));
  }
  return conv;
}

// The integer formula, in double precision: exact for these sizes.
Array expectedCodes(const Convolution& conv, const Array& input, const Dims& outDims) {
  const QuantizedFilters& filters = *conv.quantized;
  const int perGroupIn = input.dims.c / conv.groups;
  const int perGroupOut = conv.outputs / conv.groups;
  Array result(outDims);
  for (int n = 0; n < outDims.n; ++n)
    for (int o = 0; o < outDims.c; ++o)
      for (int oy = 0; oy < outDims.h; ++oy)
        for (int ox = 0; ox < outDims.w; ++ox) {
          double sum = filters.bias[static_cast<size_t>(o)];
          const int firstInput = o / perGroupOut * perGroupIn;
          for (int i = 0; i < perGroupIn; ++i)
            for (int ky = 0; ky < conv.kernel.h; ++ky)
              for (int kx = 0; kx < conv.kernel.w; ++kx) {
                const int y = oy * conv.stride.h - conv.pads.top + ky * conv.dilation.h;
                const int x = ox * conv.stride.w - conv.pads.left + kx * conv.dilation.w;
                const bool inside = y >= 0 && y < input.dims.h && x >= 0 && x < input.dims.w;
                const double code = inside ? input.at(n, firstInput + i, y, x) : conv.padValue;
                const size_t w = ((static_cast<size_t>(o) * perGroupIn + i) * conv.kernel.h + ky) *
                                     conv.kernel.w +
                                 kx;
                sum += code * (filters.weights[w] - ofChannel(filters.weightZeroPoints, o));
              }
          const double scaled =
              sum * ofChannel(filters.multipliers, o) / std::exp2(ofChannel(filters.shifts, o));
          result.at(n, o, oy, ox) = std::clamp(std::floor(scaled + 0.5) + kOutputZero, 0.0, 255.0);
        }
  return result;
}

writer::Graph convGraph(const Convolution& conv, const Dims& input) {
  writer::Graph graph;
  graph.output(graph.add(conv, graph.input(input, kInput), kOutput));
  return graph;
}

class VulkanQuantConvolution : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantConvolution, vulkanCodes());

// Dense and depthwise layers of every kernel shape that picks its own shader, with pads of the
// pad code, both batch items and channels that fill no whole texel.
TEST_P(VulkanQuantConvolution, EveryFormMatchesTheIntegerFormula) {
  const struct {
    Convolution conv;
    Dims input;
    bool perChannel;
  } kCases[] = {
      {{.outputs = 6, .kernel = {3, 3}, .pads = {1, 1, 1, 1}, .padValue = 128},
       {2, 5, 9, 11},
       false},
      {{.outputs = 5, .kernel = {5, 3}, .stride = {2, 2}, .pads = {2, 1, 1, 0}, .padValue = 3},
       {2, 6, 13, 13},
       true},
      {{.outputs = 7, .kernel = {3, 3}, .dilation = {2, 3}, .pads = {2, 3, 2, 3}},
       {1, 6, 11, 14},
       false},
      {{.outputs = 9, .kernel = {1, 1}}, {2, 13, 7, 9}, true},
      {{.outputs = 6, .kernel = {3, 3}, .groups = 6, .pads = {1, 1, 1, 1}, .padValue = 128},
       {2, 6, 9, 11},
       true},
      {{.outputs = 5, .kernel = {1, 1}, .groups = 5}, {2, 5, 7, 9}, false},
      {{.outputs = 5, .kernel = {5, 5}, .stride = {2, 2}, .groups = 5, .pads = {2, 2, 2, 2}},
       {1, 5, 11, 10},
       false},
  };
  for (const auto& [shape, dims, perChannel] : kCases) {
    SCOPED_TRACE(::testing::Message() << shape.kernel.h << "x" << shape.kernel.w << ", "
                                      << shape.groups << " groups on " << dims.c << " channels");
    const Convolution conv = withFilters(shape, dims.c, perChannel);
    const writer::Graph graph = convGraph(conv, dims);
    LiveNet net(graph, GetParam());
    const Array input = randomCodes(dims, 8);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectWithinACode(net.outputs()[0],
                      expectedCodes(conv, input, graph.outputs()[0].inputs[0].dims));
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST(VulkanQuantConvolutionShader, TheGroupingDecidesBeforeTheKernel) {
  const auto shaderOf = [](int group, int kernel, int stride, int channels) {
    QenN_ConvParam param;
    param.group = group;
    param.num_output = channels;
    param.kernel_h = param.kernel_w = kernel;
    param.stride_h = param.stride_w = stride;
    const char* name = QenN_ConvQuantVkEnv::shaderFor(param, channels);
    return std::string(name != nullptr ? name : "none");
  };
  EXPECT_EQ(shaderOf(6, 3, 1, 6), "conv_depthwise_quant_w1h1");
  EXPECT_EQ(shaderOf(6, 1, 1, 6), "conv_depthwise_quant_w1h1");
  EXPECT_EQ(shaderOf(6, 5, 1, 6), "conv_depthwise_quant_w1h1");
  EXPECT_EQ(shaderOf(1, 3, 1, 6), "conv3x3_quant_w6h1");
  EXPECT_EQ(shaderOf(1, 3, 2, 6), "conv_quant_w6h1");
  EXPECT_EQ(shaderOf(1, 1, 1, 6), "conv1x1_quant_w6h1");
  EXPECT_EQ(shaderOf(2, 3, 1, 6), "none");  // three input channels to a group
}

TEST_P(VulkanQuantConvolution, GroupsOfSeveralChannelsAndActivationsAreRefused) {
  const Convolution grouped = withFilters({.outputs = 6, .kernel = {3, 3}, .groups = 2}, 6);
  EXPECT_EQ(resultOf(convGraph(grouped, {1, 6, 7, 7}), GetParam()), Result::kUnsupported);
  const Convolution relu =
      withFilters({.outputs = 4, .kernel = {1, 1}, .activation = Activation::kRelu}, 4);
  EXPECT_EQ(resultOf(convGraph(relu, {1, 4, 5, 5}), GetParam()), Result::kUnsupported);
}

}  // namespace
}  // namespace zephyl::nn::test
