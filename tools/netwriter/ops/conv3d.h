// The three-dimensional convolution, as an operation of a graph.
//
//   graph.add(Conv3D{.outputs = 16, .kernel = {3, 3, 3}, .pads = {{1, 1}, {1, 1}, {1, 1}},
//                    .weights = w, .packing = Conv3DPacking::kWinograd}, volume);
//
// The input is five-dimensional (a depth above 1). On OpenCL the weights are a plain buffer and
// pads a pass of their own; on the CPU the weights are packed for the way
// that `packing` names; the bias of 8-bit layers is stored with the input zero point folded in,
// where that way expects it. On Vulkan the weights are texels of four outputs, tap by tap, and a
// layer with pads gets the block of its padded copy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netwriter/node.h"
#include "nn/ops/volume/conv3d.h"

namespace zephyl::nn::writer {

// What an 8-bit layer has in place of float weights and bias. One quantisation for the tensor.
struct QuantizedConv3D {
  std::vector<uint8_t> weights{};  // in the order of Conv3D::weights
  std::vector<int32_t> bias{};     // the plain sums' bias; may be empty
  int32_t weightZeroPoint = 0;
  // Those of the input and output tensors, which the graph's formats give; the net reads them
  // there, and the reference here.
  int32_t inputZeroPoint = 0;
  int32_t outputZeroPoint = 0;
  int32_t multiplier = 1;  // output = (sum * multiplier) / 2^shift + the output zero point
  int32_t shift = 1;
};

struct Conv3D {
  int outputs = 1;
  Extent3 kernel{3, 3, 3};
  Extent3 stride{1, 1, 1};
  Extent3 dilation{1, 1, 1};
  int groups = 1;
  PadMode padMode = PadMode::kExplicit;
  Pads3 pads{};
  QenN_PadType padType = QenN_PadType::kConstant;
  float padValue = 0.0F;                      // in an 8-bit layer, the byte
  Activation activation = Activation::kNone;  // float only
  // [output][input of the group][depth][row][column].
  std::vector<float> weights{};
  std::vector<float> bias{};    // may be empty
  std::vector<float> slopes{};  // of prelu, one for each output channel
  std::optional<QuantizedConv3D> quantized{};
  Conv3DPacking packing = Conv3DPacking::kTile;
  // OpenCL: the direct kernel, or the Winograd form, which has no program here.
  bool openClWinograd = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
