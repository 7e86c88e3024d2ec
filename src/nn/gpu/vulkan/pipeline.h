// Compute pipelines and the recording of a net's run.
//
// A pipeline is one shader variant with its bindings, a descriptor set of its own and a local size
// that specialisation constants carry. A net's dispatches are recorded once into its context's
// command buffer A, between the first Input's prepare and the last Output's, with the barriers that
// the tracker finds; every forward then submits that buffer once and waits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "nn/core/codes.h"
#include "nn/core/result.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {

// What a shader's binding holds, in binding order. Activations are images in image mode; the
// others are always storage buffers.
enum class VulkanBinding : uint32_t {
  kActivationIn,
  kActivationOut,
  kParam,
  kBufferIn,
  kBufferOut
};

inline constexpr uint32_t kVulkanMaxBindings = 8;
inline constexpr uint32_t kVulkanPushBytes = 128;

struct VulkanPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  uint32_t bindingCount = 0;
  VulkanBinding bindings[kVulkanMaxBindings] = {};
  VulkanSize local;
  uint32_t contextIndex = 0;
  // What the last recording pushed and over how many groups, for a run on its own.
  uint32_t pushWords[kVulkanPushBytes / 4] = {};
  VulkanSize groups;
};

// kUnavailable when the shader variant does not exist, kNoMemory when Vulkan refuses.
Result VulkanCreatePipeline(VulkanPipeline** created, std::string_view name,
                            std::span<const VulkanBinding> bindings, VulkanSize local,
                            uint32_t contextIndex);
void VulkanDestroyPipeline(VulkanPipeline* pipeline);

// Recording on a context's command buffer A. Begin resets what an earlier, possibly failed,
// recording left; only an ended recording can be submitted.
Result VulkanBeginCommands(uint32_t contextIndex);
Result VulkanEndCommands(uint32_t contextIndex);
Result VulkanSubmitAndWait(uint32_t contextIndex);

// Binds the tensors (null: the zero buffer) and records the dispatch over `global` invocations.
// kBadArgument for a count that does not fit the pipeline or the device's limits.
Result VulkanRecordDispatch(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                            std::span<const uint32_t> pushWords, VulkanSize global);

// Runs the pipeline's last recorded dispatch alone, on command buffer B, and waits: for timing one
// layer. kRunFailed when nothing was recorded or the run fails.
Result VulkanRunAlone(VulkanPipeline& pipeline);

// The same run between two timestamps of the context's query pool: microseconds on the device's
// clock, or a negative value when the queue keeps no time or the run fails. Only a pair that
// both timestamps wrote is read.
double VulkanTimeDispatch(VulkanPipeline& pipeline);

}  // namespace zephyl::nn
