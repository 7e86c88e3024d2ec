/*
 * Passes cache work to the loaded Vulkan entry points through vk() and keeps no state, so the
 * caller owns each cache handle. Reading data back takes two device calls, one for the size and
 * one for the bytes, and fills the outputs only when both succeed. The check on raw bytes copies
 * out a header and hands it to the overload that compares fields.
 */
#include "nn/gpu/vulkan/pipeline_cache.h"

#include <cstring>
#include <new>

namespace zephyl::nn {

using vulkan::vk;

VkResult VulkanCreatePipelineCache(VkDevice device, VkPipelineCache* cache, size_t initialDataSize,
                                   const void* initialData) {
  // Vulkan wants a valid pointer for a nonzero size, so null data forces the size to 0.
  const VkPipelineCacheCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO,
      .initialDataSize = initialData != nullptr ? initialDataSize : 0,
      .pInitialData = initialData,
  };
  return vk().vkCreatePipelineCache(device, &info, nullptr, cache);
}

uint32_t VulkanGetPipelineCacheData(VkDevice device, VkPipelineCache cache, size_t* size,
                                    std::unique_ptr<std::byte[]>* data) {
  *size = 0;
  // Cleared first, so every early return leaves size 0 and a null block.
  data->reset();
  size_t bytes = 0;
  if (const VkResult r = vk().vkGetPipelineCacheData(device, cache, &bytes, nullptr);
      r != VK_SUCCESS || bytes == 0) {
    return static_cast<uint32_t>(r);
  }
  std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[bytes]);
  // UINT32_MAX is also what VK_ERROR_OUT_OF_HOST_MEMORY, -1, becomes when cast, so a caller sees
  // one code for both.
  if (block == nullptr) return kVulkanCacheNoMemory;
  // The device may write less than it first said, and says VK_INCOMPLETE when it has more.
  const VkResult r = vk().vkGetPipelineCacheData(device, cache, &bytes, block.get());
  if (r != VK_SUCCESS) return static_cast<uint32_t>(r);
  *size = bytes;
  *data = std::move(block);
  return 0;
}

VkResult VulkanMergePipelineCaches(VkDevice device, std::span<const VkPipelineCache> sourceCaches,
                                   VkPipelineCache destination) {
  return vk().vkMergePipelineCaches(device, destination, static_cast<uint32_t>(sourceCaches.size()),
                                    sourceCaches.data());
}

void VulkanDestroyPipelineCache(VkDevice device, VkPipelineCache cache) {
  if (cache != VK_NULL_HANDLE) vk().vkDestroyPipelineCache(device, cache, nullptr);
}

uint32_t VulkanCheckPipelineCacheHeader(const VulkanRuntime& runtime,
                                        const VulkanPipelineCacheHeader& header) {
  const bool matches =
      header.headerSize != 0 && header.headerVersion == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
      header.vendorID == runtime.vendorID && header.deviceID == runtime.deviceID &&
      std::memcmp(header.pipelineCacheUUID, runtime.pipelineCacheUUID, VK_UUID_SIZE) == 0;
  return matches ? 0 : 1;
}

uint32_t VulkanCheckPipelineCacheHeader(const VulkanRuntime& runtime,
                                        std::span<const std::byte> data) {
  VulkanPipelineCacheHeader header;
  if (data.size() < sizeof(header)) return 1;
  // Copied rather than cast, as saved bytes need not be aligned for uint32_t.
  std::memcpy(&header, data.data(), sizeof(header));
  return VulkanCheckPipelineCacheHeader(runtime, header);
}

}  // namespace zephyl::nn
