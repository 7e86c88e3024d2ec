// The memory context of a Vulkan net: one device tensor for each block that the writer planned,
// made when the net is created. Allocating also acquires the Vulkan runtime for the net; the back
// end gives that reference back once the net's params are gone.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/class_desc.h"
#include "nn/core/net.h"
#include "nn/core/tensor.h"

namespace zephyl::nn {

class VulkanTensor;

struct QenN_VkMemCtx {
  static constexpr ClassId kClassId = 0x255;

  // A block: W x H texels in N D ceil(C / 4) slices of `dataType`.
  struct Record {
    Unaligned<VulkanTensor*> tensor;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    uint32_t batch = 1;
    uint32_t inUse = 0;
    uint32_t depth = 1;
    QenN_DataType dataType = QenN_DataType::kFloat32;
  };

  ClassTag tag = ClassTag::of(kClassId);
  QenN_Vector<Record> records;
  uint32_t acquired = 0;  // 1 while this net holds a reference of the runtime
};

static_assert(sizeof(QenN_VkMemCtx::Record) == 36);
QENN_ASSERT_OFFSET(QenN_VkMemCtx::Record, inUse, 24);
QENN_ASSERT_OFFSET(QenN_VkMemCtx::Record, dataType, 32);
static_assert(sizeof(QenN_VkMemCtx) == 20);
QENN_ASSERT_OFFSET(QenN_VkMemCtx, records, 4);

extern const MemCtxClass kVkMemCtxClass;

// Gives back the runtime reference that allocate took, if it took one.
void QenN_VkMemCtx_ReleaseRuntime(QenN_Net& net);

// While a net is planned: a free block of the request's data type that grows by less than the
// request's own size to hold it (the last such block), or else a new one, is marked in use and
// grown; its number (index + 1) goes into the request's `storage`. A request with a side of 0 asks
// for nothing, which no growth is less than: it gets a new block. kNoMemory on a full arena.
Result QenN_VkScratch_Acquire(QenN_Net& net, Ref<QenN_MemCtx> context, QenN_Tensor& request);
// Frees block `index` for later requests; kBadArgument for an index that names no block.
Result QenN_VkScratch_Release(QenN_Net& net, Ref<QenN_MemCtx> context, uint32_t index);

// One block that an OpEnv asks for while the net is planned: what it must hold (data type and dims,
// as for an acquire), and the OpEnv's word that is to keep the block's index.
struct VkScratchRequest {
  int32_t* index = nullptr;
  QenN_Tensor shape;
};

// Acquires a block for each request and keeps its index, then releases them all in that order, so
// that OpEnvs planned later may share the blocks. On a failure nothing stays in use and the
// failure is passed on.
Result vkPlanScratch(QenN_Net& net, Ref<QenN_MemCtx> context, std::span<VkScratchRequest> requests);

// For tests: the tensor of block `index`, or null.
VulkanTensor* QenN_VkMemCtx_GetTensor(QenN_Net& net, uint32_t index);

// Whether a device tensor holds an activation of these dims and type in either memory mode: of
// that type, with at least the activation's width, height and slices. An image needs each of the
// three, a buffer their product.
bool vulkanTensorHolds(const VulkanTensor* tensor, const Dims& dims, QenN_DataType type);

// The tensor of block `index` when it holds a tensor of `dims` and `type`, or null: what an
// operator checks before it binds its scratch.
VulkanTensor* QenN_VkMemCtx_GetTensorFor(QenN_Net& net, int32_t index, const Dims& dims,
                                         QenN_DataType type);

// kBadArgument unless every activation bound to a block is held by the block's tensor at its
// present dims: the blocks' sizes are stored words, and the shaders index by the dims alone.
Result QenN_VkMemCtx_CheckFit(QenN_Net& net, Ref<QenN_MemCtx> context);

}  // namespace zephyl::nn
