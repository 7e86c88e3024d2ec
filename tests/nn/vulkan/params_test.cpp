// Where the Vulkan operators keep their params: each crosses once, at init, into device-local
// memory that the host never maps, as an image in image mode and a buffer in buffer mode.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/dense.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/unary.h"
#include "nn/core/layer.h"
#include "nn/core/net.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/vk_env.h"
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
