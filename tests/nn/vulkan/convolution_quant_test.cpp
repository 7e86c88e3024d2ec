#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_quant_packing.h"
#include "nn/core/padding.h"
#include "nn/gpu/vulkan/memory_context.h"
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
constexpr float kOutputScale = 0.1F;
const Format kInput = codes(0.05F, 128);
const Format kOutput = codes(kOutputScale, kOutputZero);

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

// The activation on an output code, in float as the shader computes it: relu keeps codes of real
// values of at least 0, relu6 those of 0 to 6, prelu scales the distance below the zero point and
// rounds halves away from zero.
int activated(const Convolution& conv, int code, int channel) {
  if (conv.activation == Activation::kRelu || conv.activation == Activation::kRelu6) {
    int upper = 255;
    if (conv.activation == Activation::kRelu6) {
      upper = kOutputZero;
      while (upper < 255 && static_cast<float>(upper + 1 - kOutputZero) * kOutputScale <= 6.0F) {
        ++upper;
      }
    }
    return std::clamp(code, kOutputZero, upper);
  }
  if (conv.activation == Activation::kPrelu && code < kOutputZero) {
    const float scaled =
        static_cast<float>(code - kOutputZero) * conv.slopes[static_cast<size_t>(channel)];
    return std::clamp(kOutputZero + static_cast<int>(std::round(scaled)), 0, 255);
  }
  return code;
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
                const int by = borderIndex(y, input.dims.h, conv.padType);
                const int bx = borderIndex(x, input.dims.w, conv.padType);
                const bool inside = by >= 0 && bx >= 0;
                const double code = inside ? input.at(n, firstInput + i, by, bx) : conv.padValue;
                const size_t w = ((static_cast<size_t>(o) * perGroupIn + i) * conv.kernel.h + ky) *
                                     conv.kernel.w +
                                 kx;
                sum += code * (filters.weights[w] - ofChannel(filters.weightZeroPoints, o));
              }
          const double scaled =
              sum * ofChannel(filters.multipliers, o) / std::exp2(ofChannel(filters.shifts, o));
          const auto code =
              static_cast<int>(std::clamp(std::floor(scaled + 0.5) + kOutputZero, 0.0, 255.0));
          result.at(n, o, oy, ox) = activated(conv, code, o);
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
      {{.outputs = 6, .kernel = {3, 3}, .groups = 6, .pads = {1, 1, 1, 1}, .padValue = 3},
       {2, 6, 9, 11},
       true},
      // Border rules, and the activations on dense and depthwise layers.
      {{.outputs = 5,
        .kernel = {3, 3},
        .pads = {2, 1, 1, 2},
        .padType = QenN_PadType::kReflect,
        .activation = Activation::kRelu},
       {2, 5, 9, 8},
       true},
      {{.outputs = 6,
        .kernel = {3, 5},
        .groups = 6,
        .pads = {1, 2, 1, 2},
        .padType = QenN_PadType::kSymmetric,
        .activation = Activation::kRelu6},
       {2, 6, 7, 9},
       false},
      {{.outputs = 7,
        .kernel = {3, 3},
        .stride = {2, 1},
        .pads = {1, 1, 1, 1},
        .padType = QenN_PadType::kReplicate,
        .activation = Activation::kPrelu,
        .slopes = {0.5F, 0.25F, 1.5F, 0.0F, 0.75F, 0.3F, 2.0F}},
       {2, 6, 9, 13},
       false},
      {{.outputs = 5,
        .kernel = {1, 1},
        .groups = 5,
        .activation = Activation::kPrelu,
        .slopes = {0.5F, 0.25F, 1.5F, 0.1F, 0.75F}},
       {1, 5, 6, 7},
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
    expectSameCodes(net.outputs()[0],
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
  // A group for each input but two outputs to each: not depthwise, and no shader takes it.
  QenN_ConvParam doubled;
  doubled.group = 6;
  doubled.num_output = 12;
  doubled.kernel_h = doubled.kernel_w = 3;
  EXPECT_EQ(QenN_ConvQuantVkEnv::shaderFor(doubled, 6), nullptr);
  // A 3x3 or 1x1 window that strides or dilates along one axis alone takes the general shader.
  for (const int kernel : {3, 1}) {
    for (int axis = 0; axis < 4; ++axis) {
      QenN_ConvParam param;
      param.group = 1;
      param.num_output = 6;
      param.kernel_h = param.kernel_w = kernel;
      param.stride_h = param.stride_w = param.dilation_h = param.dilation_w = 1;
      (axis == 0   ? param.stride_h
       : axis == 1 ? param.stride_w
       : axis == 2 ? param.dilation_h
                   : param.dilation_w) = 2;
      EXPECT_STREQ(QenN_ConvQuantVkEnv::shaderFor(param, 6), "conv_quant_w6h1")
          << kernel << " " << axis;
    }
  }
}

// The wide shaders compute six columns of a row: an output width of 7 takes two invocations. The
// record keeps both extents, over every batch item.
TEST_P(VulkanQuantConvolution, TheRecordKeepsItsExtents) {
  const struct {
    Convolution conv;
    VulkanSize extent;
  } kCases[] = {
      {{.outputs = 6, .kernel = {3, 3}, .stride = {2, 2}, .pads = {1, 1, 1, 1}}, {2, 7, 2 * 2}},
      {{.outputs = 5, .kernel = {3, 3}, .groups = 5, .pads = {1, 1, 1, 1}}, {13, 13, 2 * 2}},
      // 11 columns, six to an invocation: 2 wide.
      {{.outputs = 6, .kernel = {5, 5}, .pads = {1, 1, 1, 1}}, {2, 11, 2 * 2}},
  };
  for (const auto& [shape, extent] : kCases) {
    SCOPED_TRACE(::testing::Message() << shape.groups << " groups");
    const Convolution conv = withFilters(shape, 5);
    LiveNet net(convGraph(conv, {2, 5, 13, 13}), GetParam());
    const Array input = randomCodes({2, 5, 13, 13}, 1);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const auto& env = net.middleEnv<QenN_ConvQuantVkEnv>();
    EXPECT_EQ(env.convolutionExtent.x, extent.x);
    EXPECT_EQ(env.convolutionExtent.y, extent.y);
    EXPECT_EQ(env.convolutionExtent.z, extent.z);
    EXPECT_EQ(env.paddingExtent.x, 15U);
    EXPECT_EQ(env.paddingExtent.z, 2U * 2);  // ceil(5 / 4) for each batch item
    EXPECT_NE(env.convolutionLocal.x * env.convolutionLocal.y * env.convolutionLocal.z, 0U);
  }
}

TEST_P(VulkanQuantConvolution, GroupsOfSeveralChannelsAreRefused) {
  const Convolution grouped = withFilters({.outputs = 6, .kernel = {3, 3}, .groups = 2}, 6);
  EXPECT_EQ(resultOf(convGraph(grouped, {1, 6, 7, 7}), GetParam()), Result::kUnsupported);
}

// Every padded layer, depthwise ones too, gets a padded copy of its whole input, every batch item;
// a layer with pads and no copy is refused rather than run without its border.
TEST_P(VulkanQuantConvolution, EveryPaddedLayerPlansItsCopy) {
  for (const int groups : {1, 5}) {
    SCOPED_TRACE(::testing::Message() << groups << " groups");
    const Convolution conv =
        withFilters({.outputs = 5, .kernel = {3, 3}, .groups = groups, .pads = {1, 2, 0, 1}}, 5);
    const writer::Graph graph = convGraph(conv, {2, 5, 6, 7});
    if (GetParam().select != nullptr) GetParam().select();
    writer::Model model = writer::write(graph, GetParam().target);
    const auto& env = storedEnv<QenN_ConvQuantVkEnv>(model);
    ASSERT_EQ(env.paddingFlag, 1U);
    QenN_Net& net = storedNet(model);
    const auto records = net.items(net[net.memoryContext.as<QenN_VkMemCtx>()].records);
    const QenN_VkMemCtx::Record& record = records[static_cast<size_t>(env.scratchIndex)];
    EXPECT_GE(
        int64_t{record.width} * record.height * record.batch * record.depth * (record.channels / 4),
        int64_t{7 + 3} * (6 + 1) * 2 * 2);

    writer::Model noCopy = writer::write(graph, GetParam().target);
    storedEnv<QenN_ConvQuantVkEnv>(noCopy).paddingFlag = 0;
    EXPECT_EQ(LiveNet(noCopy).created(), Result::kBadArgument);
    writer::Model badBlock = writer::write(graph, GetParam().target);
    storedEnv<QenN_ConvQuantVkEnv>(badBlock).scratchIndex = 1000;
    EXPECT_EQ(LiveNet(badBlock).created(), Result::kBadArgument);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// SAME pads follow the input's size: a layer written without them gains them at a smaller input,
// where no copy was planned, and is refused rather than run without its border.
TEST_P(VulkanQuantConvolution, PadsGainedAtASmallerInputAreRefused) {
  const Convolution conv =
      withFilters({.outputs = 4, .kernel = {2, 2}, .stride = {2, 2}, .padMode = PadMode::kSame}, 4);
  LiveNet net(convGraph(conv, {1, 4, 8, 8}), GetParam());
  const Array even = randomCodes({1, 4, 8, 8}, 3);
  ASSERT_EQ(net.run({&even, 1}), Result::kOk);
  const Array odd = randomCodes({1, 4, 7, 7}, 3);
  EXPECT_EQ(net.run({&odd, 1}), Result::kBadArgument);
  EXPECT_EQ(vulkanValidationLog(), "");
}

// Both local sizes are chosen at init for the two extents, the convolution's a sixth as wide for
// the wide shaders, whatever the record held.
TEST_P(VulkanQuantConvolution, ChoosesBothLocalSizesForItsExtents) {
  const struct {
    Convolution conv;
    VulkanSize extent;
  } kCases[] = {
      {{.outputs = 6, .kernel = {3, 3}, .pads = {1, 1, 1, 1}}, {3, 13, 2 * 2}},
      {{.outputs = 5, .kernel = {3, 3}, .groups = 5, .pads = {1, 1, 1, 1}}, {13, 13, 2 * 2}},
  };
  for (const auto& [shape, extent] : kCases) {
    SCOPED_TRACE(::testing::Message() << shape.groups << " groups");
    const writer::Graph graph = convGraph(withFilters(shape, 5), {2, 5, 13, 13});
    if (GetParam().select != nullptr) GetParam().select();
    writer::Model model = writer::write(graph, GetParam().target);
    storedEnv<QenN_ConvQuantVkEnv>(model).paddingLocal = {3, 3, 3};
    storedEnv<QenN_ConvQuantVkEnv>(model).convolutionLocal = {3, 3, 3};
    LiveNet net(model);
    const Array input = randomCodes({2, 5, 13, 13}, 1);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const auto& env = net.middleEnv<QenN_ConvQuantVkEnv>();
    VulkanSize convolution = extent;
    VulkanSize padding = {15, 15, 2 * 2};
    EXPECT_TRUE(env.convolutionLocal == VulkanChooseLocalSize(convolution, vulkanLimits()));
    EXPECT_TRUE(env.paddingLocal == VulkanChooseLocalSize(padding, vulkanLimits()));
  }
}

// The worked blocks: past the channels a block holds the zero point of the output it belongs to.
TEST(VulkanQuantConvolutionWriter, WeightsGoIntoBlocksOfFourByFour) {
  // Five outputs of six inputs, one tap: weight (n, c) = 10 n + c.
  std::vector<uint8_t> weights;
  for (int n = 0; n < 5; ++n)
    for (int c = 0; c < 6; ++c) weights.push_back(static_cast<uint8_t>(10 * n + c));
  const int32_t zeros[] = {200, 201, 202, 203, 204};
  const std::vector<uint8_t> packed = writer::VulkanPackQuantWeights(weights, 5, 6, 1, zeros);
  ASSERT_EQ(packed.size(), 16U * 2 * 2);
  EXPECT_EQ(packed[4 * 1 + 2], 12);        // n 1, c 2
  EXPECT_EQ(packed[16 + 4 * 3 + 1], 35);   // n 3, c 5
  EXPECT_EQ(packed[16 + 4 * 3 + 2], 203);  // n 3, past the inputs
  EXPECT_EQ(packed[32 + 16 + 0], 44);      // n 4, c 4
  EXPECT_EQ(packed[32 + 4 * 1 + 0], 204);  // n 5 is past the outputs: the last zero point
  const std::vector<uint8_t> depthwise = writer::VulkanPackQuantDepthwise(weights, 5, 6, zeros);
  ASSERT_EQ(depthwise.size(), 6U * 8);
  EXPECT_EQ(depthwise[8 * 2 + 4], 42);  // n 4, tap 2
  EXPECT_EQ(depthwise[8 * 2 + 5], 204);
}

// Four outputs of four inputs fill one block exactly, with no zero point in it; the depthwise
// form of four outputs takes one word for each tap.
TEST(VulkanQuantConvolutionWriter, WholeBlocksHoldNoPadding) {
  std::vector<uint8_t> weights;
  for (int n = 0; n < 4; ++n)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 2; ++k) weights.push_back(static_cast<uint8_t>(20 * n + 4 * c + k));
  const int32_t zeros[] = {250};
  const std::vector<uint8_t> packed = writer::VulkanPackQuantWeights(weights, 4, 4, 2, zeros);
  ASSERT_EQ(packed.size(), 2U * 16);
  EXPECT_EQ(std::ranges::count(packed, uint8_t{250}), 0);
  EXPECT_EQ(packed[16 + 4 * 3 + 2], 69);  // n 3, c 2, tap 1
  const std::vector<uint8_t> depthwise =
      writer::VulkanPackQuantDepthwise(std::span(weights).first(8), 4, 2, zeros);
  ASSERT_EQ(depthwise.size(), 2U * 4);
  EXPECT_EQ(depthwise[4 + 3], 13);  // (n 3, tap 1) is the eighth weight, 4 x 3 + 1
}

}  // namespace
}  // namespace zephyl::nn::test
