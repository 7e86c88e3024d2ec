#include "nn/gpu/vulkan/tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "nn/gpu/vulkan/dump.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/vulkan/runtime_alone.h"

namespace zephyl::nn::test {
namespace {

[[maybe_unused]] const bool kDriversHeld = (holdVulkanDriversOpen(), true);

class VulkanTuningRuns : public VulkanRuntimeAlone {};
INSTANTIATE_ON_VULKAN_MODES(VulkanTuningRuns);

// Rule: tags of a name and the base size give the variant's global size.
TEST(VulkanTuning, VariantSizesAndCandidates) {
  const VulkanSize base = {100, 50, 9};
  const VulkanSize odd = {101, 51, 9};
  struct Case {
    std::string_view name;
    VulkanSize base;
    VulkanSize expected;
  };
  for (const Case& c : std::initializer_list<Case>{{"conv_w2h2c4", base, {50, 25, 3}},
                                                   {"conv_w4", base, {25, 50, 9}},
                                                   {"conv_w2w4", base, {13, 50, 9}},
                                                   {"conv_w8c2", base, {13, 50, 5}},
                                                   {"plain", base, base},
                                                   // Halves and quarters round up, in turn.
                                                   {"conv_w2h2c2", odd, {51, 26, 5}},
                                                   {"conv_w4h4c4", odd, {26, 13, 3}},
                                                   {"conv_c2c4", odd, {101, 51, 2}}}) {
    EXPECT_EQ(vulkanVariantGlobal(c.name, c.base), c.expected) << c.name;
  }
  const VulkanLimits desktop = {1024, {1024, 1024, 64}, {65535, 65535, 65535}, 64};
  const std::vector<VulkanSize> candidates = vulkanTuneCandidates(desktop);
  const auto has = [&](VulkanSize size) {
    return std::find(candidates.begin(), candidates.end(), size) != candidates.end();
  };
  EXPECT_TRUE(has({1, 1, 1}));
  EXPECT_TRUE(has({1024, 1, 1}));
  EXPECT_TRUE(has({16, 4, 16}));
  EXPECT_TRUE(has({16, 1, 64}));
  EXPECT_FALSE(has({64, 32, 1}));
  EXPECT_FALSE(has({1, 1, 128}));
  for (const VulkanSize size : candidates) EXPECT_LE(size.x * size.y * size.z, 1024U);
}

// Tuning a shader that moves host values into an activation: the variant that has no shader is
// skipped, the choice is remembered under the key, and the moved values are what a dump shows.
TEST_P(VulkanTuningRuns, TimesCandidatesOnceForEachKey) {
  const Dims dims = {1, 5, 5, 9};  // N, C, H, W
  const std::vector<float> floats = randomValues(static_cast<size_t>(dims.elements()), 5);
  Array host(dims);
  std::copy(floats.begin(), floats.end(), host.values.begin());
  VulkanTensor* source = VulkanCreateTensorFromHost(floats.data(), floats.size() * 4, 0);
  const VulkanSize extent = vulkanExtentOf(dims);
  VulkanTensor* target =
      VulkanCreateTensor(QenN_DataType::kFloat32, {extent.x, extent.y, extent.z});
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  const std::array<VulkanTensor*, 2> tensors = {source, target};
  const std::array<uint32_t, 12> words = {9, 5, 5, 1, 9, 45, 45, 225, 1, 1, 0, 0};
  // Keys apart for each mode, since the choices live as long as the process.
  const std::array<uint32_t, 1> constants = {GetParam() ? 11U : 12U};
  const std::array<std::string_view, 2> names = {"upload_w2_missing", "upload"};
  VulkanLimits narrow = vulkanLimits();
  narrow.invocations = 16;
  narrow.maxSize = {4, 4, 2};

  VulkanSize local;
  VulkanSize global = extent;
  uint32_t index = 7;
  const size_t recorded = vulkanTuningRecords("upload").size();
  const uint32_t freeSlot = vulkanContext(1)->nextQuerySlot;
  testing::internal::CaptureStdout();
  const double first = VulkanTuneDispatch(constants, tensors, kUploadBindings, words, names, &local,
                                          &global, &index, QenN_DataType::kFloat32, narrow);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("need_tune 1, group_count_xyz 9, 5, 2\n")) << printed;
  EXPECT_NE(printed.find("upload                          : global work size :    9,    5,    2"),
            printed.npos)
      << printed;
  EXPECT_GT(first, 0.0);
  EXPECT_LT(first, 1e8);
  EXPECT_EQ(index, 1U);
  EXPECT_EQ(global, extent);
  EXPECT_EQ(vulkanContext(1)->nextQuerySlot, freeSlot);  // the candidates took no pair for good
  EXPECT_LE(local.x * local.y * local.z, 16U);
  EXPECT_LE(local.z, 2U);
  const std::vector<uint32_t> record = {constants[0], extent.x, extent.y, extent.z,
                                        local.x,      local.y,  local.z,  extent.x,
                                        extent.y,     extent.z, 1};
  const std::vector<uint32_t> records = vulkanTuningRecords("upload");
  ASSERT_EQ(records.size(), recorded + record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), records.end() - 11));

  {
    InFolder folder(true);
    VulkanDumpTensor(target, 9, 5, 1, 5, 1, 0, QenN_DataType::kFloat32, "tuned");
    expectValuesNear(folder.values("_tuned.txt"), host, 1e-6);
  }

  // The same key again: only the choice is timed, and the outputs are the record's.
  VulkanSize again;
  VulkanSize sameGlobal = extent;
  uint32_t sameIndex = 0;
  testing::internal::CaptureStdout();
  const double total = vulkanTuningTotal();
  const double second =
      VulkanTuneDispatch(constants, tensors, kUploadBindings, words, names, &again, &sameGlobal,
                         &sameIndex, QenN_DataType::kFloat32, narrow);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("need_tune 0, group_count_xyz 9, 5, 2\n")) << printed;
  EXPECT_EQ(again, local);
  EXPECT_EQ(sameGlobal, extent);
  EXPECT_EQ(sameIndex, 1U);
  EXPECT_NEAR(vulkanTuningTotal(), total + second, 1e-6);

  // A list that names the chosen variant elsewhere finds the choice at its own place.
  const std::array<std::string_view, 1> chosenOnly = {"upload"};
  VulkanSize alone;
  VulkanSize aloneGlobal = extent;
  uint32_t aloneIndex = 7;
  testing::internal::CaptureStdout();
  const double third =
      VulkanTuneDispatch(constants, tensors, kUploadBindings, words, chosenOnly, &alone,
                         &aloneGlobal, &aloneIndex, QenN_DataType::kFloat32, narrow);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("need_tune 0")) << printed;
  EXPECT_EQ(aloneIndex, 0U);
  EXPECT_EQ(alone, local);
  EXPECT_LT(third, 1e8);

  // A remembered choice that can no longer be made reports no time.
  const std::string chosenShader =
      vulkanShaderName("upload", QenN_DataType::kFloat32, VulkanIsImageMode() != 0);
  vulkanTestHooks().hiddenShader = chosenShader;
  testing::internal::CaptureStdout();
  EXPECT_EQ(VulkanTuneDispatch(constants, tensors, kUploadBindings, words, chosenOnly, &alone,
                               &aloneGlobal, &aloneIndex, QenN_DataType::kFloat32, narrow),
            1e8);
  testing::internal::GetCapturedStdout();
  vulkanTestHooks().hiddenShader = {};

  // Another base size is tuned anew, and both choices stay.
  VulkanSize other = {extent.x, extent.y, 1};
  testing::internal::CaptureStdout();
  VulkanTuneDispatch(constants, tensors, kUploadBindings, words, names, &again, &other, &sameIndex,
                     QenN_DataType::kFloat32, narrow);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("need_tune 1")) << printed;
  EXPECT_EQ(vulkanTuningRecords("upload").size(), recorded + 2 * record.size());

  // A list of which no variant can be made times nothing: the outputs stay and nothing is kept.
  const std::array<std::string_view, 1> missing = {"upload_w2_missing"};
  VulkanSize kept = {2, 2, 1};
  VulkanSize keptGlobal = extent;
  uint32_t keptIndex = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(VulkanTuneDispatch(constants, tensors, kUploadBindings, words, missing, &kept,
                               &keptGlobal, &keptIndex, QenN_DataType::kFloat32, narrow),
            1e8);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kept, (VulkanSize{2, 2, 1}));
  EXPECT_EQ(keptGlobal, extent);
  EXPECT_EQ(keptIndex, 5U);
  EXPECT_TRUE(vulkanTuningRecords("upload_w2_missing").empty());
  VulkanDestroyTensor(source);
  VulkanDestroyTensor(target);
}

}  // namespace
}  // namespace zephyl::nn::test
