/*
 * Builds compute pipelines and records, submits and times their dispatches. Creation checks the
 * arguments, then makes the Vulkan objects in dependency order and tears them down again if a step
 * fails. A net's run goes through begin, one recorded dispatch per pipeline, end, then submit and
 * wait, all on command buffer A of the context. Running or timing one pipeline alone uses command
 * buffer B but the same fence and query pool. Recording numbers link these paths: the tensors'
 * tracking receives them, and timing compares them to tell whether a pipeline's timestamps belong
 * to the last completed run.
 */
#include "nn/gpu/vulkan/pipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "nn/gpu/vulkan/shader_table.h"
#include "nn/gpu/vulkan/transfer.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

// Tells the tensors' tracking how a dispatch uses a binding. The three param kinds count as
// constant, and what falls to the default, kActivationIn and kBufferIn, as read. A new enumerator
// would also be taken as read, so one that a shader writes needs a case here.
VulkanAccess accessOf(VulkanBinding binding) {
  switch (binding) {
    case VulkanBinding::kActivationOut:
    case VulkanBinding::kBufferOut:
      return VulkanAccess::kWritten;
    case VulkanBinding::kParam:
    case VulkanBinding::kParamByLayout:
    case VulkanBinding::kIntParamByLayout:
      return VulkanAccess::kConstant;
    default:
      return VulkanAccess::kRead;
  }
}

// Binding i gets type i, one descriptor, visible to the compute stage. The array holds
// kVulkanMaxBindings entries and nothing here checks the length, so the caller must have bounded
// `types` first, as VulkanBuildPipeline does.
VkResult createSetLayout(VkDevice device, std::span<const VkDescriptorType> types,
                         VulkanPipeline& made) {
  std::array<VkDescriptorSetLayoutBinding, kVulkanMaxBindings> bindings{};
  for (uint32_t i = 0; i < types.size(); ++i) {
    bindings[i] = {i, types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
  }
  const VkDescriptorSetLayoutCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
      .bindingCount = static_cast<uint32_t>(types.size()),
      .pBindings = bindings.data(),
  };
  return vk().vkCreateDescriptorSetLayout(device, &info, nullptr, &made.descriptorSetLayout);
}

// One pool size for each distinct type, in ascending type order, and room for one set that can
// be given back.
VkResult createPoolAndSet(VkDevice device, std::span<const VkDescriptorType> types,
                          VulkanPipeline& made) {
  // The ordered map merges repeats: one sampled image, one storage image and two storage buffers
  // give three sizes with counts 1, 1 and 2. The pool then holds exactly what its single set
  // needs.
  std::map<VkDescriptorType, uint32_t> counts;
  for (const VkDescriptorType type : types) ++counts[type];
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& [type, count] : counts) sizes.push_back({type, count});
  const VkDescriptorPoolCreateInfo poolInfo = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
      .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
      .maxSets = 1,
      .poolSizeCount = static_cast<uint32_t>(sizes.size()),
      .pPoolSizes = sizes.data(),
  };
  // On failure the set layout made earlier stays in `made`, and VulkanBuildPipeline frees it.
  if (const VkResult r =
          vk().vkCreateDescriptorPool(device, &poolInfo, nullptr, &made.descriptorPool);
      r != VK_SUCCESS) {
    return r;
  }
  // The set takes its shape from the set layout, so createSetLayout must have succeeded before
  // this.
  const VkDescriptorSetAllocateInfo allocate = {
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
      .descriptorPool = made.descriptorPool,
      .descriptorSetCount = 1,
      .pSetLayouts = &made.descriptorSetLayout,
  };
  return vk().vkAllocateDescriptorSets(device, &allocate, &made.descriptorSet);
}

// A global memory barrier, which covers every buffer and image at once. It changes no image
// layout; that is left to the tensors' own tracking.
void fullBarrier(VkCommandBuffer commands, VkPipelineStageFlags before, VkAccessFlags written,
                 VkPipelineStageFlags after, VkAccessFlags reads) {
  const VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, written, reads};
  vk().vkCmdPipelineBarrier(commands, before, after, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Numbers recordings of A and the preparations on B, so that the tracker starts afresh in each.
uint64_t nextRecording() {
  // The increment comes before the return, so the first number is 1 and 0 stays free to mean "no
  // recording", as in VulkanPipeline::timedRecording. It is atomic because one counter serves all
  // contexts.
  static std::atomic<uint64_t> recordings{0};
  return ++recordings;
}

// Asks for the family count first, then for the properties. A family with zero valid timestamp
// bits cannot write timestamps, and an index beyond the list counts as keeping no time.
bool keepsTime(uint32_t family) {
  const VulkanRuntime& runtime = vulkanRuntime();
  uint32_t count = 0;
  vk().vkGetPhysicalDeviceQueueFamilyProperties(runtime.physicalDevice, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk().vkGetPhysicalDeviceQueueFamilyProperties(runtime.physicalDevice, &count, families.data());
  return family < count && families[family].timestampValidBits != 0;
}

// An absent param made by its layout is a sampled image in image mode, which the zero buffer cannot
// stand for: a texel of zeros does, made once on the first context that needs it. Shaders read
// zeros beyond an image's texels, so one texel serves a param of any size.
void ensureZeroImage(std::span<const VulkanBinding> bindings, uint32_t contextIndex) {
  // In buffer mode an absent param binds the zero buffer, so no image is needed.
  if (VulkanIsImageMode() == 0) return;
  static std::mutex making;
  // Held across the test and the creation, so that two threads creating pipelines do not both make
  // the image and lose one of them.
  const std::lock_guard guard(making);
  VulkanRuntime& runtime = vulkanRuntime();
  constexpr std::array<int32_t, 4> kZeros{};  // zeros of either type
  const std::pair<VulkanBinding, QenN_DataType> kKinds[] = {
      {VulkanBinding::kParamByLayout, QenN_DataType::kFloat32},
      {VulkanBinding::kIntParamByLayout, QenN_DataType::kInt32}};
  for (const auto& [binding, type] : kKinds) {
    // A reference to the runtime's own pointer, so the assignment below publishes the image for
    // later pipelines and for bindTensors. While the pointer is null, the next creation that needs
    // it tries again.
    VulkanTensor*& zero =
        binding == VulkanBinding::kParamByLayout ? runtime.zeroImage : runtime.zeroIntImage;
    // Only the kinds this pipeline binds are made: a pipeline with kParamByLayout but no
    // kIntParamByLayout leaves zeroIntImage alone.
    if (zero != nullptr || std::ranges::find(bindings, binding) == bindings.end()) continue;
    zero = VulkanCreateTensorByLayout(kZeros.data(), {.batch = 4}, Layout::kVector, type,
                                      contextIndex);
  }
}

bool isZeroTensor(const VulkanTensor* tensor) {
  const VulkanRuntime& runtime = vulkanRuntime();
  return tensor == runtime.zeroTensor || tensor == runtime.zeroImage ||
         tensor == runtime.zeroIntImage;
}

}  // namespace

// Used both when the set layout is made and when bindTensors writes the descriptors. The two must
// agree, so the image mode has to stay the same for as long as a pipeline lives.
VkDescriptorType vulkanDescriptorType(VulkanBinding binding) {
  const bool sampled = binding == VulkanBinding::kActivationIn ||
                       binding == VulkanBinding::kParamByLayout ||
                       binding == VulkanBinding::kIntParamByLayout;
  // Buffer mode turns every binding into a storage buffer. In image mode only the plain params and
  // the explicit buffers end here; kActivationOut goes on to become a storage image.
  if ((!sampled && binding != VulkanBinding::kActivationOut) || VulkanIsImageMode() == 0) {
    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  }
  return sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

VkResult VulkanCreatePipelineLayout(VkDevice device, uint32_t pushCount, VulkanPipeline& pipeline) {
  // The size is in bytes: 32 words make a range of 128. With no words the range is left out
  // altogether below, since Vulkan does not allow one of size zero.
  const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4 * pushCount};
  // A pipeline without a set layout still gets a valid layout, with no sets.
  const bool hasSet = pipeline.descriptorSetLayout != VK_NULL_HANDLE;
  const VkPipelineLayoutCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
      .setLayoutCount = hasSet ? 1U : 0U,
      .pSetLayouts = hasSet ? &pipeline.descriptorSetLayout : nullptr,
      .pushConstantRangeCount = pushCount != 0 ? 1U : 0U,
      .pPushConstantRanges = pushCount != 0 ? &push : nullptr,
  };
  return vk().vkCreatePipelineLayout(device, &info, nullptr, &pipeline.pipelineLayout);
}

VkResult VulkanCreateComputePipeline(VkDevice device, VulkanPipeline& pipeline,
                                     VkShaderModule module, std::span<const uint32_t> constants) {
  // IDs 0 to 2 are the local size, then the shader's own constants from kVulkanFirstOption on; a
  // shader that declares fewer ignores the rest.
  std::vector<uint32_t> data = {pipeline.local.x, pipeline.local.y, pipeline.local.z};
  // With a local size of 8, 8, 1 and one constant 5, the data is 8, 8, 1, 5, and the shader sees
  // the 5 under constant_id 3, which is kVulkanFirstOption.
  data.insert(data.end(), constants.begin(), constants.end());
  std::vector<VkSpecializationMapEntry> entries(data.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    // Entry i maps constant_id i to the word at byte 4i, so the position in `data` alone decides
    // the id. Reordering the data would hand shaders the wrong values.
    entries[i] = {i, static_cast<uint32_t>(i * sizeof(uint32_t)), sizeof(uint32_t)};
  }
  // Holds pointers into `entries` and `data`, so both vectors must stay alive and unchanged until
  // the pipeline has been created.
  const VkSpecializationInfo specialisation = {static_cast<uint32_t>(entries.size()),
                                               entries.data(), data.size() * sizeof(uint32_t),
                                               data.data()};
  const VkComputePipelineCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO,
      .stage =
          {
              .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
              .stage = VK_SHADER_STAGE_COMPUTE_BIT,
              .module = module,
              .pName = "main",
              .pSpecializationInfo = &specialisation,
          },
      .layout = pipeline.pipelineLayout,
  };
  // Needs `pipelineLayout` to exist already. A null cache is allowed and simply means that nothing
  // is reused.
  return vk().vkCreateComputePipelines(device, pipeline.pipelineCache, 1, &info, nullptr,
                                       &pipeline.pipeline);
}

VulkanPipeline* VulkanBuildPipeline(VkDevice device, std::span<const VkShaderModule> modules,
                                    std::string_view fullName, std::span<const uint32_t> constants,
                                    std::span<const VkDescriptorType> descriptorTypes,
                                    uint32_t pushCount, VulkanSize globalSize, VulkanSize localSize,
                                    VkPipelineCache pipelineCache) {
  // The index refers to the embedded shader table, so `modules` must have the same order. An index
  // past the span, or a null module there, ends the build before anything is allocated.
  const uint32_t index = VulkanFindShaderModule(fullName);
  // This check is what keeps createSetLayout within its fixed array and the push words within
  // VulkanPipeline::pushWords.
  if (descriptorTypes.empty() || descriptorTypes.size() > kVulkanMaxBindings ||
      index >= modules.size() || modules[index] == VK_NULL_HANDLE ||
      pushCount > kVulkanPushBytes / 4) {
    return nullptr;
  }
  auto* made = new (std::nothrow) VulkanPipeline;
  if (made == nullptr) return nullptr;
  made->global = globalSize;
  made->local = localSize;
  made->pushCount = pushCount;
  made->pipelineCache = pipelineCache;
  // The order matters: the pipeline layout and the descriptor set both need the set layout, and
  // the compute pipeline needs the pipeline layout. The chain stops at the first failure, and
  // handles not reached are still null, so VulkanFreePipeline destroys only what was made.
  if (createSetLayout(device, descriptorTypes, *made) != VK_SUCCESS ||
      VulkanCreatePipelineLayout(device, pushCount, *made) != VK_SUCCESS ||
      createPoolAndSet(device, descriptorTypes, *made) != VK_SUCCESS ||
      VulkanCreateComputePipeline(device, *made, modules[index], constants) != VK_SUCCESS) {
    VulkanFreePipeline(made, device);
    return nullptr;
  }
  return made;
}

// Also cleans up after a half-finished build, hence a null test for each handle. Vulkan requires
// that the device has finished every submission that uses these objects before they are destroyed.
void VulkanFreePipeline(VulkanPipeline* pipeline, VkDevice device) {
  if (pipeline == nullptr) return;
  if (pipeline->pipeline != VK_NULL_HANDLE) {
    vk().vkDestroyPipeline(device, pipeline->pipeline, nullptr);
  }
  if (pipeline->descriptorSet != VK_NULL_HANDLE) {
    // Giving a single set back is allowed only because the pool was created with the
    // free-descriptor-set flag. It must come before the pool is destroyed, as that frees the set
    // as well.
    vk().vkFreeDescriptorSets(device, pipeline->descriptorPool, 1, &pipeline->descriptorSet);
  }
  if (pipeline->descriptorPool != VK_NULL_HANDLE) {
    vk().vkDestroyDescriptorPool(device, pipeline->descriptorPool, nullptr);
  }
  if (pipeline->pipelineLayout != VK_NULL_HANDLE) {
    vk().vkDestroyPipelineLayout(device, pipeline->pipelineLayout, nullptr);
  }
  if (pipeline->descriptorSetLayout != VK_NULL_HANDLE) {
    vk().vkDestroyDescriptorSetLayout(device, pipeline->descriptorSetLayout, nullptr);
  }
  delete pipeline;
}

Result VulkanCreatePipeline(VulkanPipeline** created, std::string_view name,
                            std::span<const VulkanBinding> bindings, VulkanSize local,
                            uint32_t contextIndex, std::span<const uint32_t> constants,
                            VulkanSize global) {
  *created = nullptr;
  // Bounds the copies further down into the pipeline's fixed arrays of bindings and options.
  if (bindings.empty() || bindings.size() > kVulkanMaxBindings ||
      constants.size() > kVulkanMaxOptions) {
    return Result::kBadArgument;
  }
  VulkanRuntime& runtime = vulkanRuntime();
  ensureZeroImage(bindings, contextIndex);
  // Looked up before the build, which looks it up again, so that a missing variant is reported as
  // kUnavailable. Once past this point, a null result from the build is reported as kNoMemory.
  if (VulkanFindShaderModule(name) >= runtime.shaderModules.size()) {
    return QENN_FAIL(Result::kUnavailable, "no shader %.*s", static_cast<int>(name.size()),
                     name.data());
  }
  std::array<VkDescriptorType, kVulkanMaxBindings> types{};
  // Fills only the first bindings.size() entries; the span passed to the build leaves the unused
  // tail out.
  std::ranges::transform(bindings, types.begin(), vulkanDescriptorType);
  // The local size kept in the pipeline is the one VulkanLimitLocalSize returns, which need not be
  // the one asked for. Group counts must therefore be worked out from `pipeline.local`, as
  // groupsFor does.
  VulkanPipeline* made =
      VulkanBuildPipeline(runtime.device, runtime.shaderModules, name, constants,
                          std::span(types.data(), bindings.size()), kVulkanPushBytes / 4, global,
                          VulkanLimitLocalSize(local, vulkanLimits()), runtime.pipelineCache);
  if (made == nullptr) return Result::kNoMemory;
  made->bindingCount = static_cast<uint32_t>(bindings.size());
  std::ranges::copy(bindings, made->bindings);
  made->contextIndex = contextIndex;
  made->kernelName = name;
  std::ranges::copy(constants, made->options.begin());
  made->optionCount = static_cast<uint32_t>(constants.size());
  VulkanCommandContext* context = vulkanContext(contextIndex);
  // Each slot takes two queries, so a pool of 64 serves slots 0 to 31, the last one using queries
  // 62 and 63. Without a free pair the pipeline is still created and works, but its recorded
  // dispatches are not timed.
  if (context != nullptr && context->queryPool != VK_NULL_HANDLE &&
      context->nextQuerySlot < context->queryCount / 2 && keepsTime(runtime.queueFamily)) {
    made->querySlot = context->nextQuerySlot++;
  }
  *created = made;
  return Result::kOk;
}

void VulkanDestroyPipeline(VulkanPipeline* pipeline) {
  if (pipeline == nullptr) return;
  // The pair taken last goes back, so that pipelines made and destroyed one after another, as
  // tuning does, leave the context's pairs to its net.
  VulkanCommandContext* context = vulkanContext(pipeline->contextIndex);
  // With slots 4 and 5 taken and the next one 6, destroying the pipeline of slot 5 brings the
  // counter back to 5. Destroying that of slot 4 first leaves it at 6, because a lower pair cannot
  // be returned while a later one is in use.
  if (context != nullptr && pipeline->querySlot != kVulkanNoQuerySlot &&
      pipeline->querySlot + 1 == context->nextQuerySlot) {
    --context->nextQuerySlot;
  }
  VulkanFreePipeline(pipeline, vulkanRuntime().device);
}

// Vulkan forbids updating a set that a pending submission uses, and an ordinary update invalidates
// command buffers that have already bound the set. The same holds for the two writers below.
void VulkanWriteImageDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                VkImageView view, VkSampler sampler, VkImageLayout layout,
                                uint32_t binding) {
  const VkDescriptorImageInfo image = {sampler, view, layout};
  const VkWriteDescriptorSet write = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                      .dstSet = set,
                                      .dstBinding = binding,
                                      .descriptorCount = 1,
                                      .descriptorType = type,
                                      .pImageInfo = &image};
  vk().vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

void VulkanWriteSamplerDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                  VkSampler sampler, uint32_t binding) {
  // A pure sampler descriptor has no image, and Vulkan ignores the view and the layout for that
  // type.
  VulkanWriteImageDescriptor(device, set, type, VK_NULL_HANDLE, sampler, VK_IMAGE_LAYOUT_UNDEFINED,
                             binding);
}

void VulkanWriteBufferDescriptor(VkDevice device, VkDescriptorSet set, VkDescriptorType type,
                                 VkBuffer buffer, VkDeviceSize range, VkDeviceSize offset,
                                 uint32_t binding) {
  // VkDescriptorBufferInfo takes the offset before the range, the reverse of this function's
  // parameters. Both are VkDeviceSize, so a swap would compile silently.
  const VkDescriptorBufferInfo info = {buffer, offset, range};
  const VkWriteDescriptorSet write = {.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                      .dstSet = set,
                                      .dstBinding = binding,
                                      .descriptorCount = 1,
                                      .descriptorType = type,
                                      .pBufferInfo = &info};
  vk().vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

void VulkanCmdBindPipeline(VkCommandBuffer commandBuffer, VkPipeline pipeline) {
  vk().vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
}

void VulkanCmdBindDescriptorSet(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                                VkDescriptorSet set) {
  if (set == VK_NULL_HANDLE) return;
  // Binds as set 0, the only set index that the layouts made here contain.
  vk().vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                               nullptr);
}

void VulkanCmdPushConstants(VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                            std::span<const uint32_t> words) {
  if (words.empty()) return;
  // Vulkan counts in bytes, so three words push 12, starting at offset 0 of the range.
  vk().vkCmdPushConstants(commandBuffer, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                          static_cast<uint32_t>(words.size_bytes()), words.data());
}

void VulkanCmdDispatch(VkCommandBuffer commandBuffer, VulkanSize groups) {
  vk().vkCmdDispatch(commandBuffer, groups.x, groups.y, groups.z);
}

// Replays the state stored in the pipeline, so recording on A and a run alone on B issue the same
// commands. The whole of `pushCount` is pushed, including the zeros that bindTensors put after the
// caller's words.
void VulkanRecordPipeline(VkCommandBuffer commandBuffer, const VulkanPipeline& pipeline) {
  VulkanCmdBindPipeline(commandBuffer, pipeline.pipeline);
  VulkanCmdBindDescriptorSet(commandBuffer, pipeline.pipelineLayout, pipeline.descriptorSet);
  VulkanCmdPushConstants(commandBuffer, pipeline.pipelineLayout,
                         std::span(pipeline.pushWords, pipeline.pushCount));
  VulkanCmdDispatch(commandBuffer, pipeline.groups);
}

void VulkanReleaseContextQueries(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr) return;
  // Reset first, so that the command buffer no longer refers to the query pool destroyed below.
  vk().vkResetCommandBuffer(context->commandBufferA, 0);
  // Makes VulkanSubmitAndWait refuse until a new recording has ended.
  context->recorded = false;
  if (context->queryPool != VK_NULL_HANDLE) {
    vk().vkDestroyQueryPool(vulkanRuntime().device, context->queryPool, nullptr);
    context->queryPool = VK_NULL_HANDLE;
  }
}

Result VulkanBeginCommands(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr) return Result::kRunFailed;
  // Cleared before anything can fail, so a recording that breaks off can never be submitted as if
  // it were complete.
  context->recorded = false;
  const VkCommandBuffer commands = context->commandBufferA;
  if (vk().vkResetCommandBuffer(commands, 0) != VK_SUCCESS) return Result::kRunFailed;
  // No one-time-submit flag, because every forward submits the same recording again.
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vk().vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) return Result::kRunFailed;
  // A fresh number makes the tensors' tracking forget the states it noted in the previous
  // recording.
  context->recording = nextRecording();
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
  // Set only after the buffer has ended successfully; this is the flag that VulkanSubmitAndWait
  // tests.
  context->recorded = true;
  return Result::kOk;
}

Result VulkanSubmitAndWait(uint32_t contextIndex) {
  VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr || !context->recorded) return Result::kRunFailed;
  // The fence is shared with the runs on command buffer B, so one context must not have two
  // submissions under way at once.
  if (!VulkanSubmitAndWaitQueue(context->commandBufferA, context->fence)) return Result::kRunFailed;
  // Noted only after a successful wait. collectedDuration compares it with a pipeline's
  // `timedRecording`, so timestamps of a run that failed are not collected.
  context->completedRecording = context->recording;
  return Result::kOk;
}

namespace {

// Groups over `global` for the pipeline's local size; false beyond the device's group counts.
bool groupsFor(const VulkanPipeline& pipeline, VulkanSize global, VulkanSize& groups) {
  const VulkanLimits limits = vulkanLimits();
  const VulkanSize& local = pipeline.local;
  // In 64 bits: an extent from stored words near 2^32 would wrap to a few groups, or none.
  const auto count = [](uint32_t extent, uint32_t size) {
    // Rounds up: 100 invocations at a local size of 16 need (100 + 15) / 16 = 7 groups. In 32 bits
    // an extent of 4294967295 plus 15 would wrap to 14 and give 0 groups.
    return (uint64_t{extent} + size - 1) / std::max(size, 1U);
  };
  const uint64_t x = count(global.x, local.x);
  const uint64_t y = count(global.y, local.y);
  const uint64_t z = count(global.z, local.z);
  // Compared while still in 64 bits, so the narrowing casts below cannot lose anything.
  if (x > limits.maxCount.x || y > limits.maxCount.y || z > limits.maxCount.z) return false;
  groups = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)};
  return true;
}

// Writes the descriptor of every binding (a null param: the zero buffer) and keeps the words.
// kBadArgument for tensors that do not fit the bindings or words beyond the push range.
Result bindTensors(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                   std::span<const uint32_t> pushWords, std::span<VulkanTensor*> bound) {
  // The tensor count must match exactly, while fewer words than the range holds are accepted and
  // padded with zeros at the end.
  if (tensors.size() != pipeline.bindingCount || pushWords.size() > pipeline.pushCount) {
    return Result::kBadArgument;
  }
  VulkanRuntime& runtime = vulkanRuntime();
  // Every tensor is resolved and checked before the first descriptor is written, so a refused call
  // leaves the set and the stored words as they were.
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    const bool image =
        vulkanDescriptorType(pipeline.bindings[i]) != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // An absent param reads zeros: the zero buffer, or the zero image where the binding samples.
    const VulkanBinding binding = pipeline.bindings[i];
    VulkanTensor* tensor = tensors[i];
    if (tensor == nullptr && binding == VulkanBinding::kParam) tensor = runtime.zeroTensor;
    if (tensor == nullptr && binding == VulkanBinding::kParamByLayout) {
      tensor = image ? runtime.zeroImage : runtime.zeroTensor;
    }
    if (tensor == nullptr && binding == VulkanBinding::kIntParamByLayout) {
      tensor = image ? runtime.zeroIntImage : runtime.zeroTensor;
    }
    if (tensor == nullptr || image != (tensor->kind() == VulkanTensor::Kind::kImage)) {
      return Result::kBadArgument;
    }
    bound[i] = tensor;
  }
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    const VkDescriptorType type = vulkanDescriptorType(pipeline.bindings[i]);
    if (type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
      VulkanWriteBufferDescriptor(runtime.device, pipeline.descriptorSet, type, bound[i]->buffer(),
                                  VK_WHOLE_SIZE, 0, i);
    } else {
      // Images stay in GENERAL from their first use in a recording on.
      VulkanWriteImageDescriptor(runtime.device, pipeline.descriptorSet, type, bound[i]->view(),
                                 runtime.sampler, VK_IMAGE_LAYOUT_GENERAL, i);
    }
  }
  // Clears what the last call left: after three words, words 3 and up are zero. `pushWords` must
  // not view the pipeline's own array, since this fill would wipe it before the copy.
  std::ranges::fill(pipeline.pushWords, 0U);
  std::ranges::copy(pushWords, pipeline.pushWords);
  return Result::kOk;
}

}  // namespace

Result VulkanRecordDispatch(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                            std::span<const uint32_t> pushWords, VulkanSize global) {
  VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  VulkanSize groups;
  // The group counts are checked before bindTensors, so a dispatch beyond the device's limits
  // changes no descriptors.
  if (context == nullptr || !groupsFor(pipeline, global, groups)) return Result::kBadArgument;
  std::array<VulkanTensor*, kVulkanMaxBindings> bound{};
  QENN_TRY(bindTensors(pipeline, tensors, pushWords, bound));

  const VkCommandBuffer commands = context->commandBufferA;
  const uint64_t number = context->recording;
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    // Must come before the dispatch is recorded, because the tracking puts the barriers and image
    // layout changes it finds necessary into the same command buffer.
    if (!isZeroTensor(bound[i])) bound[i]->track(commands, number, accessOf(pipeline.bindings[i]));
  }
  // Kept for later runs on B, which take the extent and the groups from the pipeline.
  pipeline.global = global;
  pipeline.groups = groups;
  const bool timed = pipeline.querySlot != kVulkanNoQuerySlot;
  // Slot 3 owns queries 6 and 7, the first written before the dispatch and the second after it.
  const uint32_t first = timed ? 2 * pipeline.querySlot : 0;
  if (timed) {
    // Vulkan requires a query to be reset before it is written again. Since the reset is part of
    // the recording, it is repeated on every submission of A.
    VulkanResetQueries(commands, context->queryPool, first, 2);
    VulkanWriteTimestamp(commands, context->queryPool, first);
  }
  VulkanRecordPipeline(commands, pipeline);
  if (timed) {
    VulkanWriteTimestamp(commands, context->queryPool, first + 1);
    // Ties the pair to this recording, so that collecting later can tell it from results of an
    // older one.
    pipeline.timedRecording = number;
  }
  return Result::kOk;
}

namespace {

// Buffer B is recorded anew for each use, so nothing of an earlier run has to be kept.
bool beginB(VkCommandBuffer commands) {
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  return vk().vkResetCommandBuffer(commands, 0) == VK_SUCCESS &&
         vk().vkBeginCommandBuffer(commands, &begin) == VK_SUCCESS;
}

// Records the pipeline's dispatch alone on command buffer B, between the two timestamps of pair 0
// when `timed`, and runs it.
Result runOnB(VulkanPipeline& pipeline, bool timed) {
  VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  // Zero groups on x mean there is no stored dispatch to repeat. Timing also needs the pool, which
  // VulkanReleaseContextQueries may have destroyed.
  if (context == nullptr || pipeline.groups.x == 0 ||
      (timed && context->queryPool == VK_NULL_HANDLE)) {
    return Result::kRunFailed;
  }
  const VkCommandBuffer commands = context->commandBufferB;
  if (!beginB(commands)) return Result::kRunFailed;
  if (timed) {
    VulkanResetQueries(commands, context->queryPool, 0, 2);
    // Top of pipe before and bottom of pipe after, so that the pair spans the whole dispatch.
    vk().vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, context->queryPool, 0);
  }
  VulkanRecordPipeline(commands, pipeline);
  if (timed) {
    vk().vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, context->queryPool, 1);
  }
  if (vk().vkEndCommandBuffer(commands) != VK_SUCCESS) return Result::kRunFailed;
  // Waits for the fence, so by the time readPairZero runs the timestamps have been written.
  return VulkanSubmitAndWaitQueue(commands, context->fence) ? Result::kOk : Result::kRunFailed;
}

// Makes the tensors ready for the pipeline's dispatch on B: what ran before has ended, and images
// are in GENERAL.
Result prepareOnB(const VulkanPipeline& pipeline, std::span<VulkanTensor* const> bound) {
  VulkanCommandContext* context = vulkanContext(pipeline.contextIndex);
  const VkCommandBuffer commands = context->commandBufferB;
  if (!beginB(commands)) return Result::kRunFailed;
  // Unlike the barrier that opens a run on A, this one also waits for transfer writes, so uploads
  // made just before are visible to the shader.
  fullBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
              VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
              VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
  // B gets a number of its own, so the tracking does not take states noted while recording A for
  // those of this command buffer.
  const uint64_t number = nextRecording();
  for (uint32_t i = 0; i < pipeline.bindingCount; ++i) {
    if (!isZeroTensor(bound[i])) bound[i]->track(commands, number, accessOf(pipeline.bindings[i]));
  }
  if (vk().vkEndCommandBuffer(commands) != VK_SUCCESS) return Result::kRunFailed;
  // Submitted and waited for separately, which keeps barriers and layout changes out of the timed
  // submission.
  return VulkanSubmitAndWaitQueue(commands, context->fence) ? Result::kOk : Result::kRunFailed;
}

double readPairZero(const VulkanPipeline& pipeline) {
  const VulkanRuntime& runtime = vulkanRuntime();
  std::array<uint64_t, 2> ticks{};
  // Reads queries 0 and 1 as 64-bit values. The second must not be smaller, since the unsigned
  // difference would wrap to an enormous time.
  if (vk().vkGetQueryPoolResults(runtime.device, vulkanContext(pipeline.contextIndex)->queryPool, 0,
                                 2, sizeof(ticks), ticks.data(), sizeof(uint64_t),
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS ||
      ticks[1] < ticks[0]) {
    return -1.0;
  }
  constexpr double kNanosecondsPerMicrosecond = 1000.0;
  // The period is in nanoseconds per tick: 2000 ticks at a period of 50 are 100000 ns, or 100
  // microseconds.
  return static_cast<double>(ticks[1] - ticks[0]) * runtime.timestampPeriod /
         kNanosecondsPerMicrosecond;
}

}  // namespace

Result VulkanRunAlone(VulkanPipeline& pipeline) { return runOnB(pipeline, false); }

double VulkanTimeDispatch(VulkanPipeline& pipeline) {
  const VulkanRuntime& runtime = vulkanRuntime();
  // The queue is asked first, so a device without timestamps does not run the dispatch for
  // nothing.
  if (!keepsTime(runtime.queueFamily) || runOnB(pipeline, true) != Result::kOk) return -1.0;
  return readPairZero(pipeline);
}

double VulkanTimeDispatch(VulkanPipeline& pipeline, std::span<VulkanTensor* const> tensors,
                          std::span<const uint32_t> pushWords) {
  VulkanSize groups;
  std::array<VulkanTensor*, kVulkanMaxBindings> bound{};
  // The order counts: prepareOnB uses the context without testing it, and it needs the `bound`
  // tensors that bindTensors fills in. An extent of zero on any axis is refused, which covers
  // pipelines created without a `global`.
  if (vulkanContext(pipeline.contextIndex) == nullptr || pipeline.global.x == 0 ||
      pipeline.global.y == 0 || pipeline.global.z == 0 ||
      !groupsFor(pipeline, pipeline.global, groups) ||
      bindTensors(pipeline, tensors, pushWords, bound) != Result::kOk ||
      prepareOnB(pipeline, std::span(bound.data(), pipeline.bindingCount)) != Result::kOk) {
    return -1.0;
  }
  // Stored only once everything has succeeded, because runOnB takes its group counts from the
  // pipeline and not from an argument.
  pipeline.groups = groups;
  return VulkanTimeDispatch(pipeline);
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
  // Gives `out` its size and zeros even when the call then returns false, so a caller may index it
  // either way.
  out.assign(count, 0);
  if (pool == VK_NULL_HANDLE || count == 0) return false;
  // No wait flag: queries that are not ready make Vulkan return VK_NOT_READY, which counts as
  // false here rather than blocking.
  return vk().vkGetQueryPoolResults(device, pool, first, count, count * sizeof(uint64_t),
                                    out.data(), sizeof(uint64_t),
                                    VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
}

namespace {

// Function-local statics are built on first use, and the language makes that safe between threads.
// This mutex guards every access to timingSums().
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
  // The test for 0 is needed as well as the comparison: a pipeline that never recorded a pair
  // would otherwise match a context whose completed recording is also 0.
  if (context == nullptr || pipeline.querySlot == kVulkanNoQuerySlot ||
      pipeline.timedRecording == 0 || pipeline.timedRecording != context->completedRecording) {
    return -1.0F;
  }
  const VulkanRuntime& runtime = vulkanRuntime();
  std::vector<uint64_t> ticks;
  // Fails for a null pool too, so once the context's queries are released this yields a negative
  // value.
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
  // Worked out before the lock is taken, so other threads do not wait on the query read. A null
  // pipeline gives a negative duration, which also keeps it from being dereferenced below.
  const float duration = pipeline != nullptr ? collectedDuration(*pipeline) : -1.0F;
  const std::lock_guard lock(timingMutex());
  VulkanTimingSums& sums = timingSums();
  if (duration >= 0.0F) {
    sums.total += duration;
    // Pipelines of the same shader variant share one entry, which starts at zero when the name is
    // first seen.
    sums.perKernel[pipeline->kernelName] += duration;
  }
  // Comes after the addition, so a call with both a pipeline and a reset clears that pipeline's
  // time too. To keep the sums, read them before resetting.
  if (reset != 0) sums = {};
}

VulkanTimingSums vulkanCollectedTiming() {
  const std::lock_guard lock(timingMutex());
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // collecting.
  return timingSums();
}

}  // namespace zephyl::nn
