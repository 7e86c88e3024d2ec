// The transposed convolution, as an operation of a graph. This one doubles width and height:
//
//   graph.add(Deconvolution{.outputs = 16, .kernel = {2, 2}, .stride = {2, 2}, .weights = w}, x);
#pragma once

#include <optional>
#include <vector>

#include "netwriter/ops/convolution.h"

namespace zephyl::nn::writer {

struct Deconvolution {
  int outputs = 1;
  Extent kernel{};
  Extent stride{};
  Extent dilation{};
  int groups = 1;
  PadMode padMode = PadMode::kExplicit;
  Pads pads{};           // cropped from the full result
  Pads outputPadding{};  // added back; 0 to 255
  float padValue = 0.0F;
  Activation activation = Activation::kNone;
  // [output][input of the group][row][column]. On the CPU a float layer may take them from a
  // second input instead, as [input][output of the group][row][column].
  std::vector<float> weights{};
  std::vector<float> bias{};    // may be empty
  std::vector<float> slopes{};  // of prelu, one for each output channel
  // An 8-bit layer (CPU only): one zero point, multiplier and shift; the bias is plain, since the
  // layer subtracts the input zero point itself. No activation applies.
  std::optional<QuantizedFilters> quantized{};

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
