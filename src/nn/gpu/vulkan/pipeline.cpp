#include "nn/gpu/vulkan/pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "nn/gpu/vulkan/shader_table.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

bool isActivation(VulkanBinding binding) {
  return binding == VulkanBinding::kActivationIn || binding == VulkanBinding::kActivationOut;
}

VkDescriptorType descriptorType(VulkanBinding binding) {
  if (!isActivation(binding) || VulkanIsImageMode() == 0) return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  return binding == VulkanBinding::kActivationIn ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                                 : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

VulkanAccess accessOf(VulkanBinding binding) {
  switch (binding) {
    case VulkanBinding::kActivationOut:
    case VulkanBinding::kBufferOut:
      return VulkanAccess::kWritten;
    case VulkanBinding::kParam:
      return VulkanAccess::kConstant;
    default:
      return VulkanAccess::kRead;
  }
}

bool createLayouts(VulkanPipeline& made, VkDevice device) {
  std::array<VkDescriptorSetLayoutBinding, kVulkanMaxBindings> bindings{};
  std::array<VkDescriptorPoolSize, kVulkanMaxBindings> sizes{};
  for (uint32_t i = 0; i < made.bindingCount; ++i) {
    bindings[i] = {i, descriptorType(made.bindings[i]), 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    sizes[i] = {bindings[i].descriptorType, 1};
  }
  const VkDescriptorSetLayoutCreateInfo setInfo = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
      .bindingCount = made.bindingCount,
      .pBindings = bindings.data(),
  };
  if (vk().vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &made.setLayout) != VK_SUCCESS) {
    return false;
  }
  const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, kVulkanPushBytes};
  const VkPipelineLayoutCreateInfo layoutInfo = {
      .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
      .setLayoutCount = 1,
      .pSetLayouts = &made.setLayout,
      .pushConstantRangeCount = 1,
      .pPushConstantRanges = &push,
  };
  if (vk().vkCreatePipelineLayout(device, &layoutInfo, nullptr, &made.layout) != VK_SUCCESS) {
    return false;
  }
  const VkDescriptorPoolCreateInfo poolInfo = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
      .maxSets = 1,
      .poolSizeCount = made.bindingCount,
      .pPoolSizes = sizes.data(),
  };
  if (vk().vkCreateDescriptorPool(device, &poolInfo, nullptr, &made.pool) != VK_SUCCESS) {
    return false;
  }
  const VkDescriptorSetAllocateInfo allocate = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
      .descriptorPool = made.pool,
      .descriptorSetCount = 1,
      .pSetLayouts = &made.setLayout,
  };
  return vk().vkAllocateDescriptorSets(device, &allocate, &made.set) == VK_SUCCESS;
}

bool createPipeline(VulkanPipeline& made, VkDevice device, VkShaderModule module,
                    std::span<const uint32_t> options = {}) {
  // The local size, then the shader's options, as consecutive words with consecutive ids.
  std::array<uint32_t, kVulkanFirstOption + kVulkanMaxOptions> values{made.local.x, made.local.y,
                                                                      made.local.z};
  std::array<VkSpecializationMapEntry, kVulkanFirstOption + kVulkanMaxOptions> entries{};
  const auto count = static_cast<uint32_t>(kVulkanFirstOption + options.size());
  std::ranges::copy(options, values.begin() + kVulkanFirstOption);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = {i, static_cast<uint32_t>(i * sizeof(uint32_t)), sizeof(uint32_t)};
  }
  const VkSpecializationInfo constants = {count, entries.data(), count * sizeof(uint32_t),
                                          values.data()};
  const VkComputePipelineCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
      .stage =
          {
              .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
              .stage = VK_SHADER_STAGE_COMPUTE_BIT,
              .module = module,
              .pName = "main",
              .pSpecializationInfo = &constants,
          },
      .layout = made.layout,
  };
  return vk().vkCreateComputePipelines(device, vulkanRuntime().pipelineCache, 1, &info, nullptr,
                                       &made.pipeline) == VK_SUCCESS;
}

void fullBarrier(VkCommandBuffer commands, VkPipelineStageFlags before, VkAccessFlags written,
                 VkPipelineStageFlags after, VkAccessFlags reads) {
  const VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, written, reads};
  vk().vkCmdPipelineBarrier(commands, before, after, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

bool keepsTime(uint32_t family) {
  const VulkanRuntime& runtime = vulkanRuntime();
  uint32_t count = 0;
  vk().vkGetPhysicalDeviceQueueFamilyProperties(runtime.physicalDevice, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk().vkGetPhysicalDeviceQueueFamilyProperties(runtime.physicalDevice, &count, families.data());
  return family < count && families[family].timestampValidBits != 0;
}

void VulkanRecordPipeline(VkCommandBuffer commands, const VulkanPipeline& pipeline) {
  vk().vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
  vk().vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1,
                               &pipeline.set, 0, nullptr);
  vk().vkCmdPushConstants(commands, pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          kVulkanPushBytes, pipeline.pushWords);
  vk().vkCmdDispatch(commands, pipeline.groups.x, pipeline.groups.y, pipeline.groups.z);
}

}  // namespace

Result VulkanCreatePipeline(VulkanPipeline** created, std::string_view name,
                            std::span<const VulkanBinding> bindings, VulkanSize local,
                            uint32_t contextIndex) {
  return VulkanCreatePipeline(created, name, {}, bindings, local, contextIndex);
}

Result VulkanCreatePipeline(VulkanPipeline** created, std::string_view name,
                            std::span<const uint32_t> options,
                            std::span<const VulkanBinding> bindings, VulkanSize local,
                            uint32_t contextIndex) {
  *created = nullptr;
  if (bindings.empty() || bindings.size() > kVulkanMaxBindings ||
      options.size() > kVulkanMaxOptions) {
    return Result::kBadArgument;
  }
  const uint32_t shader = VulkanFindShaderModule(name);
  VulkanRuntime& runtime = vulkanRuntime();
  if (shader >= runtime.shaderModules.size()) {
    return QENN_FAIL(Result::kUnavailable, "no shader %.*s", static_cast<int>(name.size()),
                     name.data());
  }
  auto* made = new (std::nothrow) VulkanPipeline;
  if (made == nullptr) return Result::kNoMemory;
  made->bindingCount = static_cast<uint32_t>(bindings.size());
  std::ranges::copy(bindings, made->bindings);
  made->local = VulkanLimitLocalSize(local, vulkanLimits());
  made->contextIndex = contextIndex;
  made->kernelName = name;
  std::ranges::copy(options, made->options.begin());
  made->optionCount = static_cast<uint32_t>(options.size());
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context != nullptr && context->queryPool != VK_NULL_HANDLE &&
      context->nextQuerySlot < context->queryCount / 2 && keepsTime(runtime.queueFamily)) {
    made->querySlot = context->nextQuerySlot++;
  }
  if (!createLayouts(*made, runtime.device) ||
      !createPipeline(*made, runtime.device, runtime.shaderModules[shader], options)) {
    VulkanDestroyPipeline(made);
    return Result::kNoMemory;
  }
  *created = made;
  return Result::kOk;
}

void VulkanDestroyPipeline(VulkanPipeline* pipeline) {
  if (pipeline == nullptr) return;
  const VkDevice device = vulkanRuntime().device;
  if (pipeline->pipeline != VK_NULL_HANDLE)
    vk().vkDestroyPipeline(device, pipeline->pipeline, nullptr);
  if (pipeline->pool != VK_NULL_HANDLE)
    vk().vkDestroyDescriptorPool(device, pipeline->pool, nullptr);
  if (pipeline->layout != VK_NULL_HANDLE) {
    vk().vkDestroyPipelineLayout(device, pipeline->layout, nullptr);
  }
  if (pipeline->setLayout != VK_NULL_HANDLE) {
    vk().vkDestroyDescriptorSetLayout(device, pipeline->setLayout, nullptr);
  }
  delete pipeline;
}

Result VulkanBeginCommands(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr) return Result::kRunFailed;
  context->recorded = false;
  const VkCommandBuffer commands = context->commandBufferA;
  if (vk().vkResetCommandBuffer(commands, 0) != VK_SUCCESS) return Result::kRunFailed;
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vk().vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) return Result::kRunFailed;
  static std::atomic<uint64_t> recordings{0};
  context->recording = ++recordings;
  // A run starts after the previous one, and after the host wrote the inputs' staging.
  fullBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
              VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  return Result::kOk;
}

Result VulkanEndCommands(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr) return Result::kRunFailed;
  // The host reads the outputs' staging once the run has ended.
  fullBarrier(context->commandBufferA, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
              VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
  if (vk().vkEndCommandBuffer(context->commandBufferA) != VK_SUCCESS) return Result::kRunFailed;
  context->recorded = true;
  return Result::kOk;
}

Result VulkanSubmitAndWait(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr || !context->recorded) return Result::kRunFailed;
  if (!VulkanSubmitAndWaitQueue(context->commandBufferA, context->fence)) return Result::kRunFailed;
  context->completedRecording = context->recording;
  return Result::kOk;
}

Result VulkanRecordDispatch(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                            std::span<const uint32_t> pushWords, VulkanSize global) {
  VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  if (context == nullptr || tensors.size() != pipeline.bindingCount ||
      pushWords.size_bytes() > kVulkanPushBytes) {
    return Result::kBadArgument;
  }
  const VulkanLimits limits = vulkanLimits();
  const VulkanSize& local = pipeline.local;
  const VulkanSize groups = {(global.x + local.x - 1) / local.x, (global.y + local.y - 1) / local.y,
                             (global.z + local.z - 1) / local.z};
  if (groups.x > limits.maxCount.x || groups.y > limits.maxCount.y ||
      groups.z > limits.maxCount.z) {
    return Result::kBadArgument;
  }

  VulkanRuntime& runtime = vulkanRuntime();
  std::array<VkDescriptorBufferInfo, kVulkanMaxBindings> buffers{};
  std::array<VkDescriptorImageInfo, kVulkanMaxBindings> images{};
  std::array<VkWriteDescriptorSet, kVulkanMaxBindings> writes{};
  std::array<VulkanTensor*, kVulkanMaxBindings> bound{};
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    const VkDescriptorType type = descriptorType(pipeline.bindings[i]);
    const bool image = type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    VulkanTensor* tensor = tensors[i] != nullptr ? tensors[i] : runtime.zeroTensor;
    const bool fits = image == (tensor->kind() == VulkanTensor::Kind::kImage);
    if (!fits || (tensors[i] == nullptr && pipeline.bindings[i] != VulkanBinding::kParam)) {
      return Result::kBadArgument;
    }
    bound[i] = tensor;
    writes[i] = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                 .dstSet = pipeline.set,
                 .dstBinding = i,
                 .descriptorCount = 1,
                 .descriptorType = type};
    if (image) {
      images[i] = {runtime.sampler, tensor->view(), VK_IMAGE_LAYOUT_GENERAL};
      writes[i].pImageInfo = &images[i];
    } else {
      buffers[i] = {tensor->buffer(), 0, VK_WHOLE_SIZE};
      writes[i].pBufferInfo = &buffers[i];
    }
  }
  vk().vkUpdateDescriptorSets(runtime.device, pipeline.bindingCount, writes.data(), 0, nullptr);

  const VkCommandBuffer commands = context->commandBufferA;
  const uint64_t number = context->recording;
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    if (bound[i] != runtime.zeroTensor) {
      bound[i]->track(commands, number, accessOf(pipeline.bindings[i]));
    }
  }
  std::ranges::fill(pipeline.pushWords, 0U);
  std::ranges::copy(pushWords, pipeline.pushWords);
  pipeline.groups = groups;
  const bool timed = pipeline.querySlot != kVulkanNoQuerySlot;
  const uint32_t first = timed ? 2 * pipeline.querySlot : 0;
  if (timed) {
    VulkanResetQueries(commands, context->queryPool, first, 2);
    VulkanWriteTimestamp(commands, context->queryPool, first);
  }
  VulkanRecordPipeline(commands, pipeline);
  if (timed) {
    VulkanWriteTimestamp(commands, context->queryPool, first + 1);
    pipeline.timedRecording = number;
  }
  return Result::kOk;
}

namespace {

// Records the pipeline's last dispatch alone on command buffer B, between two timestamps when
// `timed`, and runs it.
Result runOnB(VulkanPipeline& pipeline, bool timed) {
  VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  if (context == nullptr || pipeline.groups.x == 0) return Result::kRunFailed;
  const VkCommandBuffer commands = context->commandBufferB;
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vk().vkResetCommandBuffer(commands, 0) != VK_SUCCESS ||
      vk().vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) {
    return Result::kRunFailed;
  }
  if (timed) {
    vk().vkCmdResetQueryPool(commands, context->queryPool, 0, 2);
    vk().vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, context->queryPool, 0);
  }
  VulkanRecordPipeline(commands, pipeline);
  if (timed) {
    vk().vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, context->queryPool, 1);
  }
  if (vk().vkEndCommandBuffer(commands) != VK_SUCCESS) return Result::kRunFailed;
  return VulkanSubmitAndWaitQueue(commands, context->fence) ? Result::kOk : Result::kRunFailed;
}

}  // namespace

Result VulkanRunAlone(VulkanPipeline& pipeline) { return runOnB(pipeline, false); }

double VulkanTimeDispatch(VulkanPipeline& pipeline) {
  const VulkanRuntime& runtime = vulkanRuntime();
  if (!keepsTime(runtime.queueFamily) || runOnB(pipeline, true) != Result::kOk) return -1.0;
  std::array<uint64_t, 2> ticks{};
  if (vk().vkGetQueryPoolResults(runtime.device, vulkanContext(pipeline.contextIndex)->queryPool, 0,
                                 2, sizeof(ticks), ticks.data(), sizeof(uint64_t),
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS) {
    return -1.0;
  }
  constexpr double kNanosecondsPerMicrosecond = 1000.0;
  return static_cast<double>(ticks[1] - ticks[0]) * runtime.timestampPeriod /
         kNanosecondsPerMicrosecond;
}

void VulkanWriteTimestamp(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t query) {
  if (pool == VK_NULL_HANDLE) return;
  vk().vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, pool, query);
}

void VulkanResetQueries(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t first,
                        uint32_t count) {
  if (pool == VK_NULL_HANDLE) return;
  vk().vkCmdResetQueryPool(commandBuffer, pool, first, count);
}

bool VulkanGetTimestamps(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count,
                         std::vector<uint64_t>& out) {
  out.assign(count, 0);
  if (pool == VK_NULL_HANDLE || count == 0) return false;
  return vk().vkGetQueryPoolResults(device, pool, first, count, count * sizeof(uint64_t),
                                    out.data(), sizeof(uint64_t),
                                    VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
}

namespace {

std::mutex& timingMutex() {
  static std::mutex mutex;
  return mutex;
}

VulkanTimingSums& timingSums() {
  static VulkanTimingSums sums;
  return sums;
}

// The microseconds between the pipeline's pair of its net's last completed run, or a negative
// value when that run did not write the pair.
float collectedDuration(const VulkanPipeline& pipeline) {
  const VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  if (context == nullptr || pipeline.querySlot == kVulkanNoQuerySlot ||
      pipeline.timedRecording == 0 || pipeline.timedRecording != context->completedRecording) {
    return -1.0F;
  }
  const VulkanRuntime& runtime = vulkanRuntime();
  std::vector<uint64_t> ticks;
  if (!VulkanGetTimestamps(runtime.device, context->queryPool, 2 * pipeline.querySlot, 2, ticks) ||
      ticks[1] < ticks[0]) {
    return -1.0F;
  }
  constexpr float kNanosecondsPerMicrosecond = 1000.0F;
  return runtime.timestampPeriod * static_cast<float>(ticks[1] - ticks[0]) /
         kNanosecondsPerMicrosecond;
}

}  // namespace

void VulkanCollectTiming(const VulkanPipeline* pipeline, int reset) {
  const float duration = pipeline != nullptr ? collectedDuration(*pipeline) : -1.0F;
  const std::lock_guard lock(timingMutex());
  VulkanTimingSums& sums = timingSums();
  if (duration >= 0.0F) {
    sums.total += duration;
    sums.perKernel[pipeline->kernelName] += duration;
  }
  if (reset != 0) sums = {};
}

VulkanTimingSums vulkanCollectedTiming() {
  const std::lock_guard lock(timingMutex());
  return timingSums();
}

}  // namespace zephyl::nn
