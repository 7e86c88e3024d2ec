// Pipeline caches, for callers that keep compiled pipelines between runs of a process: made from
// saved data, read back, merged, and a saved block's header checked against this device before
// the data is trusted. The runtime itself builds its pipelines without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "nn/gpu/vulkan/runtime.h"

namespace zephyl::nn {

// The header that opens a cache's data, as the device writes it.
struct VulkanPipelineCacheHeader {
  uint32_t headerSize;
  uint32_t headerVersion;  // VK_PIPELINE_CACHE_HEADER_VERSION_ONE
  uint32_t vendorID;
  uint32_t deviceID;
  uint8_t pipelineCacheUUID[VK_UUID_SIZE];
};
static_assert(sizeof(VulkanPipelineCacheHeader) == 32);
static_assert(offsetof(VulkanPipelineCacheHeader, deviceID) == 12);
static_assert(offsetof(VulkanPipelineCacheHeader, pipelineCacheUUID) == 16);

// Returned for a block that cannot be allocated; the others pass Vulkan's result on.
inline constexpr uint32_t kVulkanCacheNoMemory = UINT32_MAX;

// A cache with no flags over `initialDataSize` bytes of earlier data (none for 0); the device
// ignores data that is not its own.
VkResult VulkanCreatePipelineCache(VkDevice device, VkPipelineCache* cache, size_t initialDataSize,
                                   const void* initialData);
// The cache's data in a block of its own: size 0 and a null block for an empty cache.
uint32_t VulkanGetPipelineCacheData(VkDevice device, VkPipelineCache cache, size_t* size,
                                    std::unique_ptr<std::byte[]>* data);
VkResult VulkanMergePipelineCaches(VkDevice device, std::span<const VkPipelineCache> sourceCaches,
                                   VkPipelineCache destination);
// Nothing for null.
void VulkanDestroyPipelineCache(VkDevice device, VkPipelineCache cache);

// 0 when the header names this runtime's device (vendor, device, cache UUID) in version one with
// a size, else 1.
uint32_t VulkanCheckPipelineCacheHeader(const VulkanRuntime& runtime,
                                        const VulkanPipelineCacheHeader& header);
// The same for a saved block, which is 1 when it is too short to hold a header.
uint32_t VulkanCheckPipelineCacheHeader(const VulkanRuntime& runtime,
                                        std::span<const std::byte> data);

}  // namespace zephyl::nn
