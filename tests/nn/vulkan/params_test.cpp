// Where the Vulkan operators keep their params: each crosses once, at init, into device-local
// memory that the host never maps, as an image in image mode and a buffer in buffer mode.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netwriter/ops/conv3d.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/dense.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/unary.h"
#include "nn/core/half.h"
#include "nn/core/layer.h"
#include "nn/core/net.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/transfer.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

class VulkanParams : public testing::TestWithParam<Backend> {
 protected:
  static bool images() { return !std::string_view(GetParam().name).starts_with("VulkanBuffer"); }

  // Runs the graph once and checks every param of its middle layers; `tables` counts the params
  // that a shader reads as words, which stay buffers in both modes.
  static void expectDeviceLocal(const writer::Graph& graph, int tables = 0,
                                std::vector<Array> inputs = {}) {
    if (GetParam().select != nullptr) GetParam().select();
    LiveNet net(write(graph, GetParam().target));
    ASSERT_EQ(net.run(inputs.empty() ? randomInputs(graph) : std::move(inputs)), Result::kOk);
    QenN_Net& handle = *net.handle();
    int seen = 0;
    int buffers = 0;
    for (uint32_t i = 0; i < handle.layers.middle.count; ++i) {
      const LayerView view(handle, net.middleLayer<QenN_Layer>(i));
      for (const QenN_Tensor& param : view.params) {
        const VulkanTensor* tensor = vulkanTensorOf(param);
        ASSERT_NE(tensor, nullptr) << "param " << seen << " never reached the device";
        EXPECT_NE(VulkanTensorMemoryFlags(tensor) & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0U);
        // Made device-local, not as a mappable buffer that happens to share the memory type.
        EXPECT_FALSE(tensor->hostVisible());
        EXPECT_EQ(VulkanMapTensor(const_cast<VulkanTensor*>(tensor)), nullptr);
        if (tensor->kind() == VulkanTensor::Kind::kBuffer) ++buffers;
        ++seen;
      }
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(buffers, images() ? tables : seen);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
};
INSTANTIATE_ON_BACKENDS(VulkanParams, onVulkan());

std::vector<float> valuesFor(int count, uint32_t seed) {
  return randomValues(static_cast<size_t>(count), seed, 0.5F);
}

// Direct convolutions of one group and depthwise ones, with bias and slopes, and the Winograd
// form's transformed weights.
TEST_P(VulkanParams, ConvolutionWeightsBiasAndSlopes) {
  for (const int groups : {1, 6}) {
    for (const bool winograd : {false, true}) {
      if (winograd && groups != 1) continue;
      SCOPED_TRACE(testing::Message() << groups << " groups, Winograd " << winograd);
      writer::Convolution conv = {.outputs = 6,
                                  .kernel = {3, 3},
                                  .groups = groups,
                                  .padMode = PadMode::kSame,
                                  .activation = Activation::kPrelu,
                                  .vulkanWinograd = winograd};
      conv.weights = valuesFor(6 * 6 / groups * 9, 1);
      conv.bias = valuesFor(6, 2);
      conv.slopes = valuesFor(6, 3);
      expectDeviceLocal(graphOf(conv, {{1, 6, 7, 9}}));
    }
  }
}

// The other float operators: every weight, bias, slope, scale and norm param, each operator
// with all the params that it takes; the concat constant and the sampling grid are tables.
TEST_P(VulkanParams, EveryOtherOperatorsParams) {
  const Dims dims = {2, 5, 3, 7};
  const auto prelu = Activation::kPrelu;
  writer::Deconvolution deconv = {.outputs = 6, .kernel = {2, 2}, .stride = {2, 2}};
  deconv.activation = prelu;
  deconv.weights = valuesFor(6 * 5 * 4, 1);
  deconv.bias = valuesFor(6, 2);
  deconv.slopes = valuesFor(6, 3);
  writer::InnerProduct product = {.outputs = {7, 1, 1}, .activation = prelu};
  product.weights = valuesFor(7 * dims.c * dims.h * dims.w, 4);
  product.bias = valuesFor(7, 5);
  product.slopes = valuesFor(7, 6);
  writer::InnerProduct alongWidth = product;
  alongWidth.axisInputWidth = dims.w;
  alongWidth.axisOutputs = 6;
  alongWidth.weights = valuesFor(6 * dims.w, 7);
  alongWidth.bias = valuesFor(6, 8);
  alongWidth.slopes = valuesFor(dims.c, 9);
  const writer::MatMul matmul = {.activation = prelu, .slopes = valuesFor(20, 10)};
  const writer::Scale scale = {.scale = valuesFor(5, 11),
                               .bias = valuesFor(5, 12),
                               .activation = prelu,
                               .slopes = valuesFor(5, 13)};
  const writer::Eltwise eltwise = {.activation = prelu, .slopes = valuesFor(5, 14)};
  const writer::Unary clamp = {
      .function = UnaryFunction::kClamp, .upper = valuesFor(5, 15), .lower = valuesFor(5, 16)};
  const writer::InstanceNorm norm = {.weight = valuesFor(5, 17),
                                     .bias = valuesFor(5, 18),
                                     .activation = prelu,
                                     .slopes = valuesFor(5, 19)};
  const writer::GroupNorm groupNorm = {.groups = 2,
                                       .weight = valuesFor(8, 23),
                                       .bias = valuesFor(8, 24),
                                       .activation = prelu,
                                       .slopes = valuesFor(8, 25)};
  Dims constant = dims;
  constant.c = 3;
  const writer::Concat concat = {.axis = Dims::kC,
                                 .activation = prelu,
                                 .slopes = valuesFor(8, 20),
                                 .constant = valuesFor(static_cast<int>(constant.elements()), 21),
                                 .constantDims = constant};
  const Dims grid = {2, 3, 5, 2};
  const writer::GridSample sample = {.grid = valuesFor(static_cast<int>(grid.elements()), 22),
                                     .gridDims = grid};

  const struct {
    const char* name;
    std::function<writer::Graph()> graph;
    int tables;
  } kCases[] = {
      {"deconvolution", [&] { return graphOf(deconv, {dims}); }, 0},
      {"inner product", [&] { return graphOf(product, {dims}); }, 0},
      {"inner product along W", [&] { return graphOf(alongWidth, {dims}); }, 0},
      {"matmul",
       [&] {
         return graphOf(matmul, {{2, 20, 7, 4}, {2, 20, 4, 3}});
       },
       0},
      {"scale", [&] { return graphOf(scale, {dims}); }, 0},
      {"eltwise",
       [&] {
         return graphOf(eltwise, {dims, dims});
       },
       0},
      {"clamp", [&] { return graphOf(clamp, {dims}); }, 0},
      {"instance norm",
       [&] {
         return graphOf(norm, {{2, 5, 9, 10}});
       },
       0},
      {"group norm",
       [&] {
         return graphOf(groupNorm, {{2, 8, 9, 10}});
       },
       0},
      {"concat", [&] { return graphOf(concat, {dims}); }, 1},
      {"grid sample",
       [&] {
         return graphOf(sample, {{2, 4, 6, 7}});
       },
       1},
  };
  for (const auto& [name, graph, tables] : kCases) {
    SCOPED_TRACE(name);
    expectDeviceLocal(graph(), tables);
  }
}

// What a device tensor holds, as the floats of its texels in order: an image's x fastest, then y,
// then z; a buffer's as they lie.
std::vector<float> deviceValues(const QenN_Net& net, VulkanTensor* tensor, QenN_DataType type) {
  const uint32_t context = VulkanGetContextIndex(&net);
  VulkanTensor* host = VulkanCreateBuffer(tensor->byteSize(), true);
  EXPECT_EQ(VulkanBeginTransfer(context), Result::kOk);
  const VulkanExtent extent = tensor->extent();
  EXPECT_EQ(tensor->kind() == VulkanTensor::Kind::kImage
                ? VulkanCopyImageToBuffer(host, tensor, extent.width, extent.height, extent.slices,
                                          context)
                : VulkanCopyBuffer(host, tensor, tensor->byteSize(), context),
            Result::kOk);
  EXPECT_EQ(VulkanEndTransferAndWait(context), Result::kOk);
  const auto* bytes = static_cast<const std::byte*>(VulkanMapTensor(host));
  const bool half = type == QenN_DataType::kFloat16;
  std::vector<float> values(tensor->byteSize() / (half ? 2 : 4));
  for (size_t i = 0; i < values.size(); ++i) {
    if (half) {
      uint16_t bits = 0;
      std::memcpy(&bits, bytes + 2 * i, 2);
      values[i] = halfToFloat(bits);
    } else {
      std::memcpy(&values[i], bytes + 4 * i, 4);
    }
  }
  VulkanUnmapTensor(host);
  VulkanDestroyTensor(host);
  return values;
}

// Weights [O][I][K] numbered 1, 2, ... in that order, exact in half as in float.
std::vector<float> numbered(int count) {
  std::vector<float> values(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  return values;
}

// Where weight (o, i, k) of O outputs and I inputs lies in the texels of four outputs: for each
// position, for each four outputs, a texel for each input channel. Written out here, apart from
// the packers, so that a change to their order shows.
size_t fourOutputs(int o, int i, int k, int inputs, int outputs) {
  const size_t in4 = (inputs + 3) / 4;
  const size_t out4 = (outputs + 3) / 4;
  return (k * out4 + o / 4) * in4 * 16 + (i / 4) * 16 + (i % 4) * 4 + o % 4;
}

// Groups of one input channel: one texel of four outputs for each position.
size_t groupedOutputs(int o, int /*i*/, int k, int /*inputs*/, int outputs) {
  return size_t{4} * k * ((outputs + 3) / 4) + o;
}

// The weights that the device holds after a run, to the element and with zeros wherever no weight
// lies: the convolution's forms (of one group, grouped, depthwise with several outputs to a
// channel), the deconvolution's, the 3-D convolution's and the inner product's. In image mode the
// image is the layout's: inputs in fours (the grouped form: as they are) across, output texels
// down, a slice for each position; the inner product's is a run of texels four across.
TEST_P(VulkanParams, WeightsLieInThePackedOrder) {
  using Place = size_t (*)(int, int, int, int, int);
  const auto conv = [](int outputs, writer::Extent kernel, int groups, int inputs) {
    writer::Convolution layer = {.outputs = outputs, .kernel = kernel, .groups = groups};
    layer.weights = numbered(outputs * inputs / groups * kernel.h * kernel.w);
    return layer;
  };
  writer::Deconvolution deconv = {.outputs = 8, .kernel = {3, 3}, .stride = {2, 2}};
  deconv.weights = numbered(8 * 4 * 9);
  writer::Conv3D volume = {.outputs = 6, .kernel = {2, 3, 3}};
  volume.weights = numbered(6 * 5 * 18);
  // The flattening inner product's weights [O][C][H][W] lie as a convolution's whose window is
  // the input's 2 x 3 plane, as one run of texels four across.
  writer::InnerProduct product = {.outputs = {6, 1, 1}};
  product.weights = numbered(6 * 5 * 6);
  const struct {
    const char* name;
    writer::Graph graph;
    int outputs, inputs, taps;
    Place place;
    VulkanExtent image;
  } kCases[] = {
      {"one group",
       graphOf(conv(8, {3, 3}, 1, 4), {{1, 4, 6, 7}}),
       8,
       4,
       9,
       fourOutputs,
       {4, 2, 9}},
      {"odd channels",
       graphOf(conv(5, {1, 3}, 1, 6), {{1, 6, 5, 7}}),
       5,
       6,
       3,
       fourOutputs,
       {8, 2, 3}},
      {"depthwise",
       graphOf(conv(6, {3, 3}, 6, 6), {{1, 6, 6, 7}}),
       6,
       1,
       9,
       groupedOutputs,
       {1, 2, 9}},
      {"two outputs a channel",
       graphOf(conv(10, {3, 5}, 5, 5), {{1, 5, 6, 7}}),
       10,
       1,
       15,
       groupedOutputs,
       {1, 3, 15}},
      {"deconvolution", graphOf(deconv, {{1, 4, 5, 6}}), 8, 4, 9, fourOutputs, {4, 2, 9}},
      {"3-D", graphOf(volume, {{1, 5, 4, 5, 3}}), 6, 5, 18, fourOutputs, {8, 2, 18}},
      {"inner product", graphOf(product, {{1, 5, 2, 3}}), 6, 5, 6, fourOutputs, {4, 24, 1}},
  };
  const QenN_DataType type = GetParam().target.dataType;
  for (const auto& [name, graph, outputs, inputs, taps, place, image] : kCases) {
    SCOPED_TRACE(name);
    if (GetParam().select != nullptr) GetParam().select();
    LiveNet net(write(graph, GetParam().target));
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
    VulkanTensor* weights = vulkanTensorOf(view.params[0]);
    if (images()) {
      EXPECT_EQ(weights->extent(), image);
    }
    const std::vector<float> values = deviceValues(*net.handle(), weights, type);
    std::vector<float> expected(values.size(), 0.0F);
    float value = 1.0F;
    for (int o = 0; o < outputs; ++o) {
      for (int i = 0; i < inputs; ++i) {
        for (int k = 0; k < taps; ++k, value += 1.0F) {
          const size_t at = place(o, i, k, inputs, outputs);
          ASSERT_LT(at, expected.size());
          expected[at] = value;
        }
      }
    }
    EXPECT_EQ(values, expected);
    // Output 5, input 2, position 3 of 8 outputs, 4 inputs and 9 positions lands at 121.
    if (outputs == 8) {
      EXPECT_EQ(values[121], 1.0F + (5 * 4 + 2) * 9 + 3);
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The Winograd form keeps the kernel transform's 16 planes of O x pad4(I) values, plane 4 r + c
// holding U[r][c] of (o, i) at o pad4(I) + i. A kernel that is 1 at its centre transforms to
// +-1/4 at the four inner points.
TEST_P(VulkanParams, WinogradWeightsLieInTheTransformsPlanes) {
  constexpr int kOutputs = 5;
  constexpr int kInputs = 6;
  writer::Convolution conv = {.outputs = kOutputs, .kernel = {3, 3}, .vulkanWinograd = true};
  conv.weights.assign(kOutputs * kInputs * 9, 0.0F);
  conv.weights[(3 * kInputs + 5) * 9 + 4] = 1.0F;  // output 3, input 5, the centre
  const writer::Graph graph = graphOf(conv, {{1, kInputs, 6, 8}});
  if (GetParam().select != nullptr) GetParam().select();
  LiveNet net(write(graph, GetParam().target));
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  ASSERT_NE(net.middleEnv<QenN_ConvVkEnv>().wino_mode, 0U);
  const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
  const std::vector<float> values =
      deviceValues(*net.handle(), vulkanTensorOf(view.params[0]), GetParam().target.dataType);
  constexpr size_t kPlane = kOutputs * 8;
  ASSERT_GE(values.size(), 16 * kPlane);
  std::vector<float> expected(values.size(), 0.0F);
  for (const auto& [point, u] : {std::pair{5, 0.25F}, {6, -0.25F}, {9, -0.25F}, {10, 0.25F}}) {
    expected[point * kPlane + 3 * 8 + 5] = u;
  }
  EXPECT_EQ(values, expected);
  EXPECT_EQ(vulkanValidationLog(), "");
}

// A vector longer than one row of an image goes as a run of rows, read alike: the bias of an
// inner product whose outputs span a whole plane.
TEST_P(VulkanParams, AVectorLongerThanAnImageRow) {
  const Dims input = {1, 3, 2, 2};
  writer::InnerProduct product = {.outputs = {4, 64, 65}};
  const int outputs = 4 * 64 * 65;
  ASSERT_GT(outputs, 4 * kVulkanParamRows);
  product.weights = valuesFor(outputs * input.c * input.h * input.w, 1);
  product.bias = valuesFor(outputs, 2);
  const writer::Graph graph = graphOf(product, {input});
  expectMatchesReference(graph, {.backends = {GetParam()}});
  expectDeviceLocal(graph);
}

class VulkanQuantParams : public VulkanParams {};
INSTANTIATE_ON_BACKENDS(VulkanQuantParams, vulkanCodes());

// 8-bit weights (dense and depthwise), int32 bias and prelu's slopes cross as images in image
// mode; the requantisation table stays a buffer. The inner product's weights and bias likewise.
TEST_P(VulkanQuantParams, ConvolutionAndInnerProduct) {
  const writer::Format in = codes(0.05F, 128);
  const writer::Format out = codes(0.1F, 100);
  const Dims dims = {1, 6, 5, 7};
  for (const int groups : {1, 6}) {
    SCOPED_TRACE(testing::Message() << groups << " groups");
    writer::Convolution conv = {.outputs = 6, .kernel = {3, 3}, .groups = groups};
    conv.activation = Activation::kPrelu;
    conv.slopes = valuesFor(6, 1);
    writer::QuantizedFilters& filters = conv.quantized.emplace();
    const Array weights = randomCodes({6, 6 / groups * 9, 1, 1}, 2);
    filters.weights.assign(weights.values.begin(), weights.values.end());
    filters.bias.assign(6, 100);
    filters.weightZeroPoints = {120};
    filters.multipliers = {1'300'000'000};
    filters.shifts = {40};
    writer::Graph graph;
    graph.output(graph.add(conv, graph.input(dims, in), out));
    expectDeviceLocal(graph, 1, {randomCodes(dims, 3)});
  }
  // Flattening and along W, with a bias and without one (an int image of zeros in its place).
  for (const bool alongWidth : {false, true}) {
    for (const bool bias : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "inner product, along W " << alongWidth << ", bias " << bias);
      writer::InnerProduct product = {.outputs = {7, 1, 1}};
      if (alongWidth) {
        product.axisInputWidth = dims.w;
        product.axisOutputs = 5;
      }
      const int outputs = alongWidth ? 5 : 7;
      const int length = alongWidth ? dims.w : dims.c * dims.h * dims.w;
      writer::QuantizedFilters& filters = product.quantized.emplace();
      const Array weights = randomCodes({outputs, length, 1, 1}, 4);
      filters.weights.assign(weights.values.begin(), weights.values.end());
      if (bias) filters.bias.assign(static_cast<size_t>(outputs), -50);
      filters.weightZeroPoints = {125};
      filters.multipliers = {1'500'000'000};
      filters.shifts = {40};
      writer::Graph graph;
      graph.output(graph.add(product, graph.input(dims, in), out));
      expectDeviceLocal(graph, 0, {randomCodes(dims, 5)});
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
