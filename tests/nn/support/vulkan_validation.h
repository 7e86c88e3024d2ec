// The Vulkan validation layer, with its synchronisation checks, for the tests that run on Vulkan.
// It writes what it finds to a file of this process, which stays empty while all is well.
#pragma once

#include <string>

namespace zephyl::nn::test {

// Takes effect for the instance that the runtime creates next.
void enableVulkanValidation();

// What the layer has reported since the last call.
std::string vulkanValidationLog();

}  // namespace zephyl::nn::test
