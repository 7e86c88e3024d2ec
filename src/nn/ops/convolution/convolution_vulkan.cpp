#include "nn/ops/convolution/convolution_vulkan.h"

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/packing.h"

namespace zephyl::nn {
namespace {

constexpr int32_t kOutputTexelsPerInvocation = 2;  // the shader's BLOCK
constexpr int32_t kPixelsPerInvocation = 16;       // its PIXELS

// Winograd's F(2x2, 3x3): 2 x 2 output tiles, 16 points of a transformed tile.
constexpr int32_t kTile = 2;
constexpr int32_t kPoints = 16;
constexpr int32_t kProductTexels = 4;  // the product pass's BLOCK
constexpr int32_t kProductTiles = 32;  // its TILES

constexpr VulkanBinding kWinogradInputBindings[] = {VulkanBinding::kActivationIn,
                                                    VulkanBinding::kActivationOut};
constexpr VulkanBinding kWinogradProductBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout};
constexpr VulkanBinding kWinogradOutputBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
    VulkanBinding::kParamByLayout};

int32_t fours(int32_t channels) { return (channels + 3) / 4; }

int32_t inputsPerGroup(const QenN_ConvParam& param, int inputChannels) {
  return param.group > 0 ? inputChannels / param.group : 0;
}

}  // namespace

int64_t QenN_ConvVkEnv::weightTexels(const QenN_ConvParam& param, int inputChannels) {
  const int64_t positions = int64_t{param.kernel_h} * param.kernel_w;
  const int64_t inFours = (inputsPerGroup(param, inputChannels) + 3) / 4;
  return positions * channelTexels(param) * inFours * 4;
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
  if (type == QenN_DataType::kFloat16) {
    auto* halves = static_cast<uint16_t*>(dst);
    if (winoMode != 0) {
      VulkanWinogradKernelTransformHalf(halves, weights, kh, kw, inputs, outputs);
    } else {
      VulkanPackWeightsKO4I4Half(halves, weights, kh, kw, inputs, outputs);
    }
    return;
  }
  auto* floats = static_cast<float*>(dst);
  if (winoMode != 0) {
    VulkanWinogradKernelTransform(floats, weights, kh, kw, inputs, outputs);
  } else {
    VulkanPackWeightsKO4I4(floats, weights, kh, kw, inputs, outputs);
  }
}

Result QenN_ConvVkEnv::init(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const int inputChannels = op.input().dims.c;
  if (op.inputs.size() != 1) return Result::kUnsupported;  // weights from a tensor
  if (param.group < 1 || inputChannels % param.group != 0 || param.num_output % param.group != 0) {
    return Result::kBadArgument;
  }
  // Groups of several input channels have no packing here.
  if (param.group > 1 && inputsPerGroup(param, inputChannels) != 1) return Result::kUnsupported;
  if (param.activation < Activation::kNone || param.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }

  hasBias = param.bias_term != 0 ? 1 : 0;
  hasSlopes = param.activation == Activation::kPrelu ? 1 : 0;
  if (winoMode != 0) {
    QENN_TRY(initWinograd(op));
  } else {
    // Packed as the weights layout lays them: pad4(C) x ceil(N / 4) texels at each position.
    QENN_TRY(vulkanUploadParamByLayout(op, 0,
                                       {.width = param.kernel_w,
                                        .height = param.kernel_h,
                                        .channels = inputsPerGroup(param, inputChannels),
                                        .batch = param.num_output},
                                       Layout::kWeights));
  }
  if (hasBias != 0) QENN_TRY(vulkanUploadChannels(op, 1, param.num_output));
  // The slopes are the last param.
  if (hasSlopes != 0) {
    QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, param.num_output));
  }
  return Result::kOk;
}

Result QenN_ConvVkEnv::initWinograd(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  if (!suitsWinograd(param)) return Result::kUnsupported;
  const Dims& out = op.output().dims;
  tiles = QenN_VkMemCtx_GetTensorFor(op.net, tileBlock, winogradDims(out, op.input().dims.c));
  products = QenN_VkMemCtx_GetTensorFor(op.net, productBlock, winogradDims(out, out.c));
  if (tiles.get() == nullptr || products.get() == nullptr) return Result::kBadArgument;
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(winoInput.create(op.net, kWinogradInputShader, type, kWinogradInputBindings));
  QENN_TRY(winoProduct.create(op.net, kWinogradProductShader, type, kWinogradProductBindings));
  QENN_TRY(winoOutput.create(op.net, kWinogradOutputShader, type, kWinogradOutputBindings));
  // A texel for each point, output and four inputs, an order that no layout has.
  return vulkanUploadTexels(op, 0, winogradTexels(param, op.input().dims.c));
}

void QenN_ConvVkEnv::uninit(const Op<Layer>& /*op*/) {
  winoInput.destroy();
  winoProduct.destroy();
  winoOutput.destroy();
  tiles = nullptr;
  products = nullptr;
}

// Transformed input, products, output; each pass reads what the one before it wrote.
Result QenN_ConvVkEnv::prepareWinograd(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const Dims tileDims = winogradDims(out, in.c);
  // A reshape may ask for more tiles than the blocks were planned for.
  if (QenN_VkMemCtx_GetTensorFor(op.net, tileBlock, tileDims) != tiles.get() ||
      QenN_VkMemCtx_GetTensorFor(op.net, productBlock, winogradDims(out, out.c)) !=
          products.get()) {
    return Result::kBadArgument;
  }
  const int32_t inFours = fours(in.c);
  const int32_t outFours = fours(out.c);
  const int32_t batch = out.n * out.d;
  const auto across = static_cast<uint32_t>(tileDims.w);
  const auto down = static_cast<uint32_t>(tileDims.h);
  QENN_TRY(VkArguments(winoInput)
               .tensors({vulkanTensorOf(op.input()), tiles.get()})
               .words<4>({in.w, in.h, in.c, batch})
               .words<4>({tileDims.w, tileDims.h, inFours, 0})
               .words<4>({param.pad_left, param.pad_top, static_cast<int32_t>(param.pad_type), 0})
               .floats<4>({param.pad_value, 0.0F, 0.0F, 0.0F})
               .over(VulkanSize{across, down, static_cast<uint32_t>(batch * inFours)}));
  const int32_t blocks = (outFours + kProductTexels - 1) / kProductTexels;
  QENN_TRY(
      VkArguments(winoProduct)
          .tensors({tiles.get(), products.get(), vulkanTensorOf(op.params[0])})
          .words<4>({tileDims.w, tileDims.h, inFours, outFours})
          .words<4>({batch, out.c, kProductTexels, kProductTiles})
          .over(VulkanSize{static_cast<uint32_t>((tileDims.w + kProductTiles - 1) / kProductTiles),
                           down, static_cast<uint32_t>(batch * kPoints * blocks)}));
  VulkanTensor* bias = hasBias != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes = hasSlopes != 0 ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(winoOutput)
      .tensors({products.get(), vulkanTensorOf(op.output()), bias, slopes})
      .words<4>({out.w, out.h, out.c, batch})
      .words<4>({tileDims.w, tileDims.h, outFours, 0})
      .words<4>({static_cast<int32_t>(param.activation), static_cast<int32_t>(hasBias),
                 static_cast<int32_t>(hasSlopes), 0})
      .over(VulkanSize{across, down, static_cast<uint32_t>(batch * outFours)});
}

Result QenN_ConvVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.d != out.d) return Result::kBadArgument;
  // The weights were uploaded for the channels of the input at init; a reshape may not change them.
  if (int64_t{op.params[0].dims.c} * param.group != in.c) return Result::kBadArgument;
  if (winoMode != 0) return prepareWinograd(op);
  // A layer of one group reads each input texel once for several output texels.
  const int32_t block = param.group == 1 ? kOutputTexelsPerInvocation : 1;
  const int32_t pixels = param.group == 1 ? kPixelsPerInvocation : 1;
  const int32_t outFours = (out.c + 3) / 4;
  VulkanTensor* bias = hasBias != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes = hasSlopes != 0 ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(step)
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output()),
                vulkanTensorOf(op.params[0]), bias, slopes})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words<4>({out.w, out.h, out.c, param.group})
      .words<4>({param.kernel_w, param.kernel_h, param.stride_w, param.stride_h})
      .words<4>({param.dilation_w, param.dilation_h, param.pad_left, param.pad_top})
      .words<4>({static_cast<int32_t>(param.activation), static_cast<int32_t>(param.pad_type),
                 static_cast<int32_t>(hasBias), static_cast<int32_t>(hasSlopes)})
      .floats<4>({param.pad_value, 0.0F, 0.0F, 0.0F})
      .words<4>({block, pixels, 0, 0})
      .over(VulkanSize{static_cast<uint32_t>((out.w + pixels - 1) / pixels),
                       static_cast<uint32_t>(out.h),
                       static_cast<uint32_t>(out.n * out.d * ((outFours + block - 1) / block))});
}

}  // namespace zephyl::nn
