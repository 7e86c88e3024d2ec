// Params of Vulkan operators that hold one value for each channel: four channels to a texel, in
// the net's precision, as the shaders read them with PARAM.
#pragma once

#include <span>
#include <vector>

#include "netwriter/node.h"
#include "netwriter/vulkan_packing.h"

namespace zephyl::nn::writer {

// None stands for `fallback` in every channel.
inline QenN_Tensor& addVulkanChannels(Node& node, std::span<const float> values,
                                      float fallback = 0.0F) {
  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const std::vector<float> filled(static_cast<size_t>(channels), fallback);
  const std::span<const float> chosen = values.empty() ? std::span<const float>(filled) : values;
  require(static_cast<int>(chosen.size()) == channels, "a param needs a value for each channel");
  return node.addPackedParam(texelBytes(VulkanPackChannels4(chosen, channels), type), type,
                             {.n = channels}, Layout::kWeights);
}

}  // namespace zephyl::nn::writer
