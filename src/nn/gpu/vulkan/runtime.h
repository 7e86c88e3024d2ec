// The process-wide Vulkan state of the engine: the loader, one instance, one device with one
// queue, the sampler, the shader modules, and a command context for every net that holds it.
//
// A net acquires the runtime when its memory context allocates and gives it back when the net is
// destroyed; the last release tears everything down. The runtime decides once, at creation, whether
// activations are images (sampled, written as storage images) or storage buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vulkan_loader.h"

namespace zephyl::nn {

struct QenN_Net;
class VulkanTensor;

// Command buffer A holds a net's recorded run; B serves one-off transfers and timing.
struct VulkanCommandContext {
  static constexpr uint32_t kQueryCount = 2000;

  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkCommandBuffer commandBufferA = VK_NULL_HANDLE;
  VkCommandBuffer commandBufferB = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  uint32_t queryCount = kQueryCount;
  VkQueryPool queryPool = VK_NULL_HANDLE;
  bool recorded = false;   // A was ended after its last begin, so it may be submitted
  uint64_t recording = 0;  // numbers A's recordings, for the barrier tracker
  // The recording of A that last ran to its end: only its timestamps have been written.
  uint64_t completedRecording = 0;
  // Pipelines take query pairs from here on; pair 0 is kept for timing a dispatch alone on B.
  uint32_t nextQuerySlot = 1;
};

struct VulkanRuntime {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  // One queue of the first family that computes serves dispatches and transfers alike.
  uint32_t queueFamily = 0;
  VkQueue computeQueue = VK_NULL_HANDLE;
  VkQueue transferQueue = VK_NULL_HANDLE;
  uint32_t apiVersion = 0;
  uint32_t driverVersion = 0;
  uint32_t vendorID = 0;
  uint32_t deviceID = 0;
  uint8_t pipelineCacheUUID[VK_UUID_SIZE] = {};
  uint32_t maxComputeWorkGroupInvocations = 0;
  uint32_t maxComputeWorkGroupSize[3] = {};
  uint32_t maxComputeWorkGroupCount[3] = {};
  float timestampPeriod = 0.0F;  // nanoseconds per tick
  uint32_t shaderFloat16Int8Version = 0;
  uint32_t storage8BitVersion = 0;
  // The extensions the device was created with: of the two above, those it offers, in its order.
  std::vector<std::string> deviceExtensions;
  uint32_t subgroupSize = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  // By registration; a net's context index is its position plus one. Grows as nets come.
  std::vector<std::unique_ptr<VulkanCommandContext>> contexts;
  std::vector<VkShaderModule> shaderModules;  // in the order of the embedded shader table
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VulkanTensor* zeroTensor = nullptr;    // bound for an absent param: zeros, never written
  VulkanTensor* zeroImage = nullptr;     // the same for a param sampled as an image; made on demand
  VulkanTensor* zeroIntImage = nullptr;  // and for one of int32 values
  uint32_t imageMode = 1;                // 1: activations are images, 0: storage buffers
};

// For tests: what the runtime does next time it is created.
struct VulkanTestHooks {
  bool forceBufferMode = false;   // as on the one vendor whose drivers run faster from buffers
  uint32_t vendorId = 0;          // reported in place of the device's when not 0
  bool failContext = false;       // the next context creation fails, as if out of memory
  std::string_view hiddenShader;  // a shader name that the table pretends not to have
  std::vector<std::string_view> hiddenExtensions;  // device extensions it pretends not to offer
  void (*seeDeviceInfo)(const VkDeviceCreateInfo&) = nullptr;  // shown what a device is made with
};
VulkanTestHooks& vulkanTestHooks();

inline constexpr uint32_t kVulkanNoContext = UINT32_MAX;
inline constexpr uint32_t kVulkanNoLibrary = UINT32_MAX;
inline constexpr int32_t kVulkanAnyDevice = -1;

// 0, the loader's or the instance's failure, or 2 when no device fits or the device fails. A
// failed call leaves the runtime as it was before it.
uint32_t VulkanInit(const QenN_Net* net);
int VulkanUninit();
uint32_t VulkanGetContextIndex(const QenN_Net* net);

// These expect the runtime to exist.
VulkanRuntime& vulkanRuntime();
uint32_t VulkanIsImageMode();
uint32_t VulkanGetMaxInvocations();
uint32_t VulkanGetVendorId();
VulkanCommandContext* vulkanContext(uint32_t contextIndex);  // null for an unknown index

// How many references and contexts exist: for a look from tests.
uint32_t vulkanReferenceCount();
bool vulkanRuntimeExists();

// Serialises every submission to the one queue.
std::mutex& vulkanQueueMutex();

// Submits one command buffer and waits for it. False when either fails.
bool VulkanSubmitAndWaitQueue(VkCommandBuffer commandBuffer, VkFence fence);

// The memory type with all of `flags` among `allowed`, or UINT32_MAX.
uint32_t vulkanMemoryType(uint32_t allowed, VkMemoryPropertyFlags flags);

// A local size within the device's limits for a request; it halves x and y while their product
// is at least sqrt(invocations / z) and stops at 1 x 1.
struct VulkanSize {
  uint32_t x = 1;
  uint32_t y = 1;
  uint32_t z = 1;
  constexpr bool operator==(const VulkanSize&) const = default;
};
struct VulkanLimits {
  uint32_t invocations;
  VulkanSize maxSize;
  VulkanSize maxCount;
  uint32_t subgroup;
};
VulkanLimits vulkanLimits();
VulkanSize VulkanLimitLocalSize(VulkanSize request, const VulkanLimits& limits);

// A local size for a global one, which is rounded up to whole groups. Both stay in the limits.
VulkanSize VulkanChooseLocalSize(VulkanSize& global, const VulkanLimits& limits);

}  // namespace zephyl::nn
