#include "nn/gpu/vulkan/memory_context.h"

#include <algorithm>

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

// A block keeps its channel count as asked for; its tensor rounds it up to whole slices of four.
uint32_t slicesOf(const QenN_VkMemCtx::Record& record) { return (record.channels + 3) / 4; }

// Depth and batch are slices too, so every record makes a tensor that holds all of it.
VulkanExtent extentOf(const QenN_VkMemCtx::Record& record) {
  return {record.width, record.height, record.batch * record.depth * slicesOf(record)};
}

Result allocateTensors(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  QenN_VkMemCtx& context = contextAt(net, ref);
  if (context.acquired == 0) {
    if (const uint32_t r = VulkanInit(&net); r != 0) return static_cast<Result>(r);
    context.acquired = 1;
  }
  for (QenN_VkMemCtx::Record& record : net.items(context.records)) {
    record.tensor = VulkanCreateTensor(record.dataType, extentOf(record));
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
    VulkanDestroyTensor(record.tensor);
    record.tensor = nullptr;
  }
}

// Device tensors and the hold on the runtime exist only while a net lives. An image that has been
// a net before keeps the words of its last run, with its tag resolved: they would be destroyed as
// this net's tensors, or have it use a runtime it never acquired and give back a reference it never
// took.
void clearRunWordsOf(QenN_Net& net, void* object) {
  QenN_VkMemCtx& context = *static_cast<QenN_VkMemCtx*>(object);
  for (QenN_VkMemCtx::Record& record : net.items(context.records)) record.tensor = nullptr;
  context.acquired = 0;
}

uint64_t volumeOf(const QenN_VkMemCtx::Record& record) {
  return uint64_t{record.width} * record.height * record.channels * record.depth;
}

// What a request asks for, from its own dims: 0 when one of them is 0 or less, so that no block
// can grow by less and such a request gets a block of its own (made at least 1 x 1 x 1).
uint64_t requestedVolume(const Dims& dims) {
  uint64_t volume = 1;
  for (const int32_t side : {dims.w, dims.h, dims.c, std::max(dims.d, 1)}) {
    volume *= static_cast<uint64_t>(std::max(side, 0));
  }
  return volume;
}

QenN_VkMemCtx::Record recordFor(const QenN_Tensor& request) {
  const Dims& dims = request.dims;
  QenN_VkMemCtx::Record record;
  record.width = static_cast<uint32_t>(std::max(dims.w, 1));
  record.height = static_cast<uint32_t>(std::max(dims.h, 1));
  record.channels = static_cast<uint32_t>(std::max(dims.c, 1));
  record.batch = static_cast<uint32_t>(std::max(dims.n, 1));
  record.depth = static_cast<uint32_t>(std::max(dims.d, 1));
  record.dataType = request.dataType;
  record.inUse = 1;
  return record;
}

// The request merged into a block: each extent the larger of the two.
QenN_VkMemCtx::Record merged(const QenN_VkMemCtx::Record& block,
                             const QenN_VkMemCtx::Record& wanted) {
  QenN_VkMemCtx::Record grown = block;
  grown.width = std::max(block.width, wanted.width);
  grown.height = std::max(block.height, wanted.height);
  grown.channels = std::max(block.channels, wanted.channels);
  grown.batch = std::max(block.batch, wanted.batch);
  grown.depth = std::max(block.depth, wanted.depth);
  grown.inUse = 1;
  return grown;
}

}  // namespace

Result QenN_VkScratch_Acquire(QenN_Net& net, Ref<QenN_MemCtx> ref, QenN_Tensor& request) {
  QenN_VkMemCtx& context = contextAt(net, ref);
  const QenN_VkMemCtx::Record wanted = recordFor(request);
  const uint64_t asked = requestedVolume(request.dims);
  const auto records = net.items(context.records);
  int64_t chosen = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    const QenN_VkMemCtx::Record& block = records[i];
    if (block.inUse != 0 || block.dataType != wanted.dataType) continue;
    if (volumeOf(merged(block, wanted)) - volumeOf(block) < asked) {
      chosen = static_cast<int64_t>(i);
    }
  }
  if (chosen >= 0) {
    records[chosen] = merged(records[chosen], wanted);
    request.storage = static_cast<uint32_t>(chosen + 1);
    return Result::kOk;
  }
  QenN_Vector<QenN_VkMemCtx::Record>& vector = context.records;
  if (!QenN_Vector_Reserve(net, vector, vector.count + 1)) return Result::kNoMemory;
  ++vector.count;
  net.items(vector).back() = wanted;
  request.storage = vector.count;
  return Result::kOk;
}

Result QenN_VkScratch_Release(QenN_Net& net, Ref<QenN_MemCtx> ref, uint32_t index) {
  const auto records = net.items(contextAt(net, ref).records);
  if (index >= records.size()) return Result::kBadArgument;
  records[index].inUse = 0;
  return Result::kOk;
}

Result vkPlanScratch(QenN_Net& net, Ref<QenN_MemCtx> context,
                     std::span<VkScratchRequest> requests) {
  size_t acquired = 0;
  Result result = Result::kOk;
  for (VkScratchRequest& request : requests) {
    request.shape.storage = 0;
    result = QenN_VkScratch_Acquire(net, context, request.shape);
    if (result != Result::kOk) break;
    *request.index = static_cast<int32_t>(request.shape.storage) - 1;
    ++acquired;
  }
  for (size_t i = 0; i < acquired; ++i) {
    const Result released =
        QenN_VkScratch_Release(net, context, static_cast<uint32_t>(*requests[i].index));
    if (result == Result::kOk) result = released;
  }
  return result;
}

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

bool vulkanTensorHolds(const VulkanTensor* tensor, const Dims& dims, QenN_DataType type) {
  if (tensor == nullptr || tensor->dataType() != type || dims.n < 0 || dims.c < 0 || dims.h < 0 ||
      dims.w < 0 || dims.d < 0) {
    return false;
  }
  const VulkanExtent room = tensor->extent();
  const int64_t slices = int64_t{dims.n} * dims.d * ((int64_t{dims.c} + 3) / 4);
  return dims.w <= int64_t{room.width} && dims.h <= int64_t{room.height} && slices <= room.slices;
}

VulkanTensor* QenN_VkMemCtx_GetTensorFor(QenN_Net& net, int32_t index, const Dims& dims,
                                         QenN_DataType type) {
  if (index < 0) return nullptr;
  VulkanTensor* tensor = QenN_VkMemCtx_GetTensor(net, static_cast<uint32_t>(index));
  return vulkanTensorHolds(tensor, dims, type) ? tensor : nullptr;
}

Result QenN_VkMemCtx_CheckFit(QenN_Net& net, Ref<QenN_MemCtx> ref) {
  const auto records = net.items(contextAt(net, ref).records);
  for (const Ref<QenN_Tensor> tensorRef : net.items(net.tensors)) {
    const QenN_Tensor& tensor = net[tensorRef];
    // One without a block has no device tensor, which every dispatch refuses.
    if (tensor.storage == 0 || tensor.storage > records.size()) continue;
    const VulkanTensor* block = records[tensor.storage - 1].tensor.get();
    if (!vulkanTensorHolds(block, tensor.dims, tensor.dataType)) return Result::kBadArgument;
  }
  return Result::kOk;
}

const MemCtxClass kVkMemCtxClass = {{QenN_VkMemCtx::kClassId, ClassKind::kMemoryContext,
                                     sizeof(QenN_VkMemCtx), nullptr, nullptr, clearRunWordsOf},
                                    nullptr,
                                    allocateTensors,
                                    bindTensor,
                                    QenN_MemCtx_Unbind,
                                    releaseTensors};

}  // namespace zephyl::nn
