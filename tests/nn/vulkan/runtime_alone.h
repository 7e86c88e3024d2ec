// What the Vulkan tests that run the runtime without a net share: a fixture that holds the
// runtime in either memory mode, the bindings of the upload shader, and a folder to dump into.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/pipeline.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/support/backends.h"
#include "nn/support/reference.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {

// The runtime on its own, held by one net that is only an address, in buffer mode or image mode.
class VulkanRuntimeAlone : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    enableVulkanValidation();
    vulkanTestHooks().forceBufferMode = GetParam();
    ASSERT_EQ(VulkanInit(&net_), 0U);
    ASSERT_EQ(VulkanGetContextIndex(&net_), 1U);
    vulkanValidationLog();
  }
  void TearDown() override {
    EXPECT_EQ(vulkanValidationLog(), "");
    VulkanUninit();
    vulkanTestHooks().forceBufferMode = false;
  }

  static std::string shader(std::string_view base) {
    return vulkanShaderName(base, QenN_DataType::kFloat32, VulkanIsImageMode() != 0);
  }

  QenN_Net net_{};
};

// Buffer mode (true) and image mode (false); none where there is no Vulkan driver.
inline std::vector<bool> vulkanModes() {
  return onVulkan().empty() ? std::vector<bool>{} : std::vector<bool>{true, false};
}

// Runs a suite of the fixture in each mode.
#define INSTANTIATE_ON_VULKAN_MODES(Suite)                                          \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::ValuesIn(vulkanModes()),               \
                           [](const testing::TestParamInfo<bool>& info) {           \
                             return std::string(info.param ? "Buffers" : "Images"); \
                           })

// The upload shader's bindings: a host buffer of floats into an activation.
inline constexpr VulkanBinding kUploadBindings[] = {VulkanBinding::kBufferIn,
                                                    VulkanBinding::kActivationOut};

// Temporarily works in a new folder, with or without the dump folder in it.
class InFolder {
 public:
  explicit InFolder(bool withDumps) : before_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vkdumpXXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    if (withDumps) std::filesystem::create_directory(folder_ / "vulkan_dump");
    std::filesystem::current_path(folder_);
  }
  ~InFolder() {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(folder_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

  // The values of the one dump file whose name ends in `suffix`, or none.
  std::vector<double> values(std::string_view suffix) const {
    std::vector<double> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "vulkan_dump")) {
      if (!entry.path().filename().string().ends_with(suffix)) continue;
      std::ifstream file(entry.path());
      for (double value = 0; file >> value;) result.push_back(value);
    }
    return result;
  }
  // The lines of that file, whatever they hold (NaN among it).
  size_t lines(std::string_view suffix) const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "vulkan_dump")) {
      if (!entry.path().filename().string().ends_with(suffix)) continue;
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) ++count;
    }
    return count;
  }

 private:
  std::filesystem::path before_;
  std::filesystem::path folder_;
};

inline void expectValuesNear(const std::vector<double>& actual, const Array& expected,
                             double tolerance) {
  ASSERT_EQ(actual.size(), expected.values.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_NEAR(actual[i], expected.values[i], tolerance) << "value " << i;
  }
}

}  // namespace zephyl::nn::test
