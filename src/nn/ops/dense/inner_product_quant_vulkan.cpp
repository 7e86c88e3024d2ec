#include "nn/ops/dense/inner_product_quant_vulkan.h"

#include <array>
#include <cstdint>

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

int32_t fours(int32_t count) { return (count + 3) / 4; }

int64_t outputsOf(const Dims& dims) { return int64_t{dims.c} * dims.h * dims.w; }

// Word 9 of the options: the shader's form.
constexpr uint32_t kFlattening = 0;
constexpr uint32_t kWidthAxis = 1;

// The input's W and H, four ones, p3, p8, the form and a zero.
std::array<uint32_t, 10> optionsOf(const QenN_InnerProductLayer& layer, const Dims& in) {
  return {static_cast<uint32_t>(in.w),
          static_cast<uint32_t>(in.h),
          1,
          1,
          1,
          1,
          layer.bias_term,
          static_cast<uint32_t>(layer.activation),
          layer.takesWidthAxis(in) ? kWidthAxis : kFlattening,
          0};
}

VulkanSize extentOf(const Dims& out) {
  return {static_cast<uint32_t>(out.w), static_cast<uint32_t>(out.h),
          static_cast<uint32_t>(int64_t{fours(out.c)} * out.n)};
}

}  // namespace

uint64_t QenN_InnerProductQuantVkEnv::packedWeightBytes(const Dims& input, int64_t outputs) {
  return 16 * uint64_t{static_cast<uint32_t>(input.h * input.w)} *
         static_cast<uint32_t>(fours(input.c)) * static_cast<uint64_t>((outputs + 3) / 4);
}

Result QenN_InnerProductQuantVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.size() != 1 || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, true));
  const QenN_Tensor& input = op.input();
  const Dims& in = input.dims;
  const Dims& out = op.output().dims;
  if (input.layout != Layout::kNchw) {
    return QENN_FAIL(Result::kUnsupported, "Unsupported data layout in InnerProduct Op!");
  }
  // Prelu would need slopes, which this form has no binding for.
  if (op.layer.activation < Activation::kNone || op.layer.activation > Activation::kRelu6) {
    return Result::kUnsupported;
  }
  if (in.n != out.n || in.d != 1 || out.d != 1) return Result::kBadArgument;
  const bool alongWidth = op.layer.takesWidthAxis(in);
  if (alongWidth && (out.c != in.c || out.h != in.h)) return Result::kBadArgument;
  const int64_t outputs = alongWidth ? out.w : outputsOf(out);
  if (outputs > INT32_MAX) return Result::kUnsupported;
  QENN_TRY(checkInnerProductWeights(op, op.layer));
  if (alongWidth) {
    // Rows of W codes, packed four to a word: no layout has them.
    QENN_TRY(vulkanUploadRun(op, Layer::kWeights, static_cast<uint64_t>(outputs) * in.w));
  } else {
    // Blocks of four input channels by four outputs at each position: the weights layout.
    QENN_TRY(vulkanUploadParamByLayout(
        op, Layer::kWeights,
        {.width = in.w, .height = in.h, .channels = in.c, .batch = static_cast<int>(outputs)},
        Layout::kWeights));
  }
  if (op.layer.bias_term != 0) {
    QENN_TRY(vulkanUploadChannels(op, Layer::kBias, static_cast<int>(outputs)));
  }
  return createPipeline(op);
}

Result QenN_InnerProductQuantVkEnv::createPipeline(const Op<Layer>& op) {
  const std::array<uint32_t, 10> options = optionsOf(op.layer, op.input().dims);
  VulkanSize chosen = local;
  if (chosen.x == 0 || chosen.y == 0 || chosen.z == 0) {
    VulkanSize extent = extentOf(op.output().dims);
    chosen = VulkanChooseLocalSize(extent, vulkanLimits());
    local = chosen;
  }
  return vulkanCreateHeldPipeline(pipeline, op.net, kShader, QenN_DataType::kUint8, options,
                                  kBindings, chosen);
}

Result QenN_InnerProductQuantVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  if (pipeline.get() == nullptr) return Result::kBadArgument;
  // The flattening form's weights were packed at init for the plane of its input; the shape rule
  // only keeps C x H x W, and another split of it would pair inputs with the wrong weights. The
  // pipeline holds that plane's W and H, and is made again only within the width-axis form.
  const std::array<uint32_t, kVulkanMaxOptions>& made = pipeline.get()->options;
  if (!op.layer.takesWidthAxis(in) &&
      (made[0] != static_cast<uint32_t>(in.w) || made[1] != static_cast<uint32_t>(in.h))) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] InnerProduct was made for another input.");
  }
  // The input's size is compiled into the pipeline.
  const std::array<uint32_t, 10> options = optionsOf(op.layer, in);
  if (!std::equal(options.begin(), options.end(), pipeline.get()->options.begin())) {
    QENN_TRY(createPipeline(op));
  }
  const QenN_Tensor* weights = op.params.find(Layer::kWeights);
  const QenN_Tensor* bias = op.layer.bias_term != 0 ? op.params.find(Layer::kBias) : nullptr;
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output), vulkanTensorOf(weights),
                vulkanTensorOf(bias)})
      .words<5>({3, in.w, in.h, fours(in.c), in.h * in.w})
      .words<5>({3, out.w, out.h, fours(out.c), out.h * out.w})
      .words<1>({out.n})
      .words<4>({input.zeroPoint, weights != nullptr ? weights->zeroPoint : 0,
                 bias != nullptr ? bias->zeroPoint : 0, output.zeroPoint})
      .floats<4>({input.scale, weights != nullptr ? weights->scale : 1.0F,
                  bias != nullptr ? bias->scale : 1.0F, output.scale})
      .words<3>({op.layer.requant_multiplier, static_cast<int32_t>(op.layer.requant_shift), out.c})
      .over(extentOf(out));
}

}  // namespace zephyl::nn
