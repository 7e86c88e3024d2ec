// The convolution, as an operation of a graph.
//
//   graph.add(Convolution{.outputs = 16, .kernel = {3, 3}, .padMode = PadMode::kSame,
//                         .activation = Activation::kRelu, .weights = w, .bias = b}, x);
//
// On the CPU the engine chooses the OpEnv; for the cached one the weights are packed and the net's
// cache buffer is made large enough.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netwriter/node.h"
#include "nn/core/activation.h"
#include "nn/core/padding.h"

namespace zephyl::nn::writer {

struct Extent {
  int h = 1;
  int w = 1;
};

// What an 8-bit layer has in place of float weights and bias. The last three hold one value, or
// one for each output channel.
struct QuantizedFilters {
  std::vector<uint8_t> weights{};
  std::vector<int32_t> bias{};  // with the input zero point folded in; may be empty
  std::vector<int32_t> weightZeroPoints{};
  std::vector<int32_t> multipliers{};
  std::vector<int32_t> shifts{};

  bool perChannel() const { return multipliers.size() > 1; }
};

struct Convolution {
  int outputs = 1;
  Extent kernel{};
  Extent stride{};
  Extent dilation{};
  int groups = 1;
  PadMode padMode = PadMode::kExplicit;
  Pads pads{};
  QenN_PadType padType = QenN_PadType::kConstant;
  float padValue = 0.0F;  // in an 8-bit layer, the byte
  Activation activation = Activation::kNone;
  // [output][input of the group][row][column]; empty if a second input supplies them.
  std::vector<float> weights{};
  std::vector<float> bias{};    // may be empty
  std::vector<float> slopes{};  // of prelu, one for each output channel
  std::optional<QuantizedFilters> quantized{};
  bool winograd = true;         // for cached 3x3 stride-1 layers; otherwise the direct kernel
  bool openClWinograd = false;  // on OpenCL, for 3x3 stride-1 layers: Winograd's F(4x4, 3x3)
  bool vulkanWinograd = false;  // on Vulkan, for 3x3 stride-1 layers of one group: F(2x2, 3x3)

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
