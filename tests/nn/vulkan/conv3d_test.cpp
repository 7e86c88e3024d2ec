#include "netwriter/ops/conv3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nn/gpu/vulkan/pipeline.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/ops/volume/conv3d_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

using writer::Conv3D;

class VulkanConv3D : public testing::TestWithParam<Backend> {
 protected:
  static bool buffers() { return std::string_view(GetParam().name).starts_with("VulkanBuffer"); }
  static uint32_t elementBytes() {
    return GetParam().target.dataType == QenN_DataType::kFloat16 ? 2 : 4;
  }

  static Conv3D withParams(Conv3D conv, int inputChannels, uint32_t seed) {
    const int taps = inputChannels * conv.kernel.volume();
    conv.weights = randomValues(static_cast<size_t>(conv.outputs * taps), seed,
                                12.0F / std::sqrt(static_cast<float>(taps)));
    if (conv.bias.empty()) conv.bias = randomValues(conv.outputs, seed + 1);
    conv.slopes = randomValues(conv.outputs, seed + 2);
    return conv;
  }

  static void expectMatches(const Conv3D& conv, const Dims& input, std::vector<Dims> reshape = {}) {
    expectMatchesReference(graphOf(withParams(conv, input.c, 7), {input}),
                           {.backends = {GetParam()}, .reshapeTo = std::move(reshape)});
  }

  // The written model, for changes to its stored objects before it is created.
  static writer::Model modelOf(const Conv3D& conv, const Dims& input) {
    if (GetParam().select != nullptr) GetParam().select();
    return write(graphOf(withParams(conv, input.c, 3), {input}), GetParam().target);
  }
};
INSTANTIATE_ON_BACKENDS(VulkanConv3D, onVulkan());

// Windows, strides and dilations, pads wider than the data and pads of the depth alone. Images
// pad with zeros only; buffers run every border rule through the padded copy.
TEST_P(VulkanConv3D, EveryWindowAndPadMatchesTheReference) {
  const struct {
    Extent3 kernel, stride, dilation;
    Pads3 pads;
  } kWindows[] = {
      {{3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}}},
      {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {{0, 1}, {1, 0}, {2, 2}}},
      {{3, 3, 3}, {1, 1, 1}, {2, 2, 2}, {{2, 2}, {0, 3}, {2, 1}}},
      {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {{4, 1}, {1, 1}, {0, 2}}},  // wider than the depth
      {{3, 1, 2}, {1, 1, 1}, {1, 1, 1}, {{2, 1}, {0, 0}, {0, 0}}},  // the depth alone
      {{2, 3, 2}, {1, 2, 1}, {1, 1, 2}, {}},                        // no two sides alike
  };
  const Dims input = {2, 5, 7, 9, 3};  // N, C, H, W, D
  using enum QenN_PadType;
  for (const auto& [kernel, stride, dilation, pads] : kWindows) {
    for (const QenN_PadType type : {kConstant, kReplicate, kReflect, kSymmetric}) {
      if (!buffers() && type != kConstant) continue;
      SCOPED_TRACE(testing::Message() << "kernel " << kernel.d << "x" << kernel.h << "x" << kernel.w
                                      << ", pads " << pads.d.before << "/" << pads.h.before << "/"
                                      << pads.w.before << ", pad type " << toInt(type));
      expectMatches({.outputs = 6,
                     .kernel = kernel,
                     .stride = stride,
                     .dilation = dilation,
                     .pads = pads,
                     .padType = type,
                     .padValue = buffers() ? 0.25F : 0.0F},
                    input);
    }
  }
}

// Every forward adds the device time of its pipelines, the padded copy's among them in buffer mode.
TEST_P(VulkanConv3D, ForwardCollectsTheTimeOfItsPipelines) {
  const Conv3D conv = {.outputs = 4, .kernel = {3, 3, 3}, .pads = {{1, 1}, {1, 1}, {1, 1}}};
  const Dims input = {1, 3, 6, 7, 5};
  LiveNet net(modelOf(conv, input));
  VulkanCollectTiming(nullptr, 1);
  ASSERT_EQ(net.run(randomInputs(graphOf(withParams(conv, input.c, 3), {input}))), Result::kOk);
  const auto& env = net.middleEnv<QenN_Conv3DVkEnv>();
  const VulkanTimingSums sums = vulkanCollectedTiming();
  ASSERT_EQ(sums.perKernel.size(), buffers() ? 2U : 1U);
  EXPECT_GT(sums.perKernel.at(env.step.pipeline.get()->kernelName), 0.0F);
  if (buffers()) {
    EXPECT_GT(sums.perKernel.at(env.pad.pipeline.get()->kernelName), 0.0F);
  }
  VulkanCollectTiming(nullptr, 1);
}

// Each activation, one without a bias, and a smaller input after the first run, which keeps the
// planned copy.
TEST_P(VulkanConv3D, ActivationsBiasAndReshape) {
  for (const Activation activation : kActivations) {
    SCOPED_TRACE(testing::Message() << "activation " << toInt(activation));
    expectMatches({.outputs = 9,
                   .kernel = {3, 3, 3},
                   .pads = {{1, 1}, {1, 1}, {1, 1}},
                   .activation = activation},
                  {2, 6, 6, 7, 5}, {{1, 6, 4, 5, 3}});
  }
  Conv3D bare =
      withParams({.outputs = 5, .kernel = {1, 3, 3}, .activation = Activation::kRelu}, 4, 11);
  bare.bias.clear();
  expectMatchesReference(graphOf(bare, {{2, 4, 5, 6, 3}}), {.backends = {GetParam()}});
}

// What the shaders cannot do, and a stored image whose copy is missing or misnamed.
TEST_P(VulkanConv3D, RefusesWhatItCannotRun) {
  const Dims input = {1, 4, 5, 5, 3};
  const Conv3D grouped = {.outputs = 4, .kernel = {3, 3, 3}, .groups = 2};
  EXPECT_EQ(resultOf(graphOf(withParams(grouped, 2, 1), {input}), GetParam()),
            Result::kUnsupported);

  const Conv3D padded = {.outputs = 4, .kernel = {3, 3, 3}, .pads = {{1, 0}, {0, 0}, {0, 0}}};
  const Conv3D reflected = {.outputs = 4,
                            .kernel = {3, 3, 3},
                            .pads = {{1, 1}, {1, 1}, {1, 1}},
                            .padType = QenN_PadType::kReflect};
  const Result reflectResult =
      resultOf(graphOf(withParams(reflected, input.c, 1), {input}), GetParam());
  EXPECT_EQ(reflectResult, buffers() ? Result::kOk : Result::kUnsupported);
  // Constant pads of another value than zero likewise need the copy.
  Conv3D valued = reflected;
  valued.padType = QenN_PadType::kConstant;
  valued.padValue = 0.25F;
  EXPECT_EQ(resultOf(graphOf(withParams(valued, input.c, 1), {input}), GetParam()),
            buffers() ? Result::kOk : Result::kUnsupported);

  writer::Model noCopy = modelOf(padded, input);
  storedEnv<QenN_Conv3DVkEnv>(noCopy).padded = 0;
  EXPECT_EQ(LiveNet(noCopy).created(), buffers() ? Result::kBadArgument : Result::kOk);

  writer::Model badBlock = modelOf(padded, input);
  storedEnv<QenN_Conv3DVkEnv>(badBlock).block = 1000;
  EXPECT_EQ(LiveNet(badBlock).created(), buffers() ? Result::kBadArgument : Result::kOk);

  writer::Model unknownType = modelOf(padded, input);
  storedOp<QenN_Conv3DLayer>(unknownType).layer.pad_type = 4;
  EXPECT_EQ(LiveNet(unknownType).created(), Result::kUnsupported);

  // A bias flag over the params of a prelu layer without bias: the slopes are no bias.
  Conv3D prelu =
      withParams({.outputs = 4, .kernel = {3, 3, 3}, .activation = Activation::kPrelu}, input.c, 1);
  prelu.bias.clear();
  if (GetParam().select != nullptr) GetParam().select();
  writer::Model flagged = write(graphOf(prelu, {input}), GetParam().target);
  ASSERT_EQ(LiveNet(flagged).created(), Result::kOk);
  storedOp<QenN_Conv3DLayer>(flagged).layer.bias_term = 1;
  EXPECT_EQ(LiveNet(flagged).created(), Result::kBadArgument);

  // A larger input than the blocks were planned for: the copy's in buffer mode, and in either mode
  // the activations' own, which no image or buffer of theirs holds.
  LiveNet net(modelOf(padded, input));
  ASSERT_EQ(net.created(), Result::kOk);
  const std::vector<Array> larger =
      randomInputs(graphOf(withParams(padded, input.c, 3), {{1, 4, 7, 7, 5}}));
  EXPECT_EQ(net.run(larger), Result::kBadArgument);
}

// SAME pads follow the input: a layer written without them gains them at a smaller input, where
// only the padded copy could give their border rule.
TEST_P(VulkanConv3D, PadsGainedAtAReshapeAreRefused) {
  const Conv3D conv = {.outputs = 3,
                       .kernel = {2, 2, 2},
                       .stride = {2, 2, 2},
                       .padMode = PadMode::kSame,
                       .padType = QenN_PadType::kReplicate};
  const Dims planned = {1, 3, 6, 6, 6};
  LiveNet net(modelOf(conv, planned));
  ASSERT_EQ(net.created(), Result::kOk);
  const writer::Graph graph = graphOf(withParams(conv, planned.c, 3), {planned});
  const std::vector<Array> first = randomInputs(graph);
  ASSERT_EQ(net.run(first), Result::kOk);
  const std::vector<Array> odd =
      randomInputs(graphOf(withParams(conv, planned.c, 3), {{1, 3, 5, 5, 5}}));
  EXPECT_EQ(net.run(odd), buffers() ? Result::kBadArgument : Result::kUnsupported);
}

// Every param lives in device-local memory, made by its layout: images in image mode, whose
// weights hold a texel of four outputs for each input channel, output four and tap. Params are
// marked constant, the output written and what the convolution reads read.
TEST_P(VulkanConv3D, ParamsAreDeviceTensorsMadeByTheirLayout) {
  const Conv3D conv = {.outputs = 6,
                       .kernel = {3, 2, 1},
                       .pads = {{1, 1}, {0, 0}, {0, 0}},
                       .activation = Activation::kPrelu};
  const Dims input = {1, 5, 4, 5, 3};
  LiveNet net(modelOf(conv, input));
  ASSERT_EQ(net.run(randomInputs(graphOf(withParams(conv, input.c, 3), {input}))), Result::kOk);
  QenN_Net& live = *net.handle();
  const Op<QenN_Conv3DLayer> op(live, live.items(live.layers.middle)[0]);
  ASSERT_EQ(op.params.size(), 3);
  const uint32_t constant = buffers() ? kVulkanBufferRead : kVulkanImageConstant;
  for (const QenN_Tensor& param : op.params) {
    const VulkanTensor* device = vulkanTensorOf(param);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->hostVisible());
    EXPECT_EQ(device->kind(), buffers() ? VulkanTensor::Kind::kBuffer : VulkanTensor::Kind::kImage);
    EXPECT_EQ(device->accessMark(), constant);
  }
  const VulkanTensor* weights = vulkanTensorOf(op.params[0]);
  if (buffers()) {
    EXPECT_EQ(weights->byteSize(), 6U * 8 * 8 * elementBytes());  // taps, C and N in fours
  } else {
    EXPECT_EQ(weights->extent(), (VulkanExtent{8, 2, 6}));
  }
  EXPECT_EQ(vulkanTensorOf(op.output())->accessMark(),
            buffers() ? kVulkanBufferWritten : kVulkanImageWritten);
  const auto& env = net.middleEnv<QenN_Conv3DVkEnv>();
  const VulkanTensor* read = buffers() ? env.copy.get() : vulkanTensorOf(op.input());
  EXPECT_EQ(read->accessMark(), buffers() ? kVulkanBufferRead : kVulkanImageRead);
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The weights hold the channels that the net was written for: an input of other channels after a
// reshape is refused, in the same four-channel texels too (which would read zero weights for the
// extra channel) and beyond them (which would read past the weights).
TEST_P(VulkanConv3D, AnInputOfOtherChannelsIsRefused) {
  const Conv3D conv = {.outputs = 4, .kernel = {3, 3, 3}, .pads = {{1, 1}, {1, 1}, {1, 1}}};
  const Dims input = {1, 5, 5, 5, 3};
  LiveNet net(modelOf(conv, input));
  ASSERT_EQ(net.run(randomInputs(graphOf(withParams(conv, input.c, 3), {input}))), Result::kOk);
  for (const int channels : {6, 3}) {
    const Dims other = {1, channels, 5, 5, 3};
    EXPECT_EQ(net.run(randomInputs(graphOf(withParams(conv, channels, 3), {other}))),
              Result::kBadArgument)
        << channels << " channels";
  }
}

// A stored image whose param block ends before the last param does, or whose weights are not
// those of the layer.
TEST_P(VulkanConv3D, ParamsThatDoNotFitAreRefused) {
  const Conv3D conv = {.outputs = 4, .kernel = {3, 3, 3}};
  const Dims input = {1, 4, 5, 5, 3};
  writer::Model shortBlock = modelOf(conv, input);
  // The bias, the last param, takes one value for each of the four outputs.
  const uint32_t bias = 4 * elementBytes();
  endParamsAfter(shortBlock, bias);
  ASSERT_EQ(LiveNet(shortBlock).created(), Result::kOk);
  endParamsAfter(shortBlock, bias - 1);
  EXPECT_EQ(LiveNet(shortBlock).created(), Result::kBadArgument);

  writer::Model otherKernel = modelOf(conv, input);
  storedOp<QenN_Conv3DLayer>(otherKernel).params[0].dims.d = 2;
  EXPECT_EQ(LiveNet(otherKernel).created(), Result::kBadArgument);

  // A bias of fewer values than outputs, whose bytes lie in the block: the shader would read past.
  writer::Model shortBias = modelOf(conv, input);
  storedOp<QenN_Conv3DLayer>(shortBias).params[1].dims.n = 3;
  EXPECT_EQ(LiveNet(shortBias).created(), Result::kBadArgument);
}

TEST_P(VulkanConv3D, AMissingShaderFailsCreate) {
  const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
  const QenN_DataType type = half ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32;
  const Conv3D conv =
      withParams({.outputs = 2, .kernel = {3, 3, 3}, .pads = {{1, 1}, {0, 0}, {0, 0}}}, 3, 5);
  for (const char* shader : {"conv3d_w1h1d1", "pad3d"}) {
    SCOPED_TRACE(shader);
    const std::string hidden = vulkanShaderName(shader, type, !buffers());
    vulkanTestHooks().hiddenShader = hidden;
    const bool used = std::string_view(shader) != "pad3d" || buffers();
    EXPECT_EQ(resultOf(graphOf(conv, {{1, 3, 5, 5, 4}}), GetParam()),
              used ? Result::kUnavailable : Result::kOk);
    vulkanTestHooks().hiddenShader = {};
  }
}

}  // namespace
}  // namespace zephyl::nn::test
