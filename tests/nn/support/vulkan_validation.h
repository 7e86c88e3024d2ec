// The Vulkan validation layer, with its synchronisation checks, for the tests that run on Vulkan.
// It writes what it finds to a file of this process, which stays empty while all is well.
#pragma once

#include <string>

namespace zephyl::nn::test {

// Takes effect for the instance that the runtime creates next.
void enableVulkanValidation();

// The Vulkan loader opens the drivers and layers for each instance and closes them with it, so
// that what they keep until exit would be reported from unknown code. Held open, their
// allocations keep their library's name, which the leak checker's suppressions know. A program
// that runs Vulkan calls this before its first instance.
void holdVulkanDriversOpen();

// What the layer has reported since the last call.
std::string vulkanValidationLog();

}  // namespace zephyl::nn::test
