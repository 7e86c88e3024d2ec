#include "nn/ops/norm/reduction_vulkan.h"

#include "nn/core/net.h"

namespace zephyl::nn {
namespace {

// Which axes the layer folds; a deep input names its axes N, C, D, H, W, a flat one N, C, H, W.
struct Folded {
  bool c;
  bool h;
  bool w;
};

Folded foldedAxes(const QenN_ReductionLayer& layer, const Dims& in) {
  const bool deep = in.d != 1;
  return {layer.axes[1] != 0, layer.axes[deep ? 3 : 2] != 0, layer.axes[deep ? 4 : 3] != 0};
}

}  // namespace

Result QenN_ReductionVkEnv::init(const Op<Layer>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(detail::checkVulkanTypes(op, false));
  // A type that the shader does not know would leave the output unwritten.
  switch (op.layer.type) {
    case ReductionType::kMean:
    case ReductionType::kSum:
    case ReductionType::kMax:
    case ReductionType::kMin:
      break;
    default:
      return Result::kUnsupported;
  }
  const Folded folded = foldedAxes(op.layer, op.input().dims);
  const std::array<uint32_t, 4> options = {static_cast<uint32_t>(op.layer.type), folded.c ? 1U : 0U,
                                           folded.h ? 1U : 0U, folded.w ? 1U : 0U};
  if (local.x == 0 || local.y == 0 || local.z == 0) {
    VulkanSize extent = vulkanExtentOf(op.output().dims);
    local = VulkanChooseLocalSize(extent, vulkanLimits());
  }
  return vulkanCreateHeldPipeline(pipeline, op.net, "reduction", op.output().dataType, options,
                                  kBindings, local);
}

Result QenN_ReductionVkEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const Folded folded = foldedAxes(op.layer, in);
  // A folded axis leaves 1, the shape rule keeps every other one; N and D are never folded here.
  const auto keeps = [](bool fold, int32_t from, int32_t to) {
    return fold ? to == 1 : to == from;
  };
  if (in.n != out.n || in.d != out.d || !keeps(folded.c, in.c, out.c) ||
      !keeps(folded.h, in.h, out.h) || !keeps(folded.w, in.w, out.w)) {
    return Result::kBadArgument;
  }
  return VkArguments(pipeline.get())
      .tensors({vulkanTensorOf(op.input()), vulkanTensorOf(op.output())})
      // The batch bounds the slices: every batch item is written.
      .words<4>({in.w, in.h, in.c, out.n * out.d})
      .over(op.output());
}

}  // namespace zephyl::nn
