#include "nn/ops/convolution/convolution_vulkan.h"

#include <algorithm>
#include <bit>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/packing.h"
#include "nn/gpu/vulkan/runtime.h"

namespace zephyl::nn {
namespace {

// Winograd's F(2x2, 3x3): 2 x 2 output tiles, 16 points of a transformed tile.
constexpr int32_t kTile = 2;
constexpr int32_t kPoints = 16;
constexpr int32_t kProductTexels = 4;  // the product pass's BLOCK
constexpr int32_t kProductTiles = 32;  // its TILES
// The transformed input and the products are float whatever the net's precision.
constexpr QenN_DataType kWinogradType = QenN_DataType::kFloat32;

constexpr VulkanBinding kWinogradInputBindings[] = {VulkanBinding::kActivationIn,
                                                    VulkanBinding::kActivationOut};
constexpr VulkanBinding kWinogradProductBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout};
constexpr VulkanBinding kWinogradOutputBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
    VulkanBinding::kParamByLayout};

int32_t fours(int32_t channels) { return (channels + 3) / 4; }

uint32_t divideUp(int64_t value, int64_t by) {
  return static_cast<uint32_t>(std::max<int64_t>((value + by - 1) / by, 1));
}

uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }

// The direct pipelines and the output pixels along a row that an invocation of each computes.
struct DirectShader {
  std::string_view name;
  int32_t pixels;
};
constexpr DirectShader kDirectShaders[] = {
    {QenN_ConvVkEnv::kShaderW4, 4},
    {QenN_ConvVkEnv::kShaderW8, 8},
    {QenN_ConvVkEnv::kShaderGrouped, 1},
};

// Work-groups of the grouped pipeline: as large as the device takes, with a z of one for every 16
// output channels.
constexpr VulkanSize kGroupedLocalRequest = {32, 32, 0};
constexpr int32_t kChannelsPerGroupedLocalZ = 16;

// The padded copy: the input read, the block written; the clear passes write the input's image.
constexpr VulkanBinding kPaddingBindings[] = {VulkanBinding::kActivationIn,
                                              VulkanBinding::kActivationOut};
constexpr VulkanBinding kClearBindings[] = {VulkanBinding::kActivationOut};
// Work-groups of the copy: as large as the device takes, with a z of one for every eight input
// channels; those of the clear passes as large as the device takes.
constexpr int32_t kChannelsPerPaddingLocalZ = 8;
constexpr VulkanSize kClearLocalRequest = {32, 32, 32};

Dims paddedDims(const Dims& in, const QenN_ConvParam& param) {
  Dims wide = in;
  wide.w += param.pad_left + param.pad_right;
  wide.h += param.pad_top + param.pad_bottom;
  return wide;
}

uint32_t slicesOf(const Dims& dims) {
  return static_cast<uint32_t>(std::max<int64_t>(int64_t{fours(dims.c)} * dims.n * dims.d, 1));
}

bool isGrouped(std::string_view shader) { return shader == QenN_ConvVkEnv::kShaderGrouped; }

int32_t inputsPerGroup(const QenN_ConvParam& param, int inputChannels) {
  return param.group > 0 ? inputChannels / param.group : 0;
}

// Layers whose groups have one input channel each keep their weights in the grouped form: one
// texel of four outputs for each kernel position (see the shader). Other groupings are packed as
// one group, for init to refuse.
bool takesGroupedWeights(const QenN_ConvParam& param, int inputChannels) {
  return param.group >= 2 && inputsPerGroup(param, inputChannels) == 1;
}

}  // namespace

int64_t QenN_ConvVkEnv::weightTexels(const QenN_ConvParam& param, int inputChannels) {
  const int64_t positions = int64_t{param.kernel_h} * param.kernel_w;
  if (takesGroupedWeights(param, inputChannels)) return positions * channelTexels(param);
  const int64_t inFours = (inputsPerGroup(param, inputChannels) + 3) / 4;
  return positions * channelTexels(param) * inFours * 4;
}

std::string_view QenN_ConvVkEnv::shaderFor(const QenN_ConvParam& param, uint32_t vendor) {
  if (param.group >= 2) return kShaderGrouped;
  const bool threeByThree = param.kernel_w == 3 && param.kernel_h == 3 && param.stride_w == 1 &&
                            param.stride_h == 1 && param.dilation_w == 1 && param.dilation_h == 1;
  const int64_t rowRun = int64_t{pixelsOf(kShaderW4) - 1} * param.stride_w +
                         (int64_t{param.kernel_w} - 1) * param.dilation_w + 1;
  return (threeByThree && vendor == kWideVendor) || rowRun > kLongestRowRun ? kShaderW8 : kShaderW4;
}

int32_t QenN_ConvVkEnv::pixelsOf(std::string_view shader) {
  for (const DirectShader& direct : kDirectShaders) {
    if (direct.name == shader) return direct.pixels;
  }
  return 1;
}

// The grouped form takes the count of its groups' texels where the others take the pad type.
std::array<uint32_t, 11> QenN_ConvVkEnv::optionsFor(const QenN_ConvParam& param,
                                                    std::string_view shader, bool padded) {
  const uint32_t bias = param.bias_term != 0 ? 1U : 0U;
  const auto activation = word(static_cast<int32_t>(param.activation));
  std::array<uint32_t, 11> options = {word(param.kernel_w),
                                      word(param.kernel_h),
                                      word(param.dilation_w),
                                      word(param.dilation_h),
                                      word(param.stride_w),
                                      word(param.stride_h),
                                      word(param.pad_left),
                                      word(param.pad_top),
                                      bias,
                                      activation,
                                      word(static_cast<int32_t>(param.pad_type))};
  if (padded) {
    options[6] = 0;
    options[7] = 0;
    options[10] = 0;
  }
  if (isGrouped(shader)) {
    options[9] = word(fours(param.group));
    options[10] = activation;
  }
  return options;
}

bool QenN_ConvVkEnv::copiesPads(const QenN_ConvParam& param, uint32_t imageMode) {
  return imageMode == 0 || param.pad_type != QenN_PadType::kConstant;
}

std::array<uint32_t, 3> QenN_ConvVkEnv::extentFor(std::string_view shader, const Dims& output) {
  return {
      divideUp(output.w, pixelsOf(shader)), static_cast<uint32_t>(std::max(output.h, 1)),
      static_cast<uint32_t>(std::max<int64_t>(int64_t{fours(output.c)} * output.n * output.d, 1))};
}

bool QenN_ConvVkEnv::suitsWinograd(const QenN_ConvParam& param) {
  return param.kernel_w == 3 && param.kernel_h == 3 && param.stride_w == 1 && param.stride_h == 1 &&
         param.dilation_w == 1 && param.dilation_h == 1 && param.group == 1;
}

Dims QenN_ConvVkEnv::winogradDims(const Dims& output, int channels) {
  return {.n = output.n * output.d,
          .c = kPoints * 4 * fours(channels),
          .h = (output.h + kTile - 1) / kTile,
          .w = (output.w + kTile - 1) / kTile};
}

int64_t QenN_ConvVkEnv::winogradTexels(const QenN_ConvParam& param, int inputChannels) {
  return int64_t{kPoints} * param.num_output * fours(inputChannels);
}

void QenN_ConvVk_PackWeights(void* dst, const float* weights, const QenN_ConvParam& param,
                             int inputChannels, uint32_t winoMode, QenN_DataType type) {
  const int kh = param.kernel_h;
  const int kw = param.kernel_w;
  const int inputs = inputsPerGroup(param, inputChannels);
  const int outputs = param.num_output;
  // Grouped weights [O][1][K] go to k 4 C4(O) + o: for each position a run of texels of four
  // outputs, which is the channel packing with the positions as its outer axis.
  const int taps = kh * kw;
  const bool grouped = winoMode == 0 && takesGroupedWeights(param, inputChannels);
  const int outerStride = 4 * fours(outputs);
  if (type == QenN_DataType::kFloat16) {
    auto* halves = static_cast<uint16_t*>(dst);
    if (winoMode != 0) {
      VulkanWinogradKernelTransformHalf(halves, weights, kh, kw, inputs, outputs);
    } else if (grouped) {
      VulkanPackChannels4Half(halves, weights, 1, taps, outputs, outerStride, 4, 1, taps);
    } else {
      VulkanPackWeightsKO4I4Half(halves, weights, kh, kw, inputs, outputs);
    }
    return;
  }
  auto* floats = static_cast<float*>(dst);
  if (winoMode != 0) {
    VulkanWinogradKernelTransform(floats, weights, kh, kw, inputs, outputs);
  } else if (grouped) {
    VulkanPackChannels4(floats, weights, 1, taps, outputs, outerStride, 4, 1, taps);
  } else {
    VulkanPackWeightsKO4I4(floats, weights, kh, kw, inputs, outputs);
  }
}

// The bias for a flag other than 0, the slopes of PReLU from the last param.
Result QenN_ConvVkEnv::checkParams(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  return op.layer.checkParams(
      op, {.bias = param.bias_term != 0 ? 1 : -1,
           .slopes = param.activation == Activation::kPrelu ? op.params.size() - 1 : -1});
}

Result QenN_ConvVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty() || op.params.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  const QenN_ConvParam& param = op.layer.param;
  const int inputChannels = op.input().dims.c;
  if (op.inputs.size() != 1) return Result::kUnsupported;  // weights from a tensor
  if (param.group < 1 || inputChannels % param.group != 0 || param.num_output % param.group != 0) {
    return Result::kBadArgument;
  }
  // The shader divides by none of these, but a window or step of zero computes nothing sound.
  if (std::min({param.kernel_w, param.kernel_h, param.stride_w, param.stride_h, param.dilation_w,
                param.dilation_h}) < 1) {
    return Result::kBadArgument;
  }
  // Negative pads, or a window that does not give the stored output from the stored input, would
  // reach the pipeline's constants: refused before the driver is asked for anything.
  QENN_TRY(op.layer.checkStoredWindow(op));
  // Groups of several input channels have no packing here.
  if (param.group > 1 && inputsPerGroup(param, inputChannels) != 1) return Result::kUnsupported;
  if (param.activation < Activation::kNone || param.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }

  QENN_TRY(checkParams(op));
  if (wino_mode != 0) {
    QENN_TRY(initWinograd(op));
  } else {
    // Packed as the weights layout lays them: pad4(C) x ceil(N / 4) texels at each position, or
    // in the grouped form C x ceil(N / 4).
    QENN_TRY(vulkanUploadParamByLayout(op, 0,
                                       {.width = param.kernel_w,
                                        .height = param.kernel_h,
                                        .channels = inputsPerGroup(param, inputChannels),
                                        .batch = param.num_output,
                                        .group = param.group},
                                       Layout::kWeights));
  }
  if (param.bias_term != 0) QENN_TRY(vulkanUploadChannels(op, 1, param.num_output));
  // The slopes are the last param.
  if (param.activation == Activation::kPrelu) {
    QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, param.num_output));
  }
  if (wino_mode != 0) return Result::kOk;  // its input pass reads the pads itself
  if (pre_pad != 0) QENN_TRY(initPadding(op));
  return initDirect(op);
}

Result QenN_ConvVkEnv::initPadding(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const QenN_DataType type = op.output().dataType;
  if (copiesPads(param, VulkanIsImageMode())) {
    const Dims wide = paddedDims(in, param);
    pad_image = QenN_VkMemCtx_GetTensorFor(op.net, pad_block, wide, op.input().dataType);
    if (pad_image.get() == nullptr) return Result::kBadArgument;  // no block, or one too small
    pad_extent = {static_cast<uint32_t>(wide.w), static_cast<uint32_t>(wide.h), slicesOf(in)};
    if (pad_fixed == 0) {
      const VulkanSize local =
          VulkanLimitLocalSize({32, 32, divideUp(in.c, kChannelsPerPaddingLocalZ)}, vulkanLimits());
      pad_local = {local.x, local.y, local.z};
    }
    const std::array<uint32_t, 2> options = {word(static_cast<int32_t>(param.pad_type)),
                                             std::bit_cast<uint32_t>(param.pad_value)};
    return vulkanCreateHeldPipeline(pad_pipeline, op.net, kShaderPadding, type, options,
                                    kPaddingBindings, {pad_local[0], pad_local[1], pad_local[2]});
  }
  // A constant border in image mode: the shader reads it, and the input's image is cleared past
  // the tensor.
  if (clear_right_fixed == 0) {
    clear_right_extent = {word(param.pad_right), word(in.h), slicesOf(in)};
    const VulkanSize local = VulkanLimitLocalSize(kClearLocalRequest, vulkanLimits());
    clear_right_local = {local.x, local.y, local.z};
  }
  if (clear_bottom_fixed == 0) {
    clear_bottom_extent = {word(in.w + param.pad_right), word(param.pad_bottom), slicesOf(in)};
    const VulkanSize local = VulkanLimitLocalSize(kClearLocalRequest, vulkanLimits());
    clear_bottom_local = {local.x, local.y, local.z};
  }
  QENN_TRY(
      vulkanCreateHeldPipeline(clear_right_pipeline, op.net, kShaderClear, type, {}, kClearBindings,
                               {clear_right_local[0], clear_right_local[1], clear_right_local[2]}));
  return vulkanCreateHeldPipeline(
      clear_bottom_pipeline, op.net, kShaderClear, type, {}, kClearBindings,
      {clear_bottom_local[0], clear_bottom_local[1], clear_bottom_local[2]});
}

Result QenN_ConvVkEnv::initDirect(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const std::string_view shader = shaderFor(param, VulkanGetVendorId());
  if (conv_fixed == 0) {
    const Dims& out = op.output().dims;
    conv_extent = extentFor(shader, out);
    VulkanSize local;
    if (isGrouped(shader)) {
      local = VulkanLimitLocalSize({kGroupedLocalRequest.x, kGroupedLocalRequest.y,
                                    divideUp(out.c, kChannelsPerGroupedLocalZ)},
                                   vulkanLimits());
    } else {
      VulkanSize rounded = {conv_extent[0], conv_extent[1], conv_extent[2]};
      local = VulkanChooseLocalSize(rounded, vulkanLimits());
    }
    conv_local = {local.x, local.y, local.z};
  }
  const std::array<uint32_t, 11> options = optionsFor(param, shader, pad_pipeline.get() != nullptr);
  return vulkanCreateHeldPipeline(conv_pipeline, op.net, shader, op.output().dataType, options,
                                  kBindings, {conv_local[0], conv_local[1], conv_local[2]});
}

Result QenN_ConvVkEnv::initWinograd(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  if (!suitsWinograd(param)) return Result::kUnsupported;
  const Dims& out = op.output().dims;
  wino_tiles = QenN_VkMemCtx_GetTensorFor(op.net, tileBlock, winogradDims(out, op.input().dims.c),
                                          kWinogradType);
  wino_products =
      QenN_VkMemCtx_GetTensorFor(op.net, productBlock, winogradDims(out, out.c), kWinogradType);
  if (wino_tiles.get() == nullptr || wino_products.get() == nullptr) return Result::kBadArgument;
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(winoInput.create(op.net, kWinogradInputShader, type, kWinogradInputBindings));
  QENN_TRY(winoProduct.create(op.net, kWinogradProductShader, type, kWinogradProductBindings));
  QENN_TRY(winoOutput.create(op.net, kWinogradOutputShader, type, kWinogradOutputBindings));
  // A texel for each point, output and four inputs, an order that no layout has.
  return vulkanUploadTexels(op, 0, winogradTexels(param, op.input().dims.c));
}

void QenN_ConvVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(conv_pipeline);
  vulkanDestroyHeldPipeline(pad_pipeline);
  vulkanDestroyHeldPipeline(clear_right_pipeline);
  vulkanDestroyHeldPipeline(clear_bottom_pipeline);
  pad_image = nullptr;  // the memory context's own
  winoInput.destroy();
  winoProduct.destroy();
  winoOutput.destroy();
  wino_tiles = nullptr;
  wino_products = nullptr;
}

// Transformed input, products, output; each pass reads what the one before it wrote.
Result QenN_ConvVkEnv::prepareWinograd(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const Dims tileDims = winogradDims(out, in.c);
  // A reshape may ask for more tiles than the blocks were planned for.
  if (QenN_VkMemCtx_GetTensorFor(op.net, tileBlock, tileDims, kWinogradType) != wino_tiles.get() ||
      QenN_VkMemCtx_GetTensorFor(op.net, productBlock, winogradDims(out, out.c), kWinogradType) !=
          wino_products.get()) {
    return Result::kBadArgument;
  }
  const int32_t inFours = fours(in.c);
  const int32_t outFours = fours(out.c);
  const int32_t batch = out.n * out.d;
  const auto across = static_cast<uint32_t>(tileDims.w);
  const auto down = static_cast<uint32_t>(tileDims.h);
  QENN_TRY(VkArguments(winoInput)
               .tensors({vulkanTensorOf(op.input()), wino_tiles.get()})
               .words<4>({in.w, in.h, in.c, batch})
               .words<4>({tileDims.w, tileDims.h, inFours, 0})
               .words<4>({param.pad_left, param.pad_top, static_cast<int32_t>(param.pad_type), 0})
               .floats<4>({param.pad_value, 0.0F, 0.0F, 0.0F})
               .over(VulkanSize{across, down, static_cast<uint32_t>(batch * inFours)}));
  const int32_t blocks = (outFours + kProductTexels - 1) / kProductTexels;
  QENN_TRY(
      VkArguments(winoProduct)
          .tensors({wino_tiles.get(), wino_products.get(), vulkanTensorOf(op.params[0])})
          .words<4>({tileDims.w, tileDims.h, inFours, outFours})
          .words<4>({batch, out.c, kProductTexels, kProductTiles})
          .over(VulkanSize{static_cast<uint32_t>((tileDims.w + kProductTiles - 1) / kProductTiles),
                           down, static_cast<uint32_t>(batch * kPoints * blocks)}));
  const bool hasBias = param.bias_term != 0;
  const bool hasSlopes = param.activation == Activation::kPrelu;
  VulkanTensor* bias = hasBias ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes = hasSlopes ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(winoOutput)
      .tensors({wino_products.get(), vulkanTensorOf(op.output()), bias, slopes})
      .words<4>({out.w, out.h, out.c, batch})
      .words<4>({tileDims.w, tileDims.h, outFours, 0})
      .words<4>({static_cast<int32_t>(param.activation), hasBias ? 1 : 0, hasSlopes ? 1 : 0, 0})
      .over(VulkanSize{across, down, static_cast<uint32_t>(batch * outFours)});
}

// The copy of the input with its border, or the clearing of its image past the tensor.
Result QenN_ConvVkEnv::preparePadding(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  VulkanTensor* input = vulkanTensorOf(op.input());
  const int32_t slices = static_cast<int32_t>(slicesOf(in));
  if (pad_pipeline.get() != nullptr) {
    const Dims wide = paddedDims(in, param);
    // A reshape may ask for more than the block was planned for.
    if (QenN_VkMemCtx_GetTensorFor(op.net, pad_block, wide, op.input().dataType) !=
        pad_image.get()) {
      return Result::kBadArgument;
    }
    const VulkanSize extent = {static_cast<uint32_t>(wide.w), static_cast<uint32_t>(wide.h),
                               static_cast<uint32_t>(slices)};
    return VkArguments(pad_pipeline.get())
        .tensors({input, pad_image.get()})
        .words<4>({3, in.w, in.h, fours(in.c)})
        .words<4>({in.h * in.w, 3, wide.w, wide.h})
        .words<4>({fours(in.c), wide.h * wide.w, param.pad_left, param.pad_top})
        .words<2>({in.n * in.d, in.c})
        .over(extent);
  }
  if (pre_pad == 0 || input == nullptr) return Result::kOk;
  if (clear_right_pipeline.get() == nullptr || clear_bottom_pipeline.get() == nullptr) {
    return Result::kBadArgument;
  }
  // Only what the image holds past the tensor, and no further than it reaches.
  const VulkanExtent image = input->extent();
  const auto width = static_cast<int32_t>(image.width);
  const auto height = static_cast<int32_t>(image.height);
  const int32_t right = std::min(param.pad_right, width - in.w);
  if (right >= 1) {
    QENN_TRY(VkArguments(clear_right_pipeline.get())
                 .tensors({input})
                 .words<6>({in.w, 0, right, in.h, slices, 0})
                 .over(VulkanSize{word(right), word(in.h), word(slices)}));
  }
  const int32_t bottom = std::min(param.pad_bottom, height - in.h);
  if (bottom >= 1) {
    const int32_t across = std::min(in.w + param.pad_right, width);
    QENN_TRY(VkArguments(clear_bottom_pipeline.get())
                 .tensors({input})
                 .words<6>({0, in.h, across, bottom, slices, 0})
                 .over(VulkanSize{word(across), word(bottom), word(slices)}));
  }
  return Result::kOk;
}

Result QenN_ConvVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.d != out.d) return Result::kBadArgument;
  // The weights were uploaded for the channels of the input at init; a reshape may not change them.
  if (int64_t{op.params[0].dims.c} * param.group != in.c) return Result::kBadArgument;
  QENN_TRY(checkParams(op));
  if (wino_mode != 0) return prepareWinograd(op);
  QENN_TRY(preparePadding(op));
  const std::string_view shader = shaderFor(param, VulkanGetVendorId());
  const bool grouped = param.group >= 2;
  // The padded copy holds the pads: the shader reads it whole and adds none.
  const bool padded = pad_pipeline.get() != nullptr;
  VulkanTensor* source = padded ? pad_image.get() : vulkanTensorOf(op.input());
  const Dims read = padded ? paddedDims(in, param) : in;
  const int32_t padLeft = padded ? 0 : param.pad_left;
  const int32_t padTop = padded ? 0 : param.pad_top;
  const int32_t padType = padded ? 0 : static_cast<int32_t>(param.pad_type);
  VulkanTensor* bias = param.bias_term != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  // The grouped form reads slopes too: prelu needs them whatever the grouping.
  VulkanTensor* slopes =
      param.activation == Activation::kPrelu ? vulkanTensorOf(op.params.back()) : nullptr;
  VkArguments arguments(conv_pipeline.get());
  arguments
      .tensors({source, vulkanTensorOf(op.output()), vulkanTensorOf(op.params[0]), bias, slopes})
      .words<11>({3, read.w, read.h, fours(in.c), read.h * read.w, 3, out.w, out.h, fours(out.c),
                  out.h * out.w, out.n * out.d});
  if (!grouped) {
    arguments.words<10>({param.kernel_w, param.kernel_h, param.dilation_w, param.dilation_h,
                         param.stride_w, param.stride_h, padLeft, padTop,
                         param.bias_term != 0 ? 1 : 0, static_cast<int32_t>(param.activation)});
  }
  // The channel counts themselves (the texels hold up to three more), the pad value, and for the
  // grouped form the pad type, which the others take as a constant.
  arguments.words<2>({in.c, out.c}).floats<1>({param.pad_value});
  if (grouped) arguments.words<1>({padType});
  // A stored extent is kept, but never left short of the output.
  const std::array<uint32_t, 3> needed = extentFor(shader, out);
  return arguments.over(vulkanKeptExtent(true, vulkanSizeOf(conv_extent), vulkanSizeOf(needed)));
}

}  // namespace zephyl::nn
