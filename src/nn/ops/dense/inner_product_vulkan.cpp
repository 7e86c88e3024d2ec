#include "nn/ops/dense/inner_product_vulkan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "imgcore/numeric.h"
#include "nn/core/net.h"
#include "nn/gpu/vulkan/packing.h"

namespace zephyl::nn {
namespace {

int64_t fours(int64_t count) { return (count + 3) / 4; }

int64_t outputsOf(const Dims& out) {
  return saturatingProduct(saturatingProduct(out.c, out.h), out.w);
}

bool hasSlopes(const QenN_InnerProductLayer& layer) {
  return Activation(layer.activation) == Activation::kPrelu;
}

}  // namespace

int64_t QenN_InnerProductVkEnv::weightTexels(int outputs, const Dims& input) {
  return int64_t{input.h} * input.w * fours(outputs) * 4 * fours(input.c);
}

// The flattened item is a plane of C channels, so each output is a convolution over the whole of
// it: positions outermost, then four outputs, then one texel for each input channel.
Result QenN_InnerProductVk_PackWeights(void* dst, const float* weights, int outputs,
                                       const QenN_Tensor& input, QenN_DataType type) {
  if (input.layout != Layout::kNchw) {
    std::fputs("Unsupported data layout in InnerProduct Op!\n", stdout);
    return Result::kUnsupported;
  }
  const Dims& in = input.dims;
  if (type == QenN_DataType::kFloat16) {
    VulkanPackWeightsKO4I4Half(static_cast<uint16_t*>(dst), weights, in.h, in.w, in.c, outputs);
  } else {
    VulkanPackWeightsKO4I4(static_cast<float*>(dst), weights, in.h, in.w, in.c, outputs);
  }
  return Result::kOk;
}

std::array<uint32_t, 10> QenN_InnerProductVkEnv::optionsOf(const QenN_InnerProductLayer& layer,
                                                           const Dims& input) {
  return {static_cast<uint32_t>(input.w),
          static_cast<uint32_t>(input.h),
          1,
          1,
          1,
          1,
          layer.bias_term != 0 ? 1U : 0U,
          static_cast<uint32_t>(Activation(layer.activation)),
          0,
          0};
}

Result QenN_InnerProductVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const Activation activation = op.layer.activation;
  if (activation < Activation::kNone || activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  if (in.n != out.n || in.d != 1 || out.d != 1) return Result::kBadArgument;
  // The width-axis form keeps C and H: its vectors are the rows of W values.
  const bool alongWidth = op.layer.takesWidthAxis(in);
  if (alongWidth && (out.c != in.c || out.h != in.h)) return Result::kBadArgument;
  const int64_t outputs = alongWidth ? out.w : outputsOf(out);
  const int64_t length = alongWidth ? in.w : outputsOf(in);
  const bool hasBias = op.layer.bias_term != 0;
  // The uploads read as many values as the shapes ask for: params must hold them.
  QENN_TRY(checkInnerProductWeights(op, op.layer));
  const QenN_Tensor* bias = hasBias ? op.params.find(Layer::kBias) : nullptr;
  if (hasBias && (bias == nullptr || bias->dims.elements() != outputs)) return Result::kBadArgument;
  // Plain values four to a texel, or a convolution's weights whose window is the input plane.
  // Either crosses as one run of texels: the weights layout's image would take a row for each
  // four outputs, which a wide layer's outputs overrun, and the shader reads a run alike.
  QENN_TRY(vulkanUploadTexels(
      op, Layer::kWeights,
      alongWidth ? fours(outputs * length) : weightTexels(saturateCast<int>(outputs), in)));
  if (hasBias) QENN_TRY(vulkanUploadChannels(op, Layer::kBias, saturateCast<int>(outputs)));
  // The slopes are the last param, whether or not a bias comes before them.
  // The slopes go as the param holds them, or for the output's channels where it holds fewer:
  // a reshape of the width form may ask for more channels, up to what the param holds.
  if (hasSlopes(op.layer)) {
    const int last = static_cast<int>(op.params.size()) - 1;
    const int64_t stored = op.params[last].dims.elements();
    QENN_TRY(vulkanUploadChannels(op, last, saturateCast<int>(std::max<int64_t>(out.c, stored))));
  }

  // A local size with a zero word is chosen again, all three words.
  if (local[0] == 0 || local[1] == 0 || local[2] == 0) {
    VulkanSize rounded = vulkanExtentOf(out);
    rounded = {std::max(1U, rounded.x), std::max(1U, rounded.y), std::max(1U, rounded.z)};
    const VulkanSize chosen = VulkanChooseLocalSize(rounded, vulkanLimits());
    local = {chosen.x, chosen.y, chosen.z};
  }
  return vulkanCreateHeldPipeline(ip_pipeline, op.net, kShader, op.output().dataType,
                                  optionsOf(op.layer, in), kBindings,
                                  {local[0], local[1], local[2]});
}

void QenN_InnerProductVkEnv::uninit(const Op<Layer>& /*op*/) {
  vulkanDestroyHeldPipeline(ip_pipeline);
}

Result QenN_InnerProductVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& output = op.output();
  const Dims& in = op.input().dims;
  const Dims& out = output.dims;
  const bool hasBias = op.layer.bias_term != 0;
  const bool prelu = hasSlopes(op.layer);
  VulkanTensor* bias = hasBias ? vulkanTensorOf(op.params.find(Layer::kBias)) : nullptr;
  VulkanTensor* slopes = prelu ? vulkanTensorOf(op.params.back()) : nullptr;
  // Init packed the weights for the input's plane and made the pipeline for its W and H; a
  // reshape may change the batch, and the rows that the width form takes one by one, but another
  // split of the plane would pair inputs with the wrong weights. Init sent every slope the param
  // holds, which must cover the present channels.
  if (ip_pipeline.get() == nullptr) return Result::kBadArgument;
  QENN_TRY(checkInnerProductWeights(op, op.layer));
  const std::array<uint32_t, kVulkanMaxOptions>& made = ip_pipeline.get()->options;
  const bool alongWidth = op.layer.takesWidthAxis(in);
  if (made[0] != static_cast<uint32_t>(in.w) ||
      (!alongWidth && made[1] != static_cast<uint32_t>(in.h))) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] InnerProduct was made for another input.");
  }
  if (prelu && out.c > op.params.back().dims.elements()) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The slopes of InnerProduct are short.");
  }
  return VkArguments(ip_pipeline.get())
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(output),
                vulkanTensorOf(op.params.find(Layer::kWeights)), bias, slopes})
      .words<4>({in.w, in.h, in.c, in.n})
      .words<4>({out.w, out.h, out.c, static_cast<int32_t>(Activation(op.layer.activation))})
      .words<4>({hasBias ? 1 : 0, prelu ? 1 : 0, alongWidth ? 1 : 0, 0})
      // Every batch item's output texels.
      .over(output);
}

}  // namespace zephyl::nn
