// Auto-tuning of a dispatch: among kernel variants that compute the same result and every local
// size of powers of two within the device's limits, the fastest on the device is chosen by timing
// each once, and remembered for the rest of the process under the specialisation constants and
// the problem's global size, so that a later call with the same key times only the choice.
//
// A variant's name tells how much of the problem one invocation covers: "w2", "h2" and "c2" halve
// the width, height and slices, then "w4", "h4" and "c4" quarter them and "w8" divides the width
// by eight. Each call prints what it found on standard output. Meant for one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nn/core/codes.h"
#include "nn/gpu/vulkan/pipeline.h"

namespace zephyl::nn {

// Times the variants `names` (base names, at least one) over the same tensors and push words.
// `globalInOut` holds the problem's global size and receives the chosen variant's; `localOut` and
// `indexOut` receive the chosen local size and name index. Returns the choice's device time in
// microseconds (1e8 when nothing could be timed, and then the outputs are left as they were).
// Runs on the first command context.
double VulkanTuneDispatch(std::span<const uint32_t> constants,
                          std::span<VulkanTensor* const> tensors,
                          std::span<const VulkanBinding> bindings,
                          std::span<const uint32_t> pushConstants,
                          std::span<const std::string_view> names, VulkanSize* localOut,
                          VulkanSize* globalInOut, uint32_t* indexOut, QenN_DataType type);
// The same over the local sizes that `limits` allow, which may be narrower than the device's.
double VulkanTuneDispatch(std::span<const uint32_t> constants,
                          std::span<VulkanTensor* const> tensors,
                          std::span<const VulkanBinding> bindings,
                          std::span<const uint32_t> pushConstants,
                          std::span<const std::string_view> names, VulkanSize* localOut,
                          VulkanSize* globalInOut, uint32_t* indexOut, QenN_DataType type,
                          const VulkanLimits& limits);

// The global size of a variant for the problem's `base`, by the tags of its name.
VulkanSize vulkanVariantGlobal(std::string_view name, VulkanSize base);

// Every local size that tuning tries, x slowest: powers of two to each axis' maximum whose
// product is within the invocation limit.
std::vector<VulkanSize> vulkanTuneCandidates(const VulkanLimits& limits);

// The remembered choices under a variant's base name: records of the constants, the base global
// size, the chosen local and global sizes and the chosen index, one after another.
std::vector<uint32_t> vulkanTuningRecords(std::string_view name);
// The sum of the times that every tuning call has returned, in microseconds.
double vulkanTuningTotal();

}  // namespace zephyl::nn
