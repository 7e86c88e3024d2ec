/*
 * Runs a quantized convolution on Vulkan as one or two compute passes: an optional padding pass
 * that writes a bordered copy, then the convolution, which reads that copy or the input itself.
 * init validates the layer, uploads its params and creates the pipelines with their local sizes.
 * prepare then recomputes the extents and binds the tensors and constants for the present shape.
 * Both derive the shader and the padded dims from the same helpers, so what prepare binds matches
 * what init built. The padded copy is borrowed from the memory context and is not freed here.
 */
#include "nn/ops/convolution/convolution_quant_vulkan.h"

#include <algorithm>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kWideColumns = 6;  // of the "w6h1" shaders

// Channels are packed four to a texel, rounded up: 5 channels take 2 texels.
int32_t fours(int32_t channels) { return (channels + 3) / 4; }

bool isSquare(const QenN_ConvParam& param, int kernel) {
  return param.kernel_h == kernel && param.kernel_w == kernel && param.stride_h == 1 &&
         param.stride_w == 1 && param.dilation_h == 1 && param.dilation_w == 1;
}

bool hasPads(const QenN_ConvParam& param) { return param.pads().any(); }

// The input with its border: what the padding writes and the convolution reads.
Dims paddedDims(const Dims& in, const QenN_ConvParam& param) {
  Dims wide = in;
  wide.w += param.pad_left + param.pad_right;
  wide.h += param.pad_top + param.pad_bottom;
  return wide;
}

VulkanSize sizeOf(int64_t x, int64_t y, int64_t z) {
  return {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)};
}

// The two extents: the padded input's texels, and the output's, a sixth as wide for the "w6h1"
// shaders. Both run over every batch item and depth.
VulkanSize paddingExtentOf(const Dims& wide) {
  // Channel texels, batch items and depth are stacked along z: 10 channels and 2 items at depth 1
  // give 3 * 2 = 6. The product is formed in 64 bits.
  return sizeOf(wide.w, wide.h, int64_t{fours(wide.c)} * wide.n * wide.d);
}
// Rounds up so that the last, partly filled step still runs: an output 20 wide at 6 columns gives
// (20 + 5) / 6 = 4 steps, the last covering 2 columns.
VulkanSize convolutionExtentOf(const Dims& out, uint32_t columns) {
  return sizeOf((out.w + columns - 1) / columns, out.h, int64_t{fours(out.c)} * out.n * out.d);
}

// Reads the column count off the shader's name, so a new six-column shader needs this suffix. The
// name must not be null; init returns before this call when shaderFor finds none.
uint32_t columnsOf(const char* shader) {
  return std::string_view(shader).ends_with("_w6h1") ? kWideColumns : 1;
}

}  // namespace

// Returns null for a layer that has no shader, which init reports as unsupported. With 32 groups
// and 32 inputs, 32 outputs count as depthwise, but 64 outputs do not and get null.
const char* QenN_ConvQuantVkEnv::shaderFor(const QenN_ConvParam& param, int inputChannels) {
  // The grouping decides first: the square-kernel shaders are dense ones.
  if (param.group > 1) {
    const bool depthwise = param.group == inputChannels && param.num_output == param.group;
    return depthwise ? "conv_depthwise_quant_w1h1" : nullptr;
  }
  if (param.group != 1) return nullptr;
  if (isSquare(param, 3)) return "conv3x3_quant_w6h1";
  if (isSquare(param, 1)) return "conv1x1_quant_w6h1";
  return "conv_quant_w6h1";
}

// Depthwise weights take 4 bytes per tap and four outputs: a 3 x 3 kernel with 30 outputs needs 9
// * 4 * 8 = 288. Dense ones take 16 bytes per tap for each block of four inputs by four outputs:
// with 10 inputs that is 16 * 9 * 3 * 8 = 3456. A negative tap count is held at zero, since the
// cast would turn it into a huge number.
uint64_t QenN_ConvQuantVkEnv::packedWeightBytes(bool depthwise, int outputs, int inputs, int taps) {
  const auto outFours = static_cast<uint64_t>(fours(outputs));
  const auto tapCount = static_cast<uint64_t>(std::max(taps, 0));
  if (depthwise) return tapCount * 4 * outFours;
  return 16 * tapCount * static_cast<uint64_t>(fours(inputs)) * outFours;
}

Result QenN_ConvQuantVkEnv::checkParams(const Op<Layer>& op) {
  const bool prelu = op.layer.param.activation == Activation::kPrelu;
  return op.layer.checkParams(op, {.bias = kBias, .slopes = prelu ? kSlopes : -1});
}

Result QenN_ConvQuantVkEnv::init(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kUnsupported;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  const Dims& in = op.input().dims;
  // The group is tested before the remainders, which would otherwise divide by zero.
  if (param.group < 1 || in.c % param.group != 0 || param.num_output % param.group != 0) {
    return Result::kBadArgument;
  }
  QENN_TRY(op.layer.checkStoredWindow(op));
  const char* shader = shaderFor(param, in.c);
  if (shader == nullptr) return Result::kUnsupported;
  if (param.activation < Activation::kNone || param.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  const bool prelu = param.activation == Activation::kPrelu;
  // Bias, weights and the requant table are always needed; PReLU adds the slopes as a fourth.
  if (op.params.size() < (prelu ? 4 : 3)) return Result::kBadArgument;
  QENN_TRY(checkParams(op));

  // shaderFor has already turned away grouped layers that are not depthwise, so more than one
  // group is enough of a test here.
  const bool depthwise = param.group > 1;
  const int taps = param.kernel_h * param.kernel_w;
  // Blocks of 4 x 4 codes by the weights layout; depthwise weights by its grouped form, four
  // outputs' codes at each tap.
  const VulkanParamShape shape = {.width = param.kernel_w,
                                  .height = param.kernel_h,
                                  .channels = depthwise ? 1 : in.c,
                                  .batch = param.num_output,
                                  .group = depthwise ? param.group : 1};
  // The shaders' packing and the layout code's must agree on the size before anything is uploaded;
  // otherwise the layer is refused.
  if (packedWeightBytes(depthwise, param.num_output, in.c, taps) !=
      VulkanParamHostBytes(shape, Layout::kWeights, QenN_DataType::kUint8)) {
    return Result::kBadArgument;
  }
  QENN_TRY(vulkanUploadParamByLayout(op, kWeights, shape, Layout::kWeights));
  QENN_TRY(vulkanUploadChannels(op, kBias, param.num_output));
  // Read a word at a time, from a header word on: a table, not texels.
  QENN_TRY(vulkanUploadTable(op, kRequant, 1 + 3 * int64_t{param.num_output}));
  if (prelu) QENN_TRY(vulkanUploadChannels(op, kSlopes, param.num_output));

  // Every pad comes from the copy; a layer with pads and no planned copy would lose them.
  if (hasPads(param) && paddingFlag == 0) return Result::kBadArgument;
  if (paddingFlag != 0) {
    const Dims wide = paddedDims(in, param);
    padded = QenN_VkMemCtx_GetTensorFor(op.net, scratchIndex, wide, QenN_DataType::kUint8);
    if (padded.get() == nullptr) return Result::kBadArgument;
    paddingExtent = paddingExtentOf(wide);
    // The local size is chosen from a copy, so that paddingExtent keeps the exact texel counts.
    VulkanSize rounded = paddingExtent;
    paddingLocal = VulkanChooseLocalSize(rounded, vulkanLimits());
    QENN_TRY(vulkanCreateHeldPipeline(padding, op.net, "padding_quant", QenN_DataType::kUint8, {},
                                      kPaddingBindings, paddingLocal));
  }
  convolutionExtent = convolutionExtentOf(op.output().dims, columnsOf(shader));
  VulkanSize rounded = convolutionExtent;
  convolutionLocal = VulkanChooseLocalSize(rounded, vulkanLimits());
  return vulkanCreateHeldPipeline(convolution, op.net, shader, QenN_DataType::kUint8, {}, kBindings,
                                  convolutionLocal);
}

void QenN_ConvQuantVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(convolution);
  vulkanDestroyHeldPipeline(padding);
  padded = nullptr;  // the memory context's own
}

// Binds again all that depends on the shape. The pipelines and their local sizes stay as init made
// them.
Result QenN_ConvQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  if (in.n != out.n || in.d != out.d || out.c != param.num_output) return Result::kBadArgument;
  QENN_TRY(checkParams(op));
  // Depth slices are treated as further batch items, matching the z extent of both passes.
  const int32_t batch = out.n * out.d;

  VulkanTensor* source = vulkanTensorOf(input);
  Dims read = in;
  // The pipeline exists only if init planned a copy, so it serves as the test for the padding
  // pass.
  if (padding.get() != nullptr) {
    // SAME pads follow the input's size: the copy must still hold what they make of it.
    const Dims wide = paddedDims(in, param);
    // Looks the tensor up again at the present padded size and requires the very object that init
    // got; a size for which the context returns another one is refused.
    if (QenN_VkMemCtx_GetTensorFor(op.net, scratchIndex, wide, QenN_DataType::kUint8) !=
        padded.get()) {
      return Result::kBadArgument;
    }
    paddingExtent = paddingExtentOf(wide);
    QENN_TRY(
        VkArguments(padding.get())
            .tensors({source, padded.get()})
            .words<4>({in.w, in.h, fours(in.c), in.h * in.w})
            .words<4>({wide.w, wide.h, fours(in.c), wide.h * wide.w})
            .words<4>({batch, param.pad_left, param.pad_top, static_cast<int32_t>(param.pad_type)})
            .words<1>({param.padByte()})
            .over(paddingExtent));
    // From here on the convolution sees the bordered copy and its larger dims in place of the
    // input.
    source = padded.get();
    read = wide;
  } else if (hasPads(param)) {
    // Pads that appear only after a resize have no padding pass to apply them, so the shape is
    // refused.
    return Result::kBadArgument;
  }

  const QenN_Tensor& weights = op.params[kWeights];
  const QenN_Tensor& bias = op.params[kBias];
  const bool prelu = param.activation == Activation::kPrelu;
  VulkanTensor* biasObject = vulkanTensorOf(bias);
  convolutionExtent = convolutionExtentOf(out, columnsOf(shaderFor(param, in.c)));
  // Without PReLU the slopes' place is bound as null, which keeps the requant table at its
  // position in the list. The source dims are those in read, so they include the border whenever
  // the source is the copy.
  return VkArguments(convolution.get())
      .tensors({source, vulkanTensorOf(output), vulkanTensorOf(weights), biasObject,
                prelu ? vulkanTensorOf(op.params[kSlopes]) : nullptr,
                vulkanTensorOf(op.params[kRequant])})
      .words<4>({read.w, read.h, fours(read.c), read.h * read.w})
      .words<4>({out.w, out.h, fours(out.c), out.h * out.w})
      .words<1>({batch})
      .words<8>({param.kernel_w, param.kernel_h, param.dilation_w, param.dilation_h, param.stride_w,
                 param.stride_h, param.pad_left, param.pad_top})
      .words<2>({param.bias_term, static_cast<int32_t>(param.activation)})
      .words<4>({input.zeroPoint, weights.zeroPoint, bias.zeroPoint, output.zeroPoint})
      .floats<4>({input.scale, weights.scale, bias.scale, output.scale})
      .over(convolutionExtent);
}

}  // namespace zephyl::nn
