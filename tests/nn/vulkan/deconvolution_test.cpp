#include "netwriter/ops/deconvolution.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "nn/gpu/vulkan/shader_table.h"
#include "nn/ops/deconvolution/deconvolution_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

using writer::Deconvolution;

class VulkanDeconvolution : public testing::TestWithParam<Backend> {
 protected:
  static writer::Graph graphWith(Deconvolution deconv, const Dims& input) {
    const int taps = input.c / deconv.groups * deconv.kernel.h * deconv.kernel.w;
    deconv.weights =
        randomValues(deconv.outputs * taps, 1, 4.0F / std::sqrt(static_cast<float>(taps)));
    deconv.bias = randomValues(deconv.outputs, 2);
    deconv.slopes = randomValues(deconv.outputs, 3);
    return graphOf(deconv, {input});
  }
};
INSTANTIATE_ON_BACKENDS(VulkanDeconvolution, onVulkan());

TEST_P(VulkanDeconvolution, EveryWindowCropAndActivationMatchesTheReference) {
  const struct {
    Deconvolution deconv;
    Dims input;
  } kCases[] = {
      {{.outputs = 6, .kernel = {2, 2}, .stride = {2, 2}}, {2, 5, 7, 9}},
      {{.outputs = 5,
        .kernel = {3, 3},
        .stride = {2, 2},
        .pads = {1, 1, 2, 0},
        .outputPadding = {0, 1, 1, 3},
        .padValue = 0.5F,
        .activation = Activation::kPrelu},
       {2, 6, 5, 6}},
      {{.outputs = 7,
        .kernel = {3, 2},
        .stride = {1, 3},
        .dilation = {2, 1},
        .padMode = PadMode::kSame,
        .activation = Activation::kRelu6},
       {1, 4, 6, 5}},
      {{.outputs = 3, .kernel = {4, 4}, .stride = {2, 2}, .activation = Activation::kRelu},
       {2, 9, 3, 4}},
  };
  for (const auto& [deconv, input] : kCases) {
    SCOPED_TRACE(::testing::Message() << deconv.kernel.h << "x" << deconv.kernel.w << " stride "
                                      << deconv.stride.h << "x" << deconv.stride.w);
    expectMatchesReference(graphWith(deconv, input),
                           {.backends = {GetParam()}, .reshapeTo = {{1, input.c, 3, 2}}});
  }
}

TEST(VulkanDeconvolutionShader, IsNamedByWindowStrideAndDilation) {
  const struct {
    int32_t kernel;
    int32_t stride;
    int32_t dilation;
    std::string_view name;
  } kCases[] = {
      {4, 2, 1, "deconvolution_k4s2d1_w4h2c1"}, {4, 1, 1, "deconvolution_w4h2c1"},
      {3, 2, 1, "deconvolution_k3d1s2_w4h2c1"}, {3, 2, 2, "deconvolution_w4h2c1"},
      {2, 2, 1, "deconvolution_w4h2c1"},
  };
  for (const auto& [kernel, stride, dilation, name] : kCases) {
    QenN_DeconvLayer layer;
    layer.kernel_w = layer.kernel_h = kernel;
    layer.stride_w = layer.stride_h = stride;
    layer.dilation_w = layer.dilation_h = dilation;
    EXPECT_EQ(QenN_DeConvVkEnv::shaderFor(layer), name)
        << kernel << " " << stride << " " << dilation;
  }
  // Both directions must match.
  QenN_DeconvLayer wide;
  wide.kernel_w = wide.kernel_h = 4;
  wide.stride_w = 2;
  wide.dilation_w = wide.dilation_h = 1;
  EXPECT_EQ(QenN_DeConvVkEnv::shaderFor(wide), "deconvolution_w4h2c1");
  for (int32_t QenN_DeconvLayer::*field :
       {&QenN_DeconvLayer::kernel_w, &QenN_DeconvLayer::kernel_h, &QenN_DeconvLayer::stride_h,
        &QenN_DeconvLayer::dilation_w, &QenN_DeconvLayer::dilation_h}) {
    QenN_DeconvLayer off;
    off.kernel_w = off.kernel_h = 3;
    off.stride_w = off.stride_h = 2;
    off.dilation_w = off.dilation_h = 1;
    off.*field += 1;
    EXPECT_EQ(QenN_DeConvVkEnv::shaderFor(off), "deconvolution_w4h2c1");
  }
}

// The extent covers the full result, 34 x 34 for 16 x 16 through 4x4 of stride 2, in invocations
// of 4 x 2 pixels; a record that fixes its extent and local size keeps both and still computes
// the layer.
TEST_P(VulkanDeconvolution, StoresTheFullResultsExtentAndKeepsAFixedOne) {
  const writer::Graph graph = graphWith(
      {.outputs = 6, .kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 1, 1}}, {2, 5, 16, 16});
  const bool images = !std::string_view(GetParam().name).starts_with("VulkanBuffer");
  const QenN_DataType type = GetParam().target.dataType;
  expectMatchesReference(graph, {.backends = {GetParam()}});
  {
    LiveNet net(graph, GetParam());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const QenN_DeConvVkEnv& env = net.middleEnv<QenN_DeConvVkEnv>();
    EXPECT_EQ(env.deconv_extent, (std::array<uint32_t, 3>{9, 17, 2 * 2}));
    ASSERT_NE(env.deconv_pipeline.get(), nullptr);
    EXPECT_EQ(env.deconv_pipeline.get()->kernelName,
              vulkanShaderName("deconvolution_k4s2d1_w4h2c1", type, images));
    const VulkanSize local = env.deconv_pipeline.get()->local;
    EXPECT_EQ(env.deconv_local, (std::array<uint32_t, 3>{local.x, local.y, local.z}));
    EXPECT_GT(local.x * local.y * local.z, 1U);
  }
  {
    // A dilated kernel spans (kernel - 1) dilation + 1: 15 x 15 through 3x3 of stride 2 and
    // dilation 3 gives 35 x 35, which rounds unlike 3 x 3 positions of 3 would. The extent
    // follows that full result, not the cropped output of 33 x 33.
    const writer::Graph dilated = graphWith({.outputs = 3,
                                             .kernel = {3, 3},
                                             .stride = {2, 2},
                                             .dilation = {3, 3},
                                             .pads = {1, 1, 1, 1}},
                                            {1, 2, 15, 15});
    LiveNet net(dilated, GetParam());
    ASSERT_EQ(net.run(randomInputs(dilated)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_DeConvVkEnv>().deconv_extent, (std::array<uint32_t, 3>{9, 18, 1}));
  }
  {
    // Strides of 3 down and 2 across: 16 x 16 gives a full result of 48 x 33 (cut to 46 x 31),
    // 24 x 9 invocations; one column short of it, or the strides crossed, rounds to another count.
    const writer::Graph uneven = graphWith(
        {.outputs = 3, .kernel = {3, 3}, .stride = {3, 2}, .pads = {1, 1, 1, 1}}, {1, 2, 16, 16});
    LiveNet net(uneven, GetParam());
    ASSERT_EQ(net.run(randomInputs(uneven)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_DeConvVkEnv>().deconv_extent, (std::array<uint32_t, 3>{9, 24, 1}));
  }

  if (GetParam().select != nullptr) GetParam().select();
  writer::Model model = write(graph, GetParam().target);
  QenN_DeConvVkEnv& stored = storedEnv<QenN_DeConvVkEnv>(model);
  stored.deconv_fixed = 1;
  stored.deconv_extent = {3, 5, 1};  // short of the output: the dispatch still covers it
  stored.deconv_local = {2, 4, 1};
  LiveNet fixed(model);
  ASSERT_EQ(fixed.run(randomInputs(graph)), Result::kOk);
  const QenN_DeConvVkEnv& kept = fixed.middleEnv<QenN_DeConvVkEnv>();
  EXPECT_EQ(kept.deconv_extent, (std::array<uint32_t, 3>{3, 5, 1}));
  EXPECT_EQ(kept.deconv_pipeline.get()->local, (VulkanSize{2, 4, 1}));
  expectModelMatches(model, graph, GetParam().tolerance);
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The full size is worked out from the weights' own kernel: stored weights of another shape than
// the layer's are refused when the net is made.
TEST_P(VulkanDeconvolution, WeightsOfAnotherKernelAreRefused) {
  const writer::Graph graph =
      graphWith({.outputs = 4, .kernel = {3, 2}, .stride = {2, 2}}, {1, 3, 4, 5});
  if (GetParam().select != nullptr) GetParam().select();
  ASSERT_EQ(LiveNet(write(graph, GetParam().target)).created(), Result::kOk);
  // The same count of weights, 2 x 3 where the layer says 3 x 2.
  writer::Model crossed = write(graph, GetParam().target);
  Dims& weights = storedOp<QenN_DeconvLayer>(crossed).params[0].dims;
  std::swap(weights.w, weights.h);
  EXPECT_EQ(LiveNet(crossed).created(), Result::kBadArgument);
}

// The weights go to the device at init for the input's channels then: a reshape to other
// channels (within the same texels) is refused.
TEST_P(VulkanDeconvolution, AReshapeToOtherChannelsIsRefused) {
  const writer::Graph graph =
      graphWith({.outputs = 4, .kernel = {2, 2}, .stride = {2, 2}}, {1, 5, 4, 5});
  LiveNet net(graph, GetParam());
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  const std::vector<Array> inputs = {randomArray({1, 6, 4, 5}, 7)};
  EXPECT_EQ(net.run(inputs), Result::kBadArgument);
}

TEST_P(VulkanDeconvolution, GroupsAreRefused) {
  const writer::Graph graph =
      graphWith({.outputs = 4, .kernel = {2, 2}, .stride = {2, 2}, .groups = 2}, {1, 4, 3, 3});
  EXPECT_EQ(resultOf(graph, GetParam()), Result::kUnsupported);
}

}  // namespace
}  // namespace zephyl::nn::test
