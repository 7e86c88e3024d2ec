// The Vulkan driver, loaded at run time.
//
// Nothing links against Vulkan, so the library loads on a device without it. The inference engine
// opens the loader library once and calls through one table, resolved by name from the list below;
// the two entry points that a driver gives only through vkGetInstanceProcAddr are fetched once an
// instance exists.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

// clang-format off
#define ZEPHYL_VULKAN_ENTRY_POINTS(X)                                                              \
  X(vkCreateInstance) X(vkDestroyInstance) X(vkEnumeratePhysicalDevices)                           \
  X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceProperties)                                  \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)               \
  X(vkGetInstanceProcAddr) X(vkCreateDevice) X(vkDestroyDevice)                                    \
  X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateDeviceExtensionProperties)                \
  X(vkEnumerateInstanceLayerProperties) X(vkEnumerateDeviceLayerProperties)                        \
  X(vkGetDeviceQueue) X(vkQueueSubmit) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory)          \
  X(vkUnmapMemory) X(vkBindBufferMemory) X(vkBindImageMemory) X(vkGetBufferMemoryRequirements)     \
  X(vkGetImageMemoryRequirements) X(vkCreateFence) X(vkDestroyFence) X(vkResetFences)              \
  X(vkWaitForFences) X(vkCreateQueryPool) X(vkDestroyQueryPool) X(vkGetQueryPoolResults)           \
  X(vkCreateBuffer) X(vkDestroyBuffer) X(vkCreateBufferView) X(vkDestroyBufferView)                \
  X(vkCreateImage) X(vkDestroyImage) X(vkGetImageSubresourceLayout) X(vkCreateImageView)           \
  X(vkDestroyImageView) X(vkCreateShaderModule) X(vkDestroyShaderModule)                           \
  X(vkCreatePipelineCache) X(vkDestroyPipelineCache) X(vkGetPipelineCacheData)                     \
  X(vkMergePipelineCaches) X(vkCreateComputePipelines) X(vkDestroyPipeline)                        \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateSampler) X(vkDestroySampler)      \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)         \
  X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkFreeDescriptorSets)                   \
  X(vkUpdateDescriptorSets) X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool)   \
  X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkBeginCommandBuffer)                      \
  X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets)    \
  X(vkCmdDispatch) X(vkCmdCopyBuffer) X(vkCmdCopyImage) X(vkCmdCopyBufferToImage)                  \
  X(vkCmdCopyImageToBuffer) X(vkCmdPipelineBarrier) X(vkCmdResetQueryPool) X(vkCmdWriteTimestamp)  \
  X(vkCmdCopyQueryPoolResults) X(vkCmdPushConstants) X(vkCmdExecuteCommands)
// clang-format on

namespace zephyl::vulkan {

// One slot for each entry point; null where the driver lacks it.
struct EntryPoints {
#define ZEPHYL_VULKAN_SLOT(name) PFN_##name name = nullptr;
  ZEPHYL_VULKAN_ENTRY_POINTS(ZEPHYL_VULKAN_SLOT)
#undef ZEPHYL_VULKAN_SLOT
  // Through vkGetInstanceProcAddr, by fetchInstanceEntryPoints.
  PFN_vkGetPhysicalDeviceFeatures2KHR vkGetPhysicalDeviceFeatures2KHR = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 vkGetPhysicalDeviceProperties2 = nullptr;
};

inline constexpr int kEntryPointCount = 80;

// Opens the loader library and fills the table. False, and nothing held, where there is none. Not
// thread-safe: its caller serialises loading and unloading.
bool VulkanLoadLibrary();
void VulkanUnloadLibrary();

// Valid between VulkanLoadLibrary and VulkanUnloadLibrary.
const EntryPoints& vk();

void fetchInstanceEntryPoints(VkInstance instance);

// How many of the listed entry points the driver has: for a look at a loaded table.
int resolvedEntryPoints();

}  // namespace zephyl::vulkan
