// Compute pipelines and the recording of a net's run.
//
// A pipeline is one shader variant with its bindings, a descriptor set of its own and a local size
// that specialisation constants carry. A net's dispatches are recorded once into its context's
// command buffer A, between the first Input's prepare and the last Output's, with the barriers that
// the tracker finds; every forward then submits that buffer once and waits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nn/core/codes.h"
#include "nn/core/result.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {

// What a shader's binding holds, in binding order. Activations are images in image mode; the
// others are always storage buffers, but for a param made by its layout
// (`VulkanCreateTensorByLayout`), which is a sampled image in image mode.
enum class VulkanBinding : uint32_t {
  kActivationIn,
  kActivationOut,
  kParam,
  kBufferIn,
  kBufferOut,
  kParamByLayout,
  // The same for a param of int32 values: in image mode an absent one binds a texel of int zeros,
  // as a shader's integer sampler needs.
  kIntParamByLayout
};

inline constexpr uint32_t kVulkanMaxBindings = 12;  // the multiply-add normalisation takes nine
inline constexpr uint32_t kVulkanPushBytes = 128;
inline constexpr uint32_t kVulkanNoQuerySlot = UINT32_MAX;
inline constexpr uint32_t kVulkanFirstOption = 3;
inline constexpr uint32_t kVulkanMaxOptions = 16;

struct VulkanPipeline {
  VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;  // the one it was made through; not owned
  VulkanSize local;
  // Invocations to cover on each axis: the creation's, then the last recording's; zero for none.
  VulkanSize global = {0, 0, 0};
  uint32_t bindingCount = 0;
  VulkanBinding bindings[kVulkanMaxBindings] = {};
  uint32_t contextIndex = 0;
  // Words of the push-constant range, at most kVulkanPushBytes / 4; the operators' pipelines take
  // the whole range, so that every shader's block fits.
  uint32_t pushCount = kVulkanPushBytes / 4;
  // What the last recording pushed and over how many groups, for a run on its own.
  uint32_t pushWords[kVulkanPushBytes / 4] = {};
  VulkanSize groups;
  // The shader variant's name, under which its time is collected.
  std::string kernelName;
  // Queries 2 slot and 2 slot + 1 of the context's pool bracket the dispatch that A records;
  // kVulkanNoQuerySlot when the pool has no pair left or the queue keeps no time.
  uint32_t querySlot = kVulkanNoQuerySlot;
  // The recording of A that wrote that pair, 0 before any.
  uint64_t timedRecording = 0;
  // The shader options it was made with, so that an OpEnv can tell when shapes outgrew them.
  std::array<uint32_t, kVulkanMaxOptions> options{};
  uint32_t optionCount = 0;
};

// kUnavailable when the shader variant does not exist, kNoMemory when Vulkan refuses, kBadArgument
// for more than kVulkanMaxOptions constants. `constants` are the shader's own specialisation
// constants: constant i takes constant_id kVulkanFirstOption + i, since ids 0 to 2 carry the local
// size. `global` is kept for a dispatch timed before any recording.
Result VulkanCreatePipeline(VulkanPipeline** created, std::string_view name,
                            std::span<const VulkanBinding> bindings, VulkanSize local,
                            uint32_t contextIndex, std::span<const uint32_t> constants = {},
                            VulkanSize global = {0, 0, 0});
void VulkanDestroyPipeline(VulkanPipeline* pipeline);

// The descriptor type of a binding in the runtime's mode.
VkDescriptorType vulkanDescriptorType(VulkanBinding binding);

// The steps of a creation, each usable alone. The build makes the set layout (binding i of type
// i), the pipeline layout, a pool with one set and the pipeline, from the module of `fullName`
// among `modules` (in the order of the embedded table) and through `pipelineCache`, which may be
// null. Null when there is no type or module or when a step fails; nothing is left behind.
VulkanPipeline* VulkanBuildPipeline(VkDevice device, std::span<const VkShaderModule> modules,
                                    std::string_view fullName, std::span<const uint32_t> constants,
                                    std::span<const VkDescriptorType> descriptorTypes,
                                    uint32_t pushCount, VulkanSize globalSize, VulkanSize localSize,
                                    VkPipelineCache pipelineCache);
// The pipeline layout over the pipeline's set layout, with a push range of 4 pushCount bytes.
VkResult VulkanCreatePipelineLayout(VkDevice device, uint32_t pushCount, VulkanPipeline& pipeline);
// The compute pipeline, specialised with the local size and then `constants`.
VkResult VulkanCreateComputePipeline(VkDevice device, VulkanPipeline& pipeline,
                                     VkShaderModule module, std::span<const uint32_t> constants);
// Destroys what exists of the pipeline, its set, pool and layouts, then the record; the cache
// stays. Nothing for null.
void VulkanFreePipeline(VulkanPipeline* pipeline, VkDevice device);

// One descriptor write each, element 0 of `binding`.
void VulkanWriteImageDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                VkImageView view, VkSampler sampler, VkImageLayout layout,
                                uint32_t binding);
void VulkanWriteSamplerDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                  VkSampler sampler, uint32_t binding);
void VulkanWriteBufferDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                 VkBuffer buffer, VkDeviceSize range, VkDeviceSize offset,
                                 uint32_t binding);

// Single commands. The set is not bound when null; no words are pushed from an empty span.
void VulkanCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipeline pipeline);
void VulkanCmdBindDescriptorSet(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                                VkDescriptorSet set);
void VulkanCmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                            std::span<const uint32_t> words);
void VulkanCmdDispatch(VkCommandBuffer commandBuffer, VulkanSize groups);
// Binds, pushes the pipeline's words and dispatches its groups.
void VulkanRecordPipeline(VkCommandBuffer commandBuffer, const VulkanPipeline& pipeline);

// Resets the context's command buffer A and destroys its query pool: its net must be prepared
// again before it runs, and its pipelines keep no more time.
void VulkanReleaseContextQueries(uint32_t contextIndex);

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
// Binds these tensors and words and times a dispatch over the pipeline's `global`, also for a
// pipeline that no recording holds: a first submission makes the tensors ready, so that the
// timed one holds the dispatch alone. Negative when the arguments do not fit or the run fails.
// The pipeline's descriptors are rewritten, so a net that recorded it must be prepared again.
double VulkanTimeDispatch(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                          std::span<const uint32_t> pushWords);

// Query recording: each does nothing for a null pool. A timestamp is taken once the compute
// shaders before it have run.
void VulkanWriteTimestamp(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t query);
void VulkanResetQueries(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t first,
                        uint32_t count);
// Reads `count` 64-bit timestamps from `first` into `out`, resized to fit. False when the device
// has not got them all.
bool VulkanGetTimestamps(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count,
                         std::vector<uint64_t>& out);

// Per-kernel device time, for the whole process. With a pipeline, adds the time of the dispatch
// that its net's last completed run recorded for it, and nothing when that run wrote no pair for
// it; with `reset` nonzero, then clears every sum. Safe from several threads.
void VulkanCollectTiming(const VulkanPipeline* pipeline, int reset);

// What has been collected since the last reset, in microseconds.
struct VulkanTimingSums {
  std::map<std::string, float> perKernel;
  float total = 0.0F;
};
VulkanTimingSums vulkanCollectedTiming();

}  // namespace zephyl::nn
