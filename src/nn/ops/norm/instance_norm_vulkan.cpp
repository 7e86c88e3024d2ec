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

bool sameDims(const Dims& a, const Dims& b) {
  return a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w && a.d == b.d;
}

Result checkActivation(Activation activation) {
  return activation >= Activation::kNone && activation <= Activation::kPrelu ? Result::kOk
                                                                             : Result::kUnsupported;
}

}  // namespace

Result VkPlaneStatistics::init(const LayerView& op, int32_t block, VkStep& reduce,
                               Unaligned<VulkanTensor*>& tensor) {
  if (recordOf(op.net, block) == nullptr) return Result::kBadArgument;
  tensor = QenN_VkMemCtx_GetTensor(op.net, static_cast<uint32_t>(block));
  if (tensor.get() == nullptr) return Result::kBadArgument;
  return reduce.create(op.net, kShader, op.output().dataType, kBindings, kGroup);
}

Result VkPlaneStatistics::record(const LayerView& op, int32_t block, VkStep& reduce,
                                 VulkanTensor* tensor, VulkanTensor* source, const Dims& dims,
                                 float eps) {
  // Statistics of whole volumes are not computed here.
  if (dims.d != 1) return Result::kBadArgument;
  // The planned block must still hold every channel of every batch item.
  const QenN_VkMemCtx::Record* record = recordOf(op.net, block);
  const Dims stats = dimsFor(dims);
  if (record == nullptr || int64_t{record->width} * record->height * (record->channels / 4) <
                               int64_t{stats.w} * stats.h * stats.n * fours(stats.c)) {
    return Result::kBadArgument;
  }
  return VkArguments(reduce)
      .tensors({source, tensor})
      .words<4>({dims.w, dims.h, dims.c, dims.n})
      .floats<1>({eps})
      .over(VulkanSize{kGroup.x, kGroup.y, static_cast<uint32_t>(dims.n * fours(dims.c))});
}

Result QenN_InstanceNormVkEnv::init(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  QENN_TRY(checkActivation(layer.activation));
  const bool affine = layer.affine == kAffineParams;
  const bool prelu = layer.activation == Activation::kPrelu;
  // A missing param would be read as zeros.
  if (op.params.size() < (affine ? 2 : 0) + (prelu ? 1 : 0)) return Result::kBadArgument;
  const int64_t texels = fours(op.output().dims.c);
  if (affine) {
    QENN_TRY(vulkanUploadParam(op, 0, texels));
    QENN_TRY(vulkanUploadParam(op, 1, texels));
  }
  if (prelu) QENN_TRY(vulkanUploadParam(op, static_cast<int>(op.params.size()) - 1, texels));
  return VkPlaneStatistics::init(op, statisticsBlock, reduce, statistics);
}

void QenN_InstanceNormVkEnv::uninit(const Op<Layer>& /*op*/) {
  reduce.destroy();
  statistics = nullptr;
}

Result QenN_InstanceNormVkEnv::prepare(const Op<Layer>& op) {
  const QenN_InstanceNormLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  if (!sameDims(op.input().dims, out)) return Result::kBadArgument;
  VulkanTensor* source = vulkanTensorOf(op.input());
  QENN_TRY(VkPlaneStatistics::record(op, statisticsBlock, reduce, statistics.get(), source, out,
                                     layer.eps));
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

Result QenN_InstanceNormMadVkEnv::init(const Op<Layer>& op) {
  const QenN_InstanceNormMadLayer& layer = op.layer;
  // Other modes have no arithmetic; they would leave the output unwritten.
  if (layer.mode != 0) return Result::kUnsupported;
  QENN_TRY(checkActivation(layer.activation));
  const bool prelu = layer.activation == Activation::kPrelu;
  if (op.params.size() < (prelu ? 3 : 2)) return Result::kBadArgument;
  const int64_t texels = fours(op.output().dims.c);
  QENN_TRY(vulkanUploadParam(op, 0, texels));
  QENN_TRY(vulkanUploadParam(op, 1, texels));
  if (prelu) QENN_TRY(vulkanUploadParam(op, 2, texels));
  return VkPlaneStatistics::init(op, statisticsBlock, reduce, statistics);
}

void QenN_InstanceNormMadVkEnv::uninit(const Op<Layer>& /*op*/) {
  reduce.destroy();
  statistics = nullptr;
}

Result QenN_InstanceNormMadVkEnv::prepare(const Op<Layer>& op) {
  const QenN_InstanceNormMadLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  for (size_t i = 0; i < 3; ++i) {
    if (!sameDims(op.input(i).dims, out)) return Result::kBadArgument;
  }
  VulkanTensor* source = vulkanTensorOf(op.input());
  QENN_TRY(VkPlaneStatistics::record(op, statisticsBlock, reduce, statistics.get(), source, out,
                                     layer.eps));
  const bool prelu = layer.activation == Activation::kPrelu;
  return VkArguments(step)
      .tensors({source, statistics.get(), vulkanTensorOf(op.input(1)), vulkanTensorOf(op.input(2)),
                vulkanTensorOf(op.params[0]), vulkanTensorOf(op.params[1]),
                prelu ? vulkanTensorOf(op.params[2]) : nullptr, vulkanTensorOf(op.output())})
      .words<5>({out.w, out.h, out.c, out.n, static_cast<int32_t>(layer.activation)})
      .over(op.output());
}

}  // namespace zephyl::nn
