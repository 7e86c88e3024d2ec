#include "nn/ops/deconvolution/deconvolution_vulkan.h"

#include <algorithm>
#include <bit>

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

int32_t fours(int32_t count) { return (count + 3) / 4; }

uint32_t divideUp(int64_t value, int64_t by) {
  return static_cast<uint32_t>(std::max<int64_t>((value + by - 1) / by, 1));
}

uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }

// The names of the shapes that run under their own.
struct NamedShape {
  int32_t kernel;
  int32_t stride;
  int32_t dilation;
  std::string_view name;
};
constexpr NamedShape kNamedShapes[] = {
    {3, 2, 1, "deconvolution_k3d1s2_w4h2c1"},
    {4, 2, 1, "deconvolution_k4s2d1_w4h2c1"},
};
constexpr std::string_view kGeneralShader = "deconvolution_w4h2c1";

}  // namespace

std::string_view QenN_DeConvVkEnv::shaderFor(const QenN_DeconvLayer& layer) {
  for (const NamedShape& shape : kNamedShapes) {
    if (layer.kernel_w == shape.kernel && layer.kernel_h == shape.kernel &&
        layer.stride_w == shape.stride && layer.stride_h == shape.stride &&
        layer.dilation_w == shape.dilation && layer.dilation_h == shape.dilation) {
      return shape.name;
    }
  }
  return kGeneralShader;
}

std::array<int32_t, 2> QenN_DeConvVkEnv::fullSize(const QenN_DeconvLayer& layer, const Dims& input,
                                                  int32_t kernelW, int32_t kernelH) {
  return {(input.w - 1) * layer.stride_w + (kernelW - 1) * layer.dilation_w + 1,
          (input.h - 1) * layer.stride_h + (kernelH - 1) * layer.dilation_h + 1};
}

// The invocations address output pixels; the output's padding may reach past the full result.
std::array<uint32_t, 3> QenN_DeConvVkEnv::extentFor(std::array<int32_t, 2> full,
                                                    const Dims& output) {
  const int64_t slices = int64_t{fours(output.c)} * output.n * output.d;
  return {divideUp(std::max(full[0], output.w), kPixelsW),
          divideUp(std::max(full[1], output.h), kPixelsH), static_cast<uint32_t>(slices)};
}

std::array<uint32_t, 10> QenN_DeConvVkEnv::optionsOf(const QenN_DeconvLayer& layer) {
  const Pads crop = layer.netCrop();
  return {word(layer.kernel_w),
          word(layer.kernel_h),
          word(layer.dilation_w),
          word(layer.dilation_h),
          word(layer.stride_w),
          word(layer.stride_h),
          word(crop.left),
          word(crop.top),
          layer.bias_term != 0 ? 1U : 0U,
          word(static_cast<int32_t>(Activation(layer.activation)))};
}

// The bias for a flag other than 0, the slopes of PReLU from the last param.
Result QenN_DeConvVkEnv::checkParams(const Op<Layer>& op) {
  const QenN_DeconvLayer& layer = op.layer;
  return layer.checkParams(op, layer.bias_term != 0 ? 1 : -1,
                           layer.activation == Activation::kPrelu ? op.params.size() - 1 : -1);
}

Result QenN_DeConvVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty() || op.params.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  const QenN_DeconvLayer& layer = op.layer;
  if (layer.group != 1) return Result::kUnsupported;  // no packing for groups here
  const Activation activation = layer.activation;
  if (activation < Activation::kNone || activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  // The shader divides by the strides.
  if (std::min({layer.kernel_w, layer.kernel_h, layer.stride_w, layer.stride_h, layer.dilation_w,
                layer.dilation_h}) < 1) {
    return Result::kBadArgument;
  }
  // A window that does not give the stored output would reach the pipeline's constants.
  QENN_TRY(layer.checkStoredWindow(op));
  QENN_TRY(checkParams(op));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Packed by the deconvolution weights layout: pad4(C) x ceil(N / 4) texels at each tap.
  QENN_TRY(vulkanUploadParamByLayout(op, 0,
                                     {.width = layer.kernel_w,
                                      .height = layer.kernel_h,
                                      .channels = in.c,
                                      .batch = layer.num_output},
                                     Layout::kDeconvWeights));
  if (layer.bias_term != 0) QENN_TRY(vulkanUploadChannels(op, 1, layer.num_output));
  // The slopes are the last param.
  if (activation == Activation::kPrelu) {
    QENN_TRY(vulkanUploadChannels(op, static_cast<int>(op.params.size()) - 1, layer.num_output));
  }

  // The full size is worked out from the weights' own kernel size, which their packing above took
  // from the layer: stored dims of another size would reach the int arithmetic below unchecked.
  const Dims& kernel = op.params[0].dims;
  if (kernel.w != layer.kernel_w || kernel.h != layer.kernel_h) return Result::kBadArgument;
  if (deconv_fixed == 0) {
    deconv_extent = extentFor(fullSize(layer, in, kernel.w, kernel.h), out);
    VulkanSize rounded = {deconv_extent[0], deconv_extent[1], deconv_extent[2]};
    const VulkanSize local = VulkanChooseLocalSize(rounded, vulkanLimits());
    deconv_local = {local.x, local.y, local.z};
  }
  const std::array<uint32_t, 10> options = optionsOf(layer);
  return vulkanCreateHeldPipeline(deconv_pipeline, op.net, shaderFor(layer), op.output().dataType,
                                  options, kBindings,
                                  {deconv_local[0], deconv_local[1], deconv_local[2]});
}

void QenN_DeConvVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(deconv_pipeline);
  vulkanDestroyHeldPipeline(secondPipeline);
}

Result QenN_DeConvVkEnv::prepare(const Op<Layer>& op) {
  const QenN_DeconvLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.d != out.d) return Result::kBadArgument;
  QENN_TRY(checkParams(op));
  const std::array<int32_t, 2> full = fullSize(layer, in, layer.kernel_w, layer.kernel_h);
  // Images carry the full result's size in the geometry; buffers the output's.
  const bool images = VulkanIsImageMode() != 0;
  const int32_t destW = images ? full[0] : out.w;
  const int32_t destH = images ? full[1] : out.h;
  const bool prelu = Activation(layer.activation) == Activation::kPrelu;
  VulkanTensor* bias = layer.bias_term != 0 ? vulkanTensorOf(op.params.find(1)) : nullptr;
  VulkanTensor* slopes = prelu ? vulkanTensorOf(op.params.back()) : nullptr;
  const std::array<uint32_t, 10> options = optionsOf(layer);
  std::array<int32_t, 10> repeated{};
  std::ranges::transform(options, repeated.begin(),
                         [](uint32_t value) { return static_cast<int32_t>(value); });
  // A stored extent is kept, but never left short of the output.
  const std::array<uint32_t, 3> needed = extentFor({out.w, out.h}, out);
  return VkArguments(deconv_pipeline.get())
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output()),
                vulkanTensorOf(op.params[0]), bias, slopes})
      .words<11>({3, in.w, in.h, fours(in.c), in.h * in.w, 3, destW, destH, fours(out.c),
                  destH * destW, out.n * out.d})
      .words<10>(repeated)
      .words<4>({out.w, out.h, out.c, in.c})
      .floats<1>({layer.pad_value})
      .words<1>({prelu ? 1 : 0})
      .over(vulkanKeptExtent(true, vulkanSizeOf(deconv_extent), vulkanSizeOf(needed)));
}

}  // namespace zephyl::nn
