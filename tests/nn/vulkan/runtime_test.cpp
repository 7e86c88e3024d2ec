#include "nn/gpu/vulkan/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_packing.h"
#include "nn/core/net.h"
#include "nn/core/options.h"
#include "nn/engine/choosers.h"
#include "nn/engine/devices.h"
#include "nn/gpu/vulkan/pipeline.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/vulkan_validation.h"
#include "platform/vulkan_loader.h"

namespace zephyl::nn::test {
namespace {

[[maybe_unused]] const bool kDriversHeld = (holdVulkanDriversOpen(), true);

// Nets stand in for themselves by their address; the runtime reads only their option pointer.
std::array<QenN_Net, 17>& someNets() {
  static std::array<QenN_Net, 17> nets{};
  return nets;
}

TEST(VulkanRuntime, AcquiringAgainAfterTheLastReleaseStartsAfresh) {
  QenN_Net& net = someNets()[0];
  ASSERT_EQ(VulkanInit(&net), 0U);
  EXPECT_EQ(VulkanGetContextIndex(&net), 1U);
  EXPECT_EQ(VulkanGetContextIndex(&someNets()[1]), kVulkanNoContext);
  VulkanUninit();
  EXPECT_FALSE(vulkanRuntimeExists());
  EXPECT_EQ(VulkanGetContextIndex(&net), kVulkanNoContext);

  EXPECT_EQ(VulkanUninit(), 0);  // nothing is held, so this must not count

  ASSERT_EQ(VulkanInit(&someNets()[1]), 0U);
  EXPECT_EQ(VulkanGetContextIndex(&someNets()[1]), 1U);
  EXPECT_EQ(vulkan::resolvedEntryPoints(), vulkan::kEntryPointCount);
  EXPECT_EQ(vulkanContext(0), nullptr);  // indices count from 1
  EXPECT_EQ(vulkanContext(2), nullptr);
  VulkanUninit();
  EXPECT_FALSE(vulkanRuntimeExists());
}

TEST(VulkanRuntime, SeventeenNetsEachGetAContext) {
  for (QenN_Net& net : someNets()) ASSERT_EQ(VulkanInit(&net), 0U);
  for (uint32_t i = 0; i < someNets().size(); ++i) {
    EXPECT_EQ(VulkanGetContextIndex(&someNets()[i]), i + 1);
    EXPECT_NE(vulkanContext(i + 1), nullptr);
  }
  EXPECT_EQ(vulkanReferenceCount(), someNets().size());
  // A net acquired again holds one more reference and context, and keeps its first index.
  ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
  EXPECT_EQ(VulkanGetContextIndex(&someNets()[0]), 1U);
  EXPECT_NE(vulkanContext(someNets().size() + 1), nullptr);
  for (size_t i = 0; i <= someNets().size(); ++i) VulkanUninit();
  EXPECT_FALSE(vulkanRuntimeExists());
}

// A net finds its context while other nets acquire the runtime and the list of contexts grows.
TEST(VulkanRuntime, ContextsAreFoundWhileOtherNetsAcquire) {
  ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
  const VulkanCommandContext* own = vulkanContext(1);
  ASSERT_NE(own, nullptr);
  std::thread others([] {
    for (size_t i = 1; i < someNets().size(); ++i) EXPECT_EQ(VulkanInit(&someNets()[i]), 0U);
  });
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    if (VulkanGetContextIndex(&someNets()[0]) != 1 || vulkanContext(1) != own) ++wrong;
  }
  others.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(VulkanGetContextIndex(&someNets().back()), someNets().size());
  for (size_t i = 0; i < someNets().size(); ++i) VulkanUninit();
  EXPECT_FALSE(vulkanRuntimeExists());
}

// The one vendor whose drivers run faster from buffers gets buffer mode; others keep images.
TEST(VulkanRuntime, TheVendorDecidesTheMode) {
  const VulkanTestHooks saved = vulkanTestHooks();
  vulkanTestHooks().forceBufferMode = false;
  for (const auto& [vendor, images] : {std::pair{0x13B5U, 0U}, std::pair{0x10DEU, 1U}}) {
    vulkanTestHooks().vendorId = vendor;
    ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
    EXPECT_EQ(VulkanGetVendorId(), vendor);
    EXPECT_EQ(VulkanIsImageMode(), images) << vendor;
    VulkanUninit();
  }
  vulkanTestHooks() = saved;
}

// The two optional extensions the device reports, in its order.
std::vector<std::string> offeredOptionalExtensions(VkPhysicalDevice device) {
  uint32_t count = 0;
  vulkan::vk().vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> all(count);
  vulkan::vk().vkEnumerateDeviceExtensionProperties(device, nullptr, &count, all.data());
  std::vector<std::string> offered;
  for (const VkExtensionProperties& extension : all) {
    const std::string_view name = extension.extensionName;
    if (name == "VK_KHR_shader_float16_int8" || name == "VK_KHR_8bit_storage") {
      offered.emplace_back(name);
    }
  }
  return offered;
}

// What the last device was made with: its extensions, and the records chained to its create info
// (type and the feature words behind the chain pointer).
struct DeviceMade {
  std::vector<std::string> extensions;
  std::vector<std::pair<VkStructureType, std::vector<VkBool32>>> chain;
  bool baseFeatures = false;
};
DeviceMade& deviceMade() {
  static DeviceMade made;
  return made;
}

template <class Features>
std::vector<VkBool32> featureWords(const void* record) {
  const auto* features = static_cast<const Features*>(record);
  constexpr size_t kWords = (sizeof(Features) - offsetof(Features, pNext) - sizeof(void*)) / 4;
  std::vector<VkBool32> words(kWords);
  std::memcpy(words.data(), reinterpret_cast<const char*>(&features->pNext) + sizeof(void*),
              kWords * 4);
  return words;
}

void seeDevice(const VkDeviceCreateInfo& info) {
  DeviceMade& made = deviceMade();
  made = {};
  for (uint32_t i = 0; i < info.enabledExtensionCount; ++i) {
    made.extensions.emplace_back(info.ppEnabledExtensionNames[i]);
  }
  made.baseFeatures = info.pEnabledFeatures != nullptr;
  for (const auto* record = static_cast<const VkBaseInStructure*>(info.pNext); record != nullptr;
       record = record->pNext) {
    std::vector<VkBool32> words;
    if (record->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES_KHR) {
      words = featureWords<VkPhysicalDevice8BitStorageFeaturesKHR>(record);
    } else if (record->sType ==
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES_KHR) {
      words = featureWords<VkPhysicalDeviceShaderFloat16Int8FeaturesKHR>(record);
    }
    made.chain.emplace_back(record->sType, words);
  }
}

// The device is made with the optional extensions it offers, in its own order, and with every
// feature that it reports for them, the 8-bit storage record first; the validation layer finds
// nothing to say. One it does not offer is not asked for, and its version stays 0.
TEST(VulkanRuntime, TheDeviceTakesTheOptionalExtensionsItOffers) {
  const VulkanTestHooks saved = vulkanTestHooks();
  enableVulkanValidation();
  vulkanValidationLog();
  vulkanTestHooks().seeDeviceInfo = seeDevice;
  ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
  const VulkanRuntime& runtime = vulkanRuntime();
  const std::vector<std::string> offered = offeredOptionalExtensions(runtime.physicalDevice);
  ASSERT_EQ(offered.size(), 2U) << "lavapipe offers both";
  EXPECT_EQ(deviceMade().extensions, offered);
  EXPECT_EQ(runtime.deviceExtensions, offered);
  EXPECT_NE(runtime.shaderFloat16Int8Version, 0U);
  EXPECT_NE(runtime.storage8BitVersion, 0U);
  EXPECT_FALSE(deviceMade().baseFeatures);
  std::string shown;
  for (const std::string& name : deviceMade().extensions) shown += name + " ";
  RecordProperty("enabledDeviceExtensions", shown);
  std::cout << "enabled device extensions: " << shown << "\n";

  // What the device reports, asked for here on its own.
  VkPhysicalDevice8BitStorageFeaturesKHR storage{};
  storage.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES_KHR;
  VkPhysicalDeviceShaderFloat16Int8FeaturesKHR arithmetic{};
  arithmetic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES_KHR;
  storage.pNext = &arithmetic;
  VkPhysicalDeviceFeatures2 all{};
  all.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  all.pNext = &storage;
  ASSERT_NE(vulkan::vk().vkGetPhysicalDeviceFeatures2KHR, nullptr);
  vulkan::vk().vkGetPhysicalDeviceFeatures2KHR(runtime.physicalDevice, &all);
  EXPECT_EQ(storage.storageBuffer8BitAccess, VK_TRUE);
  EXPECT_EQ(arithmetic.shaderInt8, VK_TRUE);
  const std::pair<VkStructureType, std::vector<VkBool32>> storageRecord = {
      storage.sType, featureWords<VkPhysicalDevice8BitStorageFeaturesKHR>(&storage)};
  const std::pair<VkStructureType, std::vector<VkBool32>> arithmeticRecord = {
      arithmetic.sType, featureWords<VkPhysicalDeviceShaderFloat16Int8FeaturesKHR>(&arithmetic)};
  EXPECT_EQ(deviceMade().chain, (std::vector{storageRecord, arithmeticRecord}));
  VulkanUninit();
  EXPECT_EQ(vulkanValidationLog(), "");

  const std::vector<std::string_view> kHidden[] = {
      {"VK_KHR_8bit_storage"},
      {"VK_KHR_shader_float16_int8"},
      {"VK_KHR_8bit_storage", "VK_KHR_shader_float16_int8"}};
  for (const std::vector<std::string_view>& hidden : kHidden) {
    SCOPED_TRACE(hidden.size() == 2 ? "neither" : hidden[0]);
    vulkanTestHooks().hiddenExtensions = hidden;
    ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
    std::vector<std::string> expected;
    for (const std::string& name : offered) {
      if (std::ranges::count(hidden, name) == 0) expected.push_back(name);
    }
    EXPECT_EQ(deviceMade().extensions, expected);
    const bool storageTaken = std::ranges::count(expected, "VK_KHR_8bit_storage") == 1;
    const bool arithmeticTaken = std::ranges::count(expected, "VK_KHR_shader_float16_int8") == 1;
    std::vector<std::pair<VkStructureType, std::vector<VkBool32>>> chain;
    if (storageTaken) chain.push_back(storageRecord);
    if (arithmeticTaken) chain.push_back(arithmeticRecord);
    EXPECT_EQ(deviceMade().chain, chain);
    EXPECT_EQ(vulkanRuntime().storage8BitVersion != 0, storageTaken);
    EXPECT_EQ(vulkanRuntime().shaderFloat16Int8Version != 0, arithmeticTaken);
    VulkanUninit();
    EXPECT_EQ(vulkanValidationLog(), "");
  }
  vulkanTestHooks() = saved;
}

TEST(VulkanRuntime, AFailedAcquireLeavesTheRuntimeAsItWas) {
  vulkanTestHooks().failContext = true;
  EXPECT_NE(VulkanInit(&someNets()[0]), 0U);
  EXPECT_EQ(vulkanReferenceCount(), 0U);
  EXPECT_FALSE(vulkanRuntimeExists());

  ASSERT_EQ(VulkanInit(&someNets()[0]), 0U);
  vulkanTestHooks().failContext = true;
  EXPECT_NE(VulkanInit(&someNets()[1]), 0U);
  EXPECT_EQ(vulkanReferenceCount(), 1U);
  EXPECT_EQ(VulkanGetContextIndex(&someNets()[1]), kVulkanNoContext);
  VulkanUninit();
  EXPECT_FALSE(vulkanRuntimeExists());
}

TEST(VulkanRuntime, AZeroedOptionRecordAsksForADeviceThatIsNotThere) {
  QenN_OptionBlock option{};
  QenN_Net& net = someNets()[2];
  net.option = &option;  // device type 0, "other"; lavapipe is a CPU
  EXPECT_EQ(VulkanInit(&net), 2U);
  EXPECT_FALSE(vulkanRuntimeExists());
  net.option = nullptr;
}

TEST(VulkanRuntime, TheBackEndWaitsForTheMemoryContext) {
  Unaligned<QenN_BackendInstance*> instance;
  ASSERT_EQ(QenN_CreateBackend(&instance, QenN_DeviceCode::kVulkan), Result::kOk);
  EXPECT_FALSE(vulkanRuntimeExists());  // a net acquires it when its blocks are made
  EXPECT_EQ(instance.get()->table->chooseOpEnv, &chooseVulkanOpEnv);
  QenN_ReleaseBackend(*instance.get());
  EXPECT_EQ(vulkanReferenceCount(), 0U);
}

TEST(VulkanRuntime, TheLocalSizeStaysInTheLimits) {
  const VulkanLimits desktop = {1024, {1024, 1024, 64}, {65535, 65535, 65535}, 64};
  EXPECT_EQ(VulkanLimitLocalSize({32, 32, 4}, desktop), (VulkanSize{2, 8, 4}));
  EXPECT_EQ(VulkanLimitLocalSize({8, 8, 1}, desktop), (VulkanSize{8, 8, 1}));
  EXPECT_EQ(VulkanLimitLocalSize({32, 32, 1}, desktop), (VulkanSize{32, 32, 1}));  // just fits
  // After halving, y doubles towards the subgroup only while the group stays in the limit.
  const VulkanLimits tiny = {16, {1024, 1024, 64}, {65535, 65535, 65535}, 64};
  EXPECT_EQ(VulkanLimitLocalSize({32, 32, 4}, tiny), (VulkanSize{1, 4, 4}));
  // Lavapipe's limits; a z that leaves no room for x and y ends at 1 x 1.
  const VulkanLimits lavapipe = {1024, {1024, 1024, 1024}, {65535, 65535, 65535}, 8};
  EXPECT_EQ(VulkanLimitLocalSize({32, 32, 300}, lavapipe), (VulkanSize{1, 1, 300}));
  EXPECT_EQ(VulkanLimitLocalSize({4, 4, 5000}, lavapipe), (VulkanSize{1, 1, 1024}));
  // Where an axis may be longer than a group may hold, z gives way to the invocation limit too.
  const VulkanLimits tallZ = {256, {1024, 1024, 1024}, {65535, 65535, 65535}, 8};
  EXPECT_EQ(VulkanLimitLocalSize({32, 32, 300}, tallZ), (VulkanSize{1, 1, 256}));

  VulkanSize one = {1, 1, 1};
  EXPECT_EQ(VulkanChooseLocalSize(one, desktop), (VulkanSize{1, 64, 1}));
  EXPECT_EQ(one, (VulkanSize{1, 64, 1}));
  VulkanSize frame = {1920, 1080, 8};
  EXPECT_EQ(VulkanChooseLocalSize(frame, desktop), (VulkanSize{16, 16, 4}));

  // Each axis from the power of two above its size: z takes half of it below 7, else 4; y and x a
  // sixteenth, rounded up, below 241, else 16; x only what the invocations leave.
  const VulkanLimits small = {64, {64, 64, 64}, {65535, 65535, 65535}, 8};
  const struct {
    VulkanLimits limits;
    VulkanSize global, local, covered;
  } kChoices[] = {
      {desktop, {100, 50, 3}, {8, 4, 2}, {104, 52, 4}},
      {desktop, {200, 100, 2}, {16, 8, 1}, {208, 104, 2}},
      {desktop, {1000, 600, 20}, {16, 16, 4}, {1008, 608, 20}},
      {desktop, {64, 300, 1}, {4, 16, 1}, {64, 304, 1}},
      {desktop, {300, 64, 1}, {16, 4, 1}, {304, 64, 1}},
      {small, {1000, 1000, 1}, {4, 16, 1}, {1000, 1008, 1}},
      {small, {1, 1, 1}, {1, 8, 1}, {1, 8, 1}},
      // y doubles towards the subgroup only while the group can double.
      {{16, {1024, 1024, 64}, {65535, 65535, 65535}, 64}, {1, 1, 1}, {1, 16, 1}, {1, 16, 1}},
      // Too many groups along x: x doubles until they fit.
      {{1024, {1024, 1024, 64}, {16, 65535, 65535}, 1}, {1000, 1, 1}, {64, 1, 1}, {1024, 1, 1}},
      // ... but no further than the axis may hold, nor past 1024 invocations on a device of more.
      {{1024, {32, 1024, 64}, {16, 65535, 65535}, 1}, {1000, 1, 1}, {32, 1, 1}, {1024, 1, 1}},
      {{2048, {4096, 1024, 64}, {16, 65535, 65535}, 1},
       {100000, 1, 1},
       {1024, 1, 1},
       {100352, 1, 1}},
      // Towards the subgroup y doubles only as far as its axis may hold.
      {{1024, {1024, 4, 64}, {65535, 65535, 65535}, 64}, {1, 1, 1}, {1, 4, 1}, {1, 4, 1}},
  };
  for (const auto& row : kChoices) {
    VulkanSize global = row.global;
    EXPECT_EQ(VulkanChooseLocalSize(global, row.limits), row.local)
        << row.global.x << " " << row.global.y << " " << row.global.z;
    EXPECT_EQ(global, row.covered);
  }

  for (const VulkanSize request : {VulkanSize{3, 70000, 1}, VulkanSize{2000000, 5, 300},
                                   VulkanSize{1, 1, 5000}, VulkanSize{513, 257, 9}}) {
    VulkanSize global = request;
    const VulkanSize local = VulkanChooseLocalSize(global, lavapipe);
    EXPECT_LE(uint64_t{local.x} * local.y * local.z, lavapipe.invocations);
    EXPECT_LE(local.x, lavapipe.maxSize.x);
    EXPECT_LE(local.y, lavapipe.maxSize.y);
    EXPECT_LE(local.z, lavapipe.maxSize.z);
    EXPECT_EQ(global.x % local.x + global.y % local.y + global.z % local.z, 0U);
    EXPECT_GE(global.x, request.x);
  }
}

// A variant goes by its full name: the base, "_image" or "_buffer" for the memory mode, and
// "_half_sa" for half precision. Every embedded shader is one of those four variants, and a name
// that lacks a part of it finds nothing.
TEST(VulkanShaders, AVariantIsFoundByItsFullName) {
  const std::tuple<QenN_DataType, bool, std::string_view> kVariants[] = {
      {QenN_DataType::kFloat16, false, "permute_buffer_half_sa"},
      {QenN_DataType::kFloat32, false, "permute_buffer"},
      {QenN_DataType::kFloat16, true, "permute_image_half_sa"},
      {QenN_DataType::kFloat32, true, "permute_image"},
  };
  const EmbeddedFiles files = vulkanShaderFiles();
  for (const auto& [type, images, name] : kVariants) {
    EXPECT_EQ(vulkanShaderName("permute", type, images), name);
    const uint32_t index = VulkanFindShaderModule(name);
    ASSERT_LT(index, files.size()) << name;
    EXPECT_EQ(files[index].name, std::string(name) + ".spv");
  }
  for (const std::string_view partial : {"permute", "permute_half", "permute_buffer_half",
                                         "permute_half_sa", "permute_image_half"}) {
    EXPECT_EQ(VulkanFindShaderModule(partial), UINT32_MAX) << partial;
  }
  size_t variants = 0;
  for (const EmbeddedFile& file : files) {
    const std::string_view name = file.name;
    for (const std::string_view suffix :
         {"_image.spv", "_image_half_sa.spv", "_buffer.spv", "_buffer_half_sa.spv"}) {
      if (name.ends_with(suffix)) ++variants;
    }
  }
  EXPECT_EQ(variants, files.size());
  EXPECT_EQ(files.size() % 4, 0U);
}

TEST(VulkanPacking, WeightsLandWhereTheShaderReadsThem) {
  std::vector<float> weights(8 * 4 * 9);
  weights[(5 * 4 + 2) * 9 + 3] = 1.0F;  // output 5, input 2, position 3
  const std::vector<float> packed = writer::VulkanPackWeightsKO4I4(weights, 8, 4, 9);
  ASSERT_EQ(packed.size(), 9U * 4 * 8);
  EXPECT_EQ(std::find(packed.begin(), packed.end(), 1.0F) - packed.begin(), 121);
  const std::vector<float> single = writer::VulkanPackWeightsKO4I4(std::vector{2.0F}, 1, 1, 1);
  ASSERT_EQ(single.size(), 16U);
  EXPECT_EQ(single[0], 2.0F);
}

TEST(VulkanNets, ALayerCanBeTimedAlone) {
  writer::Convolution conv = {.outputs = 8, .kernel = {3, 3}, .padMode = PadMode::kSame};
  conv.weights = randomValues(8 * 8 * 9, 1, 0.5F);
  LiveNet net(graphOf(conv, {{1, 8, 64, 64}}), onVulkan().front());
  ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{1, 8, 64, 64}}))), Result::kOk);
  auto& env = net.middleEnv<QenN_ConvVkEnv>();
  const double microseconds = VulkanTimeDispatch(*env.conv_pipeline.get());
  EXPECT_GT(microseconds, 0.0);
  EXPECT_LT(microseconds, 1e8);
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST(VulkanNets, CollectedTimingAddsOnlyPairsThatARunWrote) {
  VulkanCollectTiming(nullptr, 1);
  writer::Convolution conv = {.outputs = 8, .kernel = {3, 3}, .padMode = PadMode::kSame};
  conv.weights = randomValues(8 * 8 * 9, 1, 0.5F);
  LiveNet net(graphOf(conv, {{1, 8, 32, 32}}), onVulkan().front());
  ASSERT_EQ(net.run(randomInputs(graphOf(conv, {{1, 8, 32, 32}}))), Result::kOk);
  const VulkanPipeline& recorded = *net.middleEnv<QenN_ConvVkEnv>().conv_pipeline.get();
  ASSERT_NE(recorded.querySlot, kVulkanNoQuerySlot);

  // Same shader and context, but no run has recorded it: its queries were never written.
  VulkanPipeline* idle = nullptr;
  ASSERT_EQ(VulkanCreatePipeline(&idle, recorded.kernelName,
                                 std::span(recorded.bindings, recorded.bindingCount),
                                 recorded.local, recorded.contextIndex),
            Result::kOk);
  EXPECT_NE(idle->querySlot, recorded.querySlot);
  VulkanCollectTiming(idle, 0);
  EXPECT_TRUE(vulkanCollectedTiming().perKernel.empty());
  VulkanDestroyPipeline(idle);

  // Timing a dispatch alone uses a pair of its own and leaves the run's pair as it was.
  EXPECT_GT(VulkanTimeDispatch(const_cast<VulkanPipeline&>(recorded)), 0.0);
  VulkanCollectTiming(&recorded, 0);
  VulkanCollectTiming(&recorded, 0);
  const VulkanTimingSums sums = vulkanCollectedTiming();
  ASSERT_EQ(sums.perKernel.size(), 1U);
  const float once = sums.perKernel.at(recorded.kernelName) / 2;
  EXPECT_GT(once, 0.0F);
  EXPECT_LT(once, 1e8F);
  EXPECT_FLOAT_EQ(sums.total, 2 * once);

  // A reset clears after adding, with or without a pipeline.
  VulkanCollectTiming(&recorded, 1);
  EXPECT_TRUE(vulkanCollectedTiming().perKernel.empty());
  EXPECT_EQ(vulkanCollectedTiming().total, 0.0F);
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST(VulkanNets, TwoThreadsMatchLoneRuns) {
  const Backend backend = onVulkan().front();
  writer::Convolution conv = {.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame};
  conv.weights = randomValues(6 * 5 * 9, 1, 0.5F);
  conv.bias = randomValues(6, 2);
  const writer::Graph graph = graphOf(conv, {{1, 5, 17, 19}});
  const std::vector<Array> inputs = randomInputs(graph);
  std::vector<Array> lone;
  {
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(inputs), Result::kOk);
    lone = net.outputs();
  }
  LiveNet first(graph, backend);
  LiveNet second(graph, backend);
  std::array<Result, 2> results{};
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) results[1] = second.run(inputs);
  });
  for (int i = 0; i < 5; ++i) results[0] = first.run(inputs);
  other.join();
  ASSERT_EQ(results, (std::array{Result::kOk, Result::kOk}));
  expectClose(first.outputs()[0], lone[0], 0.0);
  expectClose(second.outputs()[0], lone[0], 0.0);
}

}  // namespace
}  // namespace zephyl::nn::test
