#include "netwriter/ops/convolution.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;

constexpr uint32_t kWide = QenN_ConvVkEnv::kWideVendor;

// The device reports `vendor` (0: its own) to the runtimes made while this lives.
class VendorAs {
 public:
  explicit VendorAs(uint32_t vendor) : saved_(vulkanTestHooks().vendorId) {
    vulkanTestHooks().vendorId = vendor;
  }
  ~VendorAs() { vulkanTestHooks().vendorId = saved_; }
  VendorAs(const VendorAs&) = delete;
  VendorAs& operator=(const VendorAs&) = delete;

 private:
  uint32_t saved_;
};

class VulkanConvolution : public testing::TestWithParam<Backend> {
 protected:
  void expectMatches(const Convolution& conv, const Dims& input, std::vector<Dims> reshape = {}) {
    expectMatchesReference(graphOf(withParams(conv, input.c), {input}),
                           {.backends = {GetParam()}, .reshapeTo = std::move(reshape)});
  }

  static Convolution withParams(Convolution conv, int inputChannels) {
    const int taps = inputChannels / conv.groups * conv.kernel.h * conv.kernel.w;
    conv.weights =
        randomValues(conv.outputs * taps, 1, 12.0F / std::sqrt(static_cast<float>(taps)));
    if (conv.bias.empty()) conv.bias = randomValues(conv.outputs, 2);
    conv.slopes = randomValues(conv.outputs, 3);
    return conv;
  }
};
INSTANTIATE_ON_BACKENDS(VulkanConvolution, onVulkan());

// Every form of the direct shader: four pixels an invocation, eight (the 3x3 layers on the wide
// vendor's devices, with rows that end in a partial block) and the grouped form below.
TEST_P(VulkanConvolution, EveryWindowMatchesTheReference) {
  const struct {
    Convolution conv;
    Dims input;
    uint32_t vendor = 0;
  } kCases[] = {
      {{.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame}, {2, 5, 9, 11}},
      {{.outputs = 5, .kernel = {5, 3}, .stride = {2, 2}, .pads = {2, 1, 1, 0}}, {2, 6, 13, 10}},
      {{.outputs = 7, .kernel = {3, 3}, .dilation = {2, 3}, .padMode = PadMode::kSame},
       {1, 6, 11, 14}},
      {{.outputs = 9, .kernel = {1, 1}, .stride = {1, 2}}, {2, 13, 7, 9}},
      {{.outputs = 3, .kernel = {5, 7}}, {2, 4, 5, 7}},  // as large as the input
      {{.outputs = 5, .kernel = {3, 3}, .padMode = PadMode::kSame}, {1, 3, 4, 37}},  // long rows
      {{.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame}, {2, 5, 9, 11}, kWide},
      {{.outputs = 5,
        .kernel = {3, 3},
        .pads = {1, 2, 0, 1},
        .padType = QenN_PadType::kReflect,
        .activation = Activation::kPrelu},
       {1, 6, 7, 21},
       kWide},
      {{.outputs = 9, .kernel = {3, 3}}, {2, 3, 5, 10}, kWide},  // one full block of eight
      // Strided, the wide vendor's devices take four pixels too.
      {{.outputs = 4, .kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame},
       {1, 5, 9, 19},
       kWide},
  };
  for (const auto& [conv, input, vendor] : kCases) {
    SCOPED_TRACE(::testing::Message() << conv.kernel.h << "x" << conv.kernel.w << " on " << input.c
                                      << " channels, vendor " << vendor);
    const VendorAs reported(vendor);
    expectMatches(conv, input);
  }
}

// The pipeline that each layer gets, its extent and the constants that tell the forms apart: the
// activation and pad type last for one group, the groups' texels and the activation for groups.
TEST_P(VulkanConvolution, EachLayerGetsThePipelineOfItsShapeAndVendor) {
  using enum QenN_PadType;
  const struct {
    Convolution conv;
    uint32_t vendor;
    const char* shader;
    std::array<uint32_t, 3> extent;
    std::array<uint32_t, 2> lastOptions;
  } kCases[] = {
      // 6 channels of 9 x 21: a 3x3 window leaves 7 x 19, two batches.
      {{.outputs = 6, .kernel = {3, 3}}, kWide, QenN_ConvVkEnv::kShaderW8, {3, 7, 4}, {1, 3}},
      {{.outputs = 6, .kernel = {3, 3}}, 0, QenN_ConvVkEnv::kShaderW4, {5, 7, 4}, {1, 3}},
      {{.outputs = 6, .kernel = {3, 3}, .stride = {2, 1}},
       kWide,
       QenN_ConvVkEnv::kShaderW4,
       {5, 4, 4},
       {1, 3}},
      {{.outputs = 6, .kernel = {3, 3}, .dilation = {1, 2}},
       kWide,
       QenN_ConvVkEnv::kShaderW4,
       {5, 7, 4},
       {1, 3}},
      {{.outputs = 9, .kernel = {1, 1}}, kWide, QenN_ConvVkEnv::kShaderW4, {6, 9, 6}, {1, 3}},
      {{.outputs = 6, .kernel = {5, 3}}, kWide, QenN_ConvVkEnv::kShaderW4, {5, 5, 4}, {1, 3}},
      // Runs of 63 and 66 source pixels, either side of the longest that the four-pixel form keeps.
      {{.outputs = 6, .kernel = {3, 3}, .stride = {1, 20}},
       0,
       QenN_ConvVkEnv::kShaderW4,
       {1, 7, 4},
       {1, 3}},
      {{.outputs = 6, .kernel = {3, 3}, .stride = {1, 21}},
       0,
       QenN_ConvVkEnv::kShaderW8,
       {1, 7, 4},
       {1, 3}},
      // A run of exactly 64 (a window four wide) is still kept.
      {{.outputs = 6, .kernel = {3, 4}, .stride = {1, 20}},
       0,
       QenN_ConvVkEnv::kShaderW4,
       {1, 7, 4},
       {1, 3}},
      // A stride of 2^29 gives one column; the four-pixel form would keep a run of 3 x 2^29 + 3
      // source pixels, which the driver once made arrays of as it built the pipeline.
      {{.outputs = 6, .kernel = {3, 3}, .stride = {1, 1 << 29}},
       0,
       QenN_ConvVkEnv::kShaderW8,
       {1, 7, 4},
       {1, 3}},
      {{.outputs = 6, .kernel = {3, 3}, .groups = 6},
       kWide,
       QenN_ConvVkEnv::kShaderGrouped,
       {19, 7, 4},
       {2, 1}},
      {{.outputs = 12, .kernel = {3, 3}, .groups = 6},
       0,
       QenN_ConvVkEnv::kShaderGrouped,
       {19, 7, 6},
       {2, 1}},
  };
  const bool images = !std::string_view(GetParam().name).starts_with("VulkanBuffer");
  const QenN_DataType type = GetParam().target.dataType;
  for (const auto& [layer, vendor, shader, extent, lastOptions] : kCases) {
    SCOPED_TRACE(::testing::Message() << layer.kernel.h << "x" << layer.kernel.w << ", "
                                      << layer.groups << " groups, vendor " << vendor);
    const VendorAs reported(vendor);
    Convolution conv = layer;
    conv.padType = kReplicate;
    conv.activation = Activation::kRelu;
    conv = withParams(conv, 6);
    const writer::Graph graph = graphOf(conv, {{2, 6, 9, 21}});
    LiveNet net(graph, GetParam());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const auto& env = net.middleEnv<QenN_ConvVkEnv>();
    ASSERT_NE(env.conv_pipeline.get(), nullptr);
    const VulkanPipeline& pipeline = *env.conv_pipeline.get();
    EXPECT_EQ(pipeline.kernelName, vulkanShaderName(shader, type, images));
    EXPECT_EQ(env.conv_extent, extent);
    ASSERT_EQ(pipeline.optionCount, 11U);
    EXPECT_EQ(pipeline.options[0], static_cast<uint32_t>(conv.kernel.w));
    EXPECT_EQ(pipeline.options[5], static_cast<uint32_t>(conv.stride.h));
    EXPECT_EQ(pipeline.options[8], 1U);  // the bias
    EXPECT_EQ((std::array{pipeline.options[9], pipeline.options[10]}), lastOptions);
    expectMatchesReference(graph, {.backends = {GetParam()}});
  }
}

TEST_P(VulkanConvolution, EveryPadTypeAndActivationSurvivesAReshape) {
  using enum QenN_PadType;
  const std::pair<Activation, QenN_PadType> kCases[] = {{Activation::kNone, kConstant},
                                                        {Activation::kRelu, kReflect},
                                                        {Activation::kRelu6, kReplicate},
                                                        {Activation::kPrelu, kSymmetric},
                                                        {Activation::kPrelu, kConstant}};
  for (const auto& [activation, padType] : kCases) {
    SCOPED_TRACE(::testing::Message() << "activation " << static_cast<int>(activation)
                                      << ", pad type " << static_cast<int>(padType));
    const Convolution conv = {.outputs = 6,
                              .kernel = {3, 3},
                              .pads = {2, 3, 1, 2},
                              .padType = padType,
                              .padValue = 0.5F,
                              .activation = activation};
    expectMatches(conv, {2, 5, 9, 13}, {{1, 5, 4, 6}});
  }
}

// A padded layer is planned a copy of its input. In buffer mode, or for a border other than the
// constant, "padding" writes the input with its border into the copy's block and the convolution
// reads it without pads; in image mode a constant border stays with the shader, and the input's
// image is cleared past the tensor instead. A net stored without the plan still pads in the shader,
// with each border type, along rows of four pixels whose last block is partial and in the grouped
// form.
TEST_P(VulkanConvolution, APaddedLayerCopiesItsInputOrClearsItsImage) {
  using enum QenN_PadType;
  const bool images = !std::string_view(GetParam().name).starts_with("VulkanBuffer");
  const QenN_DataType type = GetParam().target.dataType;
  const struct {
    int groups;
    QenN_PadType padType;
    int right = 3;  // the right and bottom pads
    int bottom = 1;
  } kCases[] = {{1, kConstant},    {1, kReflect},    {1, kSymmetric},     {1, kReplicate},
                {5, kConstant},    {5, kReflect},    {5, kSymmetric},     {5, kReplicate},
                {1, kConstant, 1}, {1, kReflect, 1}, {1, kConstant, 1, 3}};
  for (const auto& [groups, padType, right, bottom] : kCases) {
    SCOPED_TRACE(::testing::Message() << groups << " groups, pad type " << static_cast<int>(padType)
                                      << ", pads right " << right << " bottom " << bottom);
    const Convolution conv = withParams({.outputs = 5,
                                         .kernel = {3, 3},
                                         .groups = groups,
                                         .pads = {1, 2, bottom, right},
                                         .padType = padType,
                                         .padValue = 0.5F,
                                         .activation = Activation::kRelu},
                                        5);
    const writer::Graph graph = graphOf(conv, {{2, 5, 6, 7}});
    const std::vector<Array> inputs = randomInputs(graph);
    LiveNet net(graph, GetParam());
    ASSERT_EQ(net.run(inputs), Result::kOk);
    const Array planned = net.outputs().at(0);
    const auto& env = net.middleEnv<QenN_ConvVkEnv>();
    EXPECT_EQ(env.pre_pad, 1U);
    ASSERT_NE(env.conv_pipeline.get(), nullptr);
    const VulkanPipeline& pipeline = *env.conv_pipeline.get();
    const bool copies = !images || padType != kConstant;
    if (copies) {
      ASSERT_NE(env.pad_pipeline.get(), nullptr);
      const VulkanPipeline& padding = *env.pad_pipeline.get();
      EXPECT_EQ(padding.kernelName, vulkanShaderName(QenN_ConvVkEnv::kShaderPadding, type, images));
      ASSERT_EQ(padding.optionCount, 2U);
      EXPECT_EQ(padding.options[0], static_cast<uint32_t>(padType));
      EXPECT_EQ(padding.options[1], std::bit_cast<uint32_t>(0.5F));
      EXPECT_EQ(env.pad_image.get(),
                QenN_VkMemCtx_GetTensor(*net.handle(), static_cast<uint32_t>(env.pad_block)));
      EXPECT_EQ(env.pad_extent,
                (std::array<uint32_t, 3>{2 + 7 + static_cast<uint32_t>(right),
                                         1 + 6 + static_cast<uint32_t>(bottom), 2 * 2}));
      // The copy holds the pads: none are left for the shader.
      EXPECT_EQ((std::array{pipeline.options[6], pipeline.options[7]}), (std::array{0U, 0U}));
      EXPECT_EQ(env.clear_right_pipeline.get(), nullptr);
    } else {
      EXPECT_EQ(env.pad_pipeline.get(), nullptr);
      EXPECT_EQ(env.pad_image.get(), nullptr);
      for (const auto* clear : {env.clear_right_pipeline.get(), env.clear_bottom_pipeline.get()}) {
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(clear->kernelName, vulkanShaderName(QenN_ConvVkEnv::kShaderClear, type, true));
      }
      const auto r = static_cast<uint32_t>(right);
      EXPECT_EQ(env.clear_right_extent, (std::array<uint32_t, 3>{r, 6, 2 * 2}));
      const auto b = static_cast<uint32_t>(bottom);
      EXPECT_EQ(env.clear_bottom_extent, (std::array<uint32_t, 3>{7 + r, b, 2 * 2}));
      // At a smaller size the clears run over what the input's image holds past the tensor, and
      // no further.
      ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{2, 5, 4, 5}}))), Result::kOk);
      QenN_Net& held = *net.handle();
      const VulkanExtent image = vulkanTensorOf(held[held.items(held.tensors)[0]])->extent();
      ASSERT_EQ(image, (VulkanExtent{7, 6, 2 * 2}));
      EXPECT_EQ(env.clear_right_pipeline.get()->global, (VulkanSize{std::min(r, 2U), 4, 2 * 2}));
      EXPECT_EQ(env.clear_bottom_pipeline.get()->global,
                (VulkanSize{std::min(5 + r, 7U), std::min(b, 2U), 2 * 2}));
      EXPECT_EQ((std::array{pipeline.options[6], pipeline.options[7]}), (std::array{2U, 1U}));
    }
    expectMatchesReference(graph, {.backends = {GetParam()}, .reshapeTo = {{1, 5, 4, 5}}});

    if (GetParam().select != nullptr) GetParam().select();
    writer::Model unplanned = write(graph, GetParam().target);
    storedEnv<QenN_ConvVkEnv>(unplanned).pre_pad = 0;
    LiveNet stored(unplanned);
    ASSERT_EQ(stored.run(inputs), Result::kOk);
    EXPECT_EQ(stored.middleEnv<QenN_ConvVkEnv>().pad_pipeline.get(), nullptr);
    expectClose(stored.outputs().at(0), planned, 1e-5);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// The copy's block must exist and hold the padded input; the constant border of image mode reads
// no block.
TEST_P(VulkanConvolution, AMissingOrShortPaddingBlockIsRefused) {
  using enum QenN_PadType;
  const bool images = !std::string_view(GetParam().name).starts_with("VulkanBuffer");
  for (const QenN_PadType padType : {kConstant, kSymmetric}) {
    SCOPED_TRACE(static_cast<int>(padType));
    const Convolution conv =
        withParams({.outputs = 4, .kernel = {3, 3}, .pads = {1, 1, 2, 2}, .padType = padType}, 4);
    const writer::Graph graph = graphOf(conv, {{1, 4, 5, 6}});
    const Result expected = images && padType == kConstant ? Result::kOk : Result::kBadArgument;
    if (GetParam().select != nullptr) GetParam().select();
    writer::Model missing = write(graph, GetParam().target);
    storedEnv<QenN_ConvVkEnv>(missing).pad_block = 1000;
    EXPECT_EQ(LiveNet(missing).created(), expected);

    writer::Model shortBlock = write(graph, GetParam().target);
    QenN_Net& stored = storedNet(shortBlock);
    const auto records = stored.items(stored[stored.memoryContext.as<QenN_VkMemCtx>()].records);
    QenN_VkMemCtx::Record& record =
        records[static_cast<size_t>(storedEnv<QenN_ConvVkEnv>(shortBlock).pad_block)];
    EXPECT_EQ(record.width, 6U + 3);
    record.width -= 1;
    EXPECT_EQ(LiveNet(shortBlock).created(), expected);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST_P(VulkanConvolution, DepthwiseGroupsAndNoBias) {
  expectMatches({.outputs = 6,
                 .kernel = {3, 3},
                 .groups = 6,
                 .padMode = PadMode::kSame,
                 .activation = Activation::kPrelu},
                {2, 6, 9, 7});
  expectMatches(
      {.outputs = 10, .kernel = {3, 5}, .stride = {2, 1}, .groups = 5, .pads = {1, 2, 1, 2}},
      {2, 5, 8, 9});
  expectMatches({.outputs = 2, .kernel = {3, 3}, .groups = 2}, {1, 2, 5, 6});  // two groups
  Convolution bare = {.outputs = 5, .kernel = {3, 3}, .activation = Activation::kRelu};
  bare = withParams(bare, 6);
  bare.bias.clear();
  expectMatchesReference(graphOf(bare, {{1, 6, 7, 8}}), {.backends = {GetParam()}});
}

// The three Winograd passes against the double-precision reference and against the direct shader
// on the same inputs, with every pad type and activation, odd sizes and partial texels.
TEST_P(VulkanConvolution, WinogradMatchesTheReferenceAndTheDirectShader) {
  using enum QenN_PadType;
  const struct {
    Convolution conv;
    Dims input;
  } kCases[] = {
      {{.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame, .activation = Activation::kRelu},
       {2, 5, 9, 11}},
      {{.outputs = 5,
        .kernel = {3, 3},
        .pads = {2, 3, 1, 2},
        .padType = kReflect,
        .activation = Activation::kPrelu},
       {1, 6, 10, 13}},
      {{.outputs = 9, .kernel = {3, 3}}, {2, 6, 8, 7}},  // no pads, 6 x 5 outputs
      {{.outputs = 4,
        .kernel = {3, 3},
        .pads = {1, 1, 1, 1},
        .padType = kSymmetric,
        .activation = Activation::kRelu6},
       {1, 3, 7, 6}},
      {{.outputs = 7, .kernel = {3, 3}, .pads = {1, 0, 2, 1}, .padType = kReplicate},
       {1, 9, 5, 21}},
      {{.outputs = 3, .kernel = {3, 3}, .pads = {1, 1, 1, 1}, .padValue = 0.5F},
       {1, 4, 3, 3}},  // one tile row that is all but border
      // Rows of more tiles and more output texels than one product invocation takes, with a
      // partial last group of each.
      {{.outputs = 21, .kernel = {3, 3}, .padMode = PadMode::kSame}, {2, 5, 3, 141}},
  };
  for (const auto& [layer, input] : kCases) {
    SCOPED_TRACE(::testing::Message() << input.c << " -> " << layer.outputs << " channels, "
                                      << input.h << " x " << input.w);
    const Convolution direct = withParams(layer, input.c);
    Convolution winograd = direct;
    winograd.vulkanWinograd = true;
    expectMatchesReference(graphOf(winograd, {input}), {.backends = {GetParam()}});

    const std::vector<Array> inputs = randomInputs(graphOf(direct, {input}), 7);
    LiveNet fast(graphOf(winograd, {input}), GetParam());
    LiveNet plain(graphOf(direct, {input}), GetParam());
    ASSERT_EQ(fast.run(inputs), Result::kOk);
    ASSERT_EQ(plain.run(inputs), Result::kOk);
    EXPECT_EQ(fast.middleEnv<QenN_ConvVkEnv>().wino_mode, 1U);
    EXPECT_EQ(plain.middleEnv<QenN_ConvVkEnv>().wino_mode, 0U);
    const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
    expectClose(fast.outputs().at(0), plain.outputs().at(0), half ? 6e-3 : 1e-5);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST_P(VulkanConvolution, WinogradRunsAgainAtASmallerSizeAndRefusesALargerOne) {
  Convolution conv = withParams(
      {.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame, .vulkanWinograd = true}, 5);
  expectMatchesReference(graphOf(conv, {{2, 5, 9, 13}}),
                         {.backends = {GetParam()}, .reshapeTo = {{1, 5, 4, 7}}});

  // The blocks were planned for the first size; a larger one has no room in them.
  LiveNet net(graphOf(conv, {{1, 5, 6, 6}}), GetParam());
  ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{1, 5, 6, 6}}))), Result::kOk);
  EXPECT_EQ(net.run(randomInputs(graphOf(conv, {{1, 5, 12, 6}}))), Result::kBadArgument);

  // A stored image whose block numbers name no block, or that asks a layer of another shape for
  // this form.
  const auto modelOf = [&](const Convolution& layer) {
    if (GetParam().select != nullptr) GetParam().select();
    return write(graphOf(layer, {{1, 5, 6, 6}}), GetParam().target);
  };
  writer::Model noBlock = modelOf(conv);
  storedEnv<QenN_ConvVkEnv>(noBlock).tileBlock = 1000;
  EXPECT_EQ(LiveNet(noBlock).created(), Result::kBadArgument);
  writer::Model negative = modelOf(conv);
  storedEnv<QenN_ConvVkEnv>(negative).productBlock = -1;
  EXPECT_EQ(LiveNet(negative).created(), Result::kBadArgument);
  Convolution strided = conv;
  strided.stride = {2, 2};
  writer::Model wrongShape = modelOf(strided);
  storedEnv<QenN_ConvVkEnv>(wrongShape).wino_mode = 1;
  EXPECT_EQ(LiveNet(wrongShape).created(), Result::kUnsupported);
}

// Only 3x3, stride-1, undilated layers of one group have a Winograd form; the writer gives the
// others the direct shader.
TEST_P(VulkanConvolution, WinogradIsTakenOnlyWhereItComputesTheLayer) {
  const Convolution kCases[] = {
      {.outputs = 4, .kernel = {3, 3}, .stride = {2, 2}},
      {.outputs = 4, .kernel = {3, 3}, .dilation = {2, 2}},
      {.outputs = 4, .kernel = {3, 3}, .groups = 4},
      {.outputs = 4, .kernel = {5, 3}},
  };
  for (Convolution conv : kCases) {
    conv.vulkanWinograd = true;
    conv = withParams(conv, 4);
    LiveNet net(graphOf(conv, {{1, 4, 9, 9}}), GetParam());
    ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{1, 4, 9, 9}}))), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_ConvVkEnv>().wino_mode, 0U);
    expectMatchesReference(graphOf(conv, {{1, 4, 9, 9}}), {.backends = {GetParam()}});
  }
}

// The weights hold the channels that the net was written for: an input of other channels after a
// reshape is refused, in the same four-channel texels too (which would read zero weights for the
// extra channel) and beyond them (which would read past the weights).
TEST_P(VulkanConvolution, AnInputOfOtherChannelsIsRefused) {
  for (const bool winograd : {false, true}) {
    SCOPED_TRACE(winograd ? "winograd" : "direct");
    Convolution conv = withParams(
        {.outputs = 4, .kernel = {3, 3}, .padMode = PadMode::kSame, .vulkanWinograd = winograd}, 5);
    LiveNet net(graphOf(conv, {{1, 5, 6, 6}}), GetParam());
    ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{1, 5, 6, 6}}))), Result::kOk);
    for (const int channels : {6, 3}) {
      EXPECT_EQ(net.run(randomInputs(graphOf(withParams(conv, channels), {{1, channels, 6, 6}}))),
                Result::kBadArgument)
          << channels << " channels";
    }
  }
}

// A stored image whose param block ends before the last param's texels do.
TEST_P(VulkanConvolution, AParamPastTheEndOfItsBlockIsRefused) {
  const Convolution conv = withParams({.outputs = 4, .kernel = {3, 3}}, 4);
  if (GetParam().select != nullptr) GetParam().select();
  writer::Model model = write(graphOf(conv, {{1, 4, 6, 6}}), GetParam().target);
  // The bias, the last param, is one texel of four outputs.
  const uint32_t bias = GetParam().target.dataType == QenN_DataType::kFloat16 ? 8 : 16;
  endParamsAfter(model, bias);
  ASSERT_EQ(LiveNet(model).created(), Result::kOk);
  endParamsAfter(model, bias - 1);
  EXPECT_EQ(LiveNet(model).created(), Result::kBadArgument);
}

// Stored words that no window rule admits: refused by create, before any pipeline is made, so
// that the driver is never handed a dilation of 2^30 in the shader's constants.
TEST_P(VulkanConvolution, StoredWindowsThatFitNowhereAreRefusedAtCreate) {
  const Convolution conv = withParams({.outputs = 4, .kernel = {3, 3}, .pads = {1, 1, 1, 1}}, 4);
  const writer::Graph graph = graphOf(conv, {{1, 4, 6, 6}});
  using Damage = void (*)(QenN_ConvParam&);
  const Damage damages[] = {
      [](QenN_ConvParam& param) { param.dilation_w = 1 << 30; },
      [](QenN_ConvParam& param) { param.dilation_h = INT32_MAX; },
      [](QenN_ConvParam& param) { param.pad_left = -1; },
      [](QenN_ConvParam& param) { param.pad_bottom = -3; },
      // One column by the rule, where the stored output has six.
      [](QenN_ConvParam& param) { param.stride_w = 0x55555556; },
  };
  if (GetParam().select != nullptr) GetParam().select();
  for (size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE(i);
    writer::Model model = write(graph, GetParam().target);
    damages[i](storedOp<QenN_ConvLayer>(model).layer.param);
    LiveNet net(model);
    EXPECT_EQ(net.created(), Result::kBadArgument);
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST_P(VulkanConvolution, GroupsOfSeveralInputsAreRefused) {
  const Convolution conv = withParams({.outputs = 4, .kernel = {3, 3}, .groups = 2}, 6);
  EXPECT_EQ(resultOf(graphOf(conv, {{1, 6, 7, 7}}), GetParam()), Result::kUnsupported);
}

TEST_P(VulkanConvolution, AMissingShaderFailsCreate) {
  const bool buffers = std::string_view(GetParam().name).starts_with("VulkanBuffer");
  const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
  const QenN_DataType type = half ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32;
  const Convolution conv = withParams({.outputs = 3, .kernel = {3, 3}}, 3);
  Convolution grouped = conv;
  grouped.groups = 3;
  grouped = withParams(grouped, 3);
  const struct {
    const char* shader;
    const Convolution& layer;
    uint32_t vendor;
  } kDirect[] = {{QenN_ConvVkEnv::kShaderW4, conv, 0},
                 {QenN_ConvVkEnv::kShaderW8, conv, kWide},
                 {QenN_ConvVkEnv::kShaderGrouped, grouped, 0}};
  for (const auto& [shader, layer, vendor] : kDirect) {
    SCOPED_TRACE(shader);
    const VendorAs reported(vendor);
    const std::string hidden = vulkanShaderName(shader, type, !buffers);  // the hook only views it
    vulkanTestHooks().hiddenShader = hidden;
    EXPECT_EQ(resultOf(graphOf(layer, {{1, 3, 5, 5}}), GetParam()), Result::kUnavailable);
    vulkanTestHooks().hiddenShader = {};
  }

  // The copy of a padded input, or in image mode the clearing of its image for a constant border.
  Convolution padded = withParams({.outputs = 3, .kernel = {3, 3}, .pads = {1, 1, 1, 1}}, 3);
  const char* pre = buffers ? QenN_ConvVkEnv::kShaderPadding : QenN_ConvVkEnv::kShaderClear;
  {
    SCOPED_TRACE(pre);
    const std::string hidden = vulkanShaderName(pre, type, !buffers);
    vulkanTestHooks().hiddenShader = hidden;
    EXPECT_EQ(resultOf(graphOf(padded, {{1, 3, 5, 5}}), GetParam()), Result::kUnavailable);
    vulkanTestHooks().hiddenShader = {};
  }

  Convolution winograd = conv;
  winograd.vulkanWinograd = true;
  for (const char* pass :
       {QenN_ConvVkEnv::kWinogradInputShader, QenN_ConvVkEnv::kWinogradProductShader,
        QenN_ConvVkEnv::kWinogradOutputShader}) {
    SCOPED_TRACE(pass);
    const std::string variant =
        vulkanShaderName(pass, half ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32, !buffers);
    vulkanTestHooks().hiddenShader = variant;
    EXPECT_EQ(resultOf(graphOf(winograd, {{1, 3, 5, 5}}), GetParam()), Result::kUnavailable);
  }
  vulkanTestHooks().hiddenShader = {};
}

}  // namespace
}  // namespace zephyl::nn::test
