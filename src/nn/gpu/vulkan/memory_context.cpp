#include "nn/gpu/vulkan/memory_context.h"

#include "nn/core/containers.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/tensor.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {
namespace {

QenN_VkMemCtx& contextAt(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  return net[ref.as<QenN_VkMemCtx>()];
}

QenN_VkMemCtx* contextOf(QenN_Net& net) {
  if (!net.memoryContext) return nullptr;
  // Only the Vulkan back end asks, and its nets carry this class.
  return &contextAt(net, net.memoryContext);
}

// Depth and batch are slices too, so every record makes a tensor that holds all of it.
VulkanExtent extentOf(const QenN_VkMemCtx::Record& record) {
  return {record.width, record.height, record.batch * record.depth * ((record.channels + 3) / 4)};
}

Result allocateTensors(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  QenN_VkMemCtx& context = contextAt(net, ref);
  if (context.acquired == 0) {
    if (const uint32_t r = VulkanInit(&net); r != 0) return static_cast<Result>(r);
    context.acquired = 1;
  }
  for (QenN_VkMemCtx::Record& record : net.items(context.records)) {
    record.tensor = VulkanTensor::createActivation(record.dataType, extentOf(record));
    if (record.tensor.get() == nullptr) return Result::kNoMemory;
  }
  return Result::kOk;
}

void bindTensor(QenN_Net& net, Ref<QenN_MemCtx> ref, Ref<QenN_Tensor> tensor) {
  const uint32_t slot = net[tensor].storage;
  const auto records = net.items(contextAt(net, ref).records);
  if (slot == 0 || slot > records.size()) return;
  net[tensor].data = records[slot - 1].tensor.get();
}

void releaseTensors(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  for (QenN_VkMemCtx::Record& record : net.items(contextAt(net, ref).records)) {
    VulkanTensor::destroy(record.tensor);
    record.tensor = nullptr;
  }
}

}  // namespace

void QenN_VkMemCtx_ReleaseRuntime(QenN_Net& net) {
  QenN_VkMemCtx* context = contextOf(net);
  if (context == nullptr || context->acquired == 0) return;
  context->acquired = 0;
  VulkanUninit();
}

VulkanTensor* QenN_VkMemCtx_GetTensor(QenN_Net& net, uint32_t index) {
  QenN_VkMemCtx* context = contextOf(net);
  if (context == nullptr || index >= context->records.count) return nullptr;
  return net.items(context->records)[index].tensor.get();
}

const MemCtxClass kVkMemCtxClass = {
    {QenN_VkMemCtx::kClassId, ClassKind::kMemoryContext, sizeof(QenN_VkMemCtx)},
    nullptr,
    allocateTensors,
    bindTensor,
    QenN_MemCtx_Unbind,
    releaseTensors};

}  // namespace zephyl::nn
