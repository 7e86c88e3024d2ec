/*
 * Points the Khronos validation layer, through a settings file and environment variables, at a log
 * in a per-process temporary folder, then hands tests the text added to that log since they last
 * asked.
 */
#include "nn/support/vulkan_validation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zephyl::nn::test {
namespace {

std::filesystem::path folder() {
  // The process id keeps test processes that run at once from sharing settings or a log.
  return std::filesystem::path(testing::TempDir()) / ("vulkan_checks_" + std::to_string(getpid()));
}

std::filesystem::path logFile() { return folder() / "validation.log"; }

}  // namespace

void holdVulkanDriversOpen() {
  for (const char* name :
       {"libvulkan_lvp.so", "libvulkan_intel.so", "libvulkan_intel_hasvk.so", "libvulkan_radeon.so",
        "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so"}) {
    // A library that this machine lacks just gives null, so the result is dropped; RTLD_NODELETE
    // keeps a loaded one mapped even after its last dlclose.
    static_cast<void>(dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  }
}

namespace {}  // namespace

void enableVulkanValidation() {
  // The static's initialiser runs once per process, so later calls change nothing.
  static const bool kDone = [] {
    holdVulkanDriversOpen();
    std::filesystem::create_directories(folder());
    std::ofstream settings(folder() / "vk_layer_settings.txt");
    settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             << "khronos_validation.log_filename = " << logFile().string() << "\n"
             << "khronos_validation.report_flags = error,warn\n"
             << "khronos_validation.enables = "
                "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n";
    setenv("VK_LAYER_SETTINGS_PATH", folder().c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    return true;
  }();
  static_cast<void>(kDone);
}

std::string vulkanValidationLog() {
  static size_t seen = 0;  // what earlier calls returned
  std::ifstream log(logFile());
  std::stringstream text;
  text << log.rdbuf();
  const std::string all = text.str();
  // With 120 bytes seen and 200 in the log, this returns the last 80; a log that doesn't exist
  // reads as empty.
  const std::string fresh = all.size() > seen ? all.substr(seen) : std::string();
  seen = all.size();
  return fresh;
}

}  // namespace zephyl::nn::test
