#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nn/gpu/vulkan/pipeline.h"
#include "nn/gpu/vulkan/pipeline_cache.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/vulkan/runtime_alone.h"

namespace zephyl::nn::test {
namespace {

[[maybe_unused]] const bool kDriversHeld = (holdVulkanDriversOpen(), true);

class VulkanPipelines : public VulkanRuntimeAlone {};
INSTANTIATE_ON_VULKAN_MODES(VulkanPipelines);

std::array<VkDescriptorType, 2> uploadTypes() {
  return {vulkanDescriptorType(kUploadBindings[0]), vulkanDescriptorType(kUploadBindings[1])};
}

TEST_P(VulkanPipelines, ACacheIsFilledReadBackCheckedAndMerged) {
  VulkanRuntime& runtime = vulkanRuntime();
  VkPipelineCache first = VK_NULL_HANDLE;
  ASSERT_EQ(VulkanCreatePipelineCache(runtime.device, &first, 0, nullptr), VK_SUCCESS);
  const auto types = uploadTypes();
  VulkanPipeline* built =
      VulkanBuildPipeline(runtime.device, runtime.shaderModules, shader("upload"), {}, types,
                          kVulkanPushBytes / 4, {4, 4, 1}, {4, 4, 1}, first);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->pipelineCache, first);
  VulkanFreePipeline(built, runtime.device);

  size_t size = 0;
  std::unique_ptr<std::byte[]> data;
  ASSERT_EQ(VulkanGetPipelineCacheData(runtime.device, first, &size, &data), 0U);
  ASSERT_GE(size, sizeof(VulkanPipelineCacheHeader));
  const std::span<const std::byte> saved(data.get(), size);
  EXPECT_EQ(VulkanCheckPipelineCacheHeader(runtime, saved), 0U);
  EXPECT_EQ(
      VulkanCheckPipelineCacheHeader(runtime, saved.first(sizeof(VulkanPipelineCacheHeader) - 1)),
      1U);

  // Every field of the header decides.
  VulkanPipelineCacheHeader header;
  std::memcpy(&header, data.get(), sizeof(header));
  using Change = void (*)(VulkanPipelineCacheHeader&);
  const Change changes[] = {
      [](VulkanPipelineCacheHeader& h) { h.headerSize = 0; },
      [](VulkanPipelineCacheHeader& h) { h.headerVersion = 2; },
      [](VulkanPipelineCacheHeader& h) { ++h.vendorID; },
      [](VulkanPipelineCacheHeader& h) { ++h.deviceID; },
      [](VulkanPipelineCacheHeader& h) { h.pipelineCacheUUID[VK_UUID_SIZE - 1] ^= 1; },
  };
  for (const Change change : changes) {
    VulkanPipelineCacheHeader other = header;
    change(other);
    EXPECT_EQ(VulkanCheckPipelineCacheHeader(runtime, other), 1U);
  }

  // A cache made from the saved data and an empty one merge into a third, whose data is again
  // this device's.
  VkPipelineCache restored = VK_NULL_HANDLE;
  VkPipelineCache merged = VK_NULL_HANDLE;
  ASSERT_EQ(VulkanCreatePipelineCache(runtime.device, &restored, size, data.get()), VK_SUCCESS);
  ASSERT_EQ(VulkanCreatePipelineCache(runtime.device, &merged, 0, nullptr), VK_SUCCESS);
  const std::array sources = {first, restored};
  EXPECT_EQ(VulkanMergePipelineCaches(runtime.device, sources, merged), VK_SUCCESS);
  ASSERT_EQ(VulkanGetPipelineCacheData(runtime.device, merged, &size, &data), 0U);
  EXPECT_EQ(VulkanCheckPipelineCacheHeader(runtime, std::span(data.get(), size)), 0U);
  for (const VkPipelineCache cache : {first, restored, merged}) {
    VulkanDestroyPipelineCache(runtime.device, cache);
  }
  VulkanDestroyPipelineCache(runtime.device, VK_NULL_HANDLE);
}

TEST_P(VulkanPipelines, ABuildNeedsTypesAndAModuleAndPoolsEveryType) {
  VulkanRuntime& runtime = vulkanRuntime();
  const auto types = uploadTypes();
  const auto build = [&](std::span<const VkShaderModule> modules, std::string_view name,
                         std::span<const VkDescriptorType> with) {
    return VulkanBuildPipeline(runtime.device, modules, name, {}, with, kVulkanPushBytes / 4,
                               {1, 1, 1}, {1, 1, 1}, VK_NULL_HANDLE);
  };
  EXPECT_EQ(build(runtime.shaderModules, shader("upload"), {}), nullptr);
  EXPECT_EQ(build({}, shader("upload"), types), nullptr);
  EXPECT_EQ(build(runtime.shaderModules, "no_such_shader", types), nullptr);

  // Bindings beyond the shader's, of a type seen before and of one not seen: the pool holds them
  // all, and each is written on its own.
  const std::array more = {types[0], types[1], VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                           VK_DESCRIPTOR_TYPE_SAMPLER};
  VulkanPipeline* built = build(runtime.shaderModules, shader("upload"), more);
  ASSERT_NE(built, nullptr);
  VulkanWriteBufferDescriptor(runtime.device, built->descriptorSet,
                              VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, runtime.zeroTensor->buffer(),
                              VK_WHOLE_SIZE, 0, 2);
  VulkanWriteSamplerDescriptor(runtime.device, built->descriptorSet, VK_DESCRIPTOR_TYPE_SAMPLER,
                               runtime.sampler, 3);
  VulkanFreePipeline(built, runtime.device);
  VulkanFreePipeline(nullptr, runtime.device);
}

// A context that gives its queries back keeps no time, and its recording must be made again.
TEST_P(VulkanPipelines, ReleasedQueriesKeepNoTime) {
  VulkanPipeline* pipeline = nullptr;
  ASSERT_EQ(VulkanCreatePipeline(&pipeline, shader("upload"), kUploadBindings, {4, 4, 1}, 1),
            Result::kOk);
  ASSERT_NE(pipeline->querySlot, kVulkanNoQuerySlot);
  VulkanTensor* source = VulkanCreateTensorFromHost(nullptr, 0, 64);
  VulkanTensor* target = VulkanCreateTensor(QenN_DataType::kFloat32, {2, 2, 1});
  const std::array<VulkanTensor*, 2> tensors = {source, target};
  const std::array<uint32_t, 12> words = {2, 2, 1, 1, 2, 4, 4, 4, 1, 1, 0, 0};
  pipeline->global = {2, 2, 0};
  EXPECT_LT(VulkanTimeDispatch(*pipeline, tensors, words), 0.0);  // an empty extent runs nothing
  pipeline->global = {2, 2, 1};
  EXPECT_GT(VulkanTimeDispatch(*pipeline, tensors, words), 0.0);

  // A run's pair counts once that run has ended; recorded again and not yet run, it does not.
  const auto record = [&] {
    ASSERT_EQ(VulkanBeginCommands(1), Result::kOk);
    ASSERT_EQ(VulkanRecordDispatch(*pipeline, tensors, words, {2, 2, 1}), Result::kOk);
    ASSERT_EQ(VulkanEndCommands(1), Result::kOk);
  };
  record();
  ASSERT_EQ(VulkanSubmitAndWait(1), Result::kOk);
  VulkanCollectTiming(nullptr, 1);
  VulkanCollectTiming(pipeline, 0);
  EXPECT_EQ(vulkanCollectedTiming().perKernel.size(), 1U);
  record();
  VulkanCollectTiming(nullptr, 1);
  VulkanCollectTiming(pipeline, 0);
  EXPECT_TRUE(vulkanCollectedTiming().perKernel.empty());

  VulkanReleaseContextQueries(1);
  EXPECT_EQ(vulkanContext(1)->queryPool, VK_NULL_HANDLE);
  EXPECT_LT(VulkanTimeDispatch(*pipeline, tensors, words), 0.0);
  EXPECT_EQ(VulkanSubmitAndWait(1), Result::kRunFailed);
  VulkanCollectTiming(nullptr, 1);
  VulkanCollectTiming(pipeline, 0);
  EXPECT_TRUE(vulkanCollectedTiming().perKernel.empty());
  // The pipeline still runs, untimed.
  EXPECT_EQ(VulkanRunAlone(*pipeline), Result::kOk);
  VulkanDestroyPipeline(pipeline);
  VulkanDestroyTensor(source);
  VulkanDestroyTensor(target);
}

// More groups along an axis than the device allows (65535 on lavapipe) make no dispatch: it is
// refused before anything is recorded, while the largest count that fits records.
TEST_P(VulkanPipelines, ADispatchBeyondTheGroupCountsIsRefused) {
  VulkanPipeline* pipeline = nullptr;
  ASSERT_EQ(VulkanCreatePipeline(&pipeline, shader("upload"), kUploadBindings, {1, 1, 1}, 1),
            Result::kOk);
  VulkanTensor* source = VulkanCreateTensorFromHost(nullptr, 0, 64);
  VulkanTensor* target = VulkanCreateTensor(QenN_DataType::kFloat32, {2, 2, 1});
  const std::array<VulkanTensor*, 2> tensors = {source, target};
  const std::array<uint32_t, 12> words = {2, 2, 1, 1, 2, 4, 4, 4, 1, 1, 0, 0};
  const VulkanSize most = vulkanLimits().maxCount;
  const VulkanSize before = pipeline->groups;
  ASSERT_EQ(VulkanBeginCommands(1), Result::kOk);
  for (const VulkanSize beyond :
       {VulkanSize{most.x + 1, 1, 1}, VulkanSize{1, most.y + 1, 1}, VulkanSize{1, 1, most.z + 1}}) {
    EXPECT_EQ(VulkanRecordDispatch(*pipeline, tensors, words, beyond), Result::kBadArgument)
        << beyond.x << " " << beyond.y << " " << beyond.z;
    EXPECT_EQ(pipeline->groups, before);
  }
  const std::vector<uint32_t> tooMany(kVulkanPushBytes / 4 + 1, 0);
  EXPECT_EQ(VulkanRecordDispatch(*pipeline, tensors, tooMany, {1, 1, 1}), Result::kBadArgument);
  if (VulkanIsImageMode() != 0) {  // an image where the binding names a buffer, and the reverse
    const std::array<VulkanTensor*, 2> swapped = {target, source};
    EXPECT_EQ(VulkanRecordDispatch(*pipeline, swapped, words, {1, 1, 1}), Result::kBadArgument);
  }
  // The whole push range may be given.
  std::vector<uint32_t> full(words.begin(), words.end());
  full.resize(kVulkanPushBytes / 4);
  EXPECT_EQ(VulkanRecordDispatch(*pipeline, tensors, full, {most.x, 1, 1}), Result::kOk);
  EXPECT_EQ(pipeline->groups, (VulkanSize{most.x, 1, 1}));
  EXPECT_EQ(VulkanEndCommands(1), Result::kOk);
  VulkanDestroyPipeline(pipeline);
  VulkanDestroyTensor(source);
  VulkanDestroyTensor(target);
}

// A pipeline gives its pair of queries back only when it holds the last one taken, so that no two
// pipelines alive share a pair.
TEST_P(VulkanPipelines, OnlyTheLastPipelineGivesItsQueriesBack) {
  VulkanPipeline* first = nullptr;
  VulkanPipeline* second = nullptr;
  VulkanPipeline* third = nullptr;
  ASSERT_EQ(VulkanCreatePipeline(&first, shader("upload"), kUploadBindings, {1, 1, 1}, 1),
            Result::kOk);
  ASSERT_EQ(VulkanCreatePipeline(&second, shader("upload"), kUploadBindings, {1, 1, 1}, 1),
            Result::kOk);
  ASSERT_NE(second->querySlot, kVulkanNoQuerySlot);
  const uint32_t held = second->querySlot;
  VulkanDestroyPipeline(first);
  ASSERT_EQ(VulkanCreatePipeline(&third, shader("upload"), kUploadBindings, {1, 1, 1}, 1),
            Result::kOk);
  EXPECT_NE(third->querySlot, held);
  VulkanDestroyPipeline(third);
  VulkanDestroyPipeline(second);

  // The last pair of the pool is taken; past it a pipeline keeps no time. Options beyond their
  // limit are refused.
  VulkanCommandContext& context = *vulkanContext(1);
  const uint32_t next = std::exchange(context.nextQuerySlot, context.queryCount / 2 - 1);
  const std::vector<uint32_t> options(kVulkanMaxOptions + 1, 0);
  ASSERT_EQ(VulkanCreatePipeline(&first, shader("upload"), kUploadBindings, {1, 1, 1}, 1,
                                 std::span(options).first(kVulkanMaxOptions)),
            Result::kOk);
  EXPECT_EQ(first->querySlot, context.queryCount / 2 - 1);
  ASSERT_EQ(VulkanCreatePipeline(&second, shader("upload"), kUploadBindings, {1, 1, 1}, 1),
            Result::kOk);
  EXPECT_EQ(second->querySlot, kVulkanNoQuerySlot);
  EXPECT_EQ(VulkanCreatePipeline(&third, shader("upload"), kUploadBindings, {1, 1, 1}, 1, options),
            Result::kBadArgument);
  VulkanDestroyPipeline(second);
  VulkanDestroyPipeline(first);
  context.nextQuerySlot = next;
}

// A step keeps a stored local size; without one it limits a request or chooses for an extent.
TEST_P(VulkanPipelines, AStepKeepsItsStoredLocalSizeOrComputesOne) {
  const VulkanLimits limits = vulkanLimits();
  VulkanSize extent = {64, 48, 3};
  const VulkanSize chosen = VulkanChooseLocalSize(extent, limits);
  struct Case {
    std::array<uint16_t, 3> stored;
    bool overExtent;
    VulkanSize request;
    VulkanSize expected;
  };
  const Case cases[] = {
      {{2, 4, 1}, false, {8, 8, 1}, {2, 4, 1}},
      {{2, 4, 1}, true, {}, {2, 4, 1}},
      {{0, 4, 1}, true, {}, chosen},
      {{0, 0, 0}, false, {32, 32, 300}, VulkanLimitLocalSize({32, 32, 300}, limits)},
      {{4, 0, 4}, false, {8, 8, 1}, {8, 8, 1}},
      {{2, 4, 0}, false, {8, 8, 1}, {8, 8, 1}},  // a zero in any word leaves the size to create
      // What the pipeline took within the device's limits is what the step keeps.
      {{4096, 1, 1}, false, {8, 8, 1}, VulkanLimitLocalSize({4096, 1, 1}, limits)},
  };
  for (const Case& c : cases) {
    VkStep step;
    step.local = c.stored;
    const Result made =
        c.overExtent
            ? step.createOver(net_, "upload", QenN_DataType::kFloat32, kUploadBindings, {64, 48, 3})
            : step.create(net_, "upload", QenN_DataType::kFloat32, kUploadBindings, c.request);
    ASSERT_EQ(made, Result::kOk);
    EXPECT_EQ(step.pipeline.get()->local, c.expected);
    EXPECT_EQ(step.storedLocal(), c.expected);
    step.destroy();
    // So that a later uninit, or a create, frees nothing twice.
    EXPECT_EQ(step.pipeline.get(), nullptr);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
