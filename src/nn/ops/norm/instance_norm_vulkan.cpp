#include "nn/ops/norm/instance_norm_vulkan.h"

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {
namespace {

constexpr int32_t fours(int32_t channels) { return (channels + 3) / 4; }

// The record of a block, or null when the stored number names none.
const QenN_VkMemCtx::Record* recordOf(QenN_Net& net, int32_t block) {
  if (!net.memoryContext || block < 0) return nullptr;
  const auto records = net.items(net[net.memoryContext.as<QenN_VkMemCtx>()].records);
  return static_cast<size_t>(block) < records.size() ? &records[static_cast<size_t>(block)]
                                                     : nullptr;
}

}  // namespace

Result QenN_InstanceNormVkEnv::init(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  // A missing param would be read as zeros.
  if (op.params.size() < (affine ? 2 : 0) + (prelu ? 1 : 0)) return Result::kBadArgument;
  if (recordOf(op.net, statisticsBlock) == nullptr) return Result::kBadArgument;
  statistics = QenN_VkMemCtx_GetTensor(op.net, static_cast<uint32_t>(statisticsBlock));
  if (statistics.get() == nullptr) return Result::kBadArgument;

  const int64_t texels = fours(op.output().dims.c);
  if (affine) {
    QENN_TRY(vulkanUploadParam(op, 0, texels));
    QENN_TRY(vulkanUploadParam(op, 1, texels));
  }
  if (prelu) QENN_TRY(vulkanUploadParam(op, static_cast<int>(op.params.size()) - 1, texels));
  return reduce.create(op.net, kReduceShader, op.output().dataType, kReduceBindings, kReduceGroup);
}

void QenN_InstanceNormVkEnv::uninit(const Op<Layer>& /*op*/) {
  reduce.destroy();
  statistics = nullptr;
}

Result QenN_InstanceNormVkEnv::prepare(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c || in.h != out.h || in.w != out.w || in.d != 1 || out.d != 1) {
    return Result::kBadArgument;
  }
  // The planned block must still hold every channel of every batch item.
  const QenN_VkMemCtx::Record* record = recordOf(op.net, statisticsBlock);
  const Dims stats = statisticsDims(out);
  if (record == nullptr || int64_t{record->width} * record->height * (record->channels / 4) <
                               int64_t{stats.w} * stats.h * stats.n * fours(stats.c)) {
    return Result::kBadArgument;
  }
  VulkanTensor* source = vulkanTensorOf(op.input());
  const auto slices = static_cast<uint32_t>(out.n * fours(out.c));
  QENN_TRY(VkArguments(reduce)
               .tensors({source, statistics.get()})
               .words<4>({out.w, out.h, out.c, out.n})
               .floats<1>({layer.eps})
               .over(VulkanSize{kReduceGroup.x, kReduceGroup.y, slices}));

  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  return VkArguments(step)
      .tensors({source, statistics.get(), affine ? vulkanTensorOf(op.params[0]) : nullptr,
                affine ? vulkanTensorOf(op.params[1]) : nullptr,
                prelu ? vulkanTensorOf(op.params.back()) : nullptr, vulkanTensorOf(op.output())})
      .words<6>(
          {out.w, out.h, out.c, out.n, affine ? 1 : 0, static_cast<int32_t>(layer.activation)})
      .over(op.output());
}

}  // namespace zephyl::nn
