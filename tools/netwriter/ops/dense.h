// The dense operators: inner product, matrix product, Axpy and unfold.
//
//   graph.add(InnerProduct{.outputs = {10, 1, 1}, .weights = w, .bias = b}, x);
//   graph.add(MatMul{}, {a, b});
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "netwriter/node.h"
#include "netwriter/ops/convolution.h"
#include "nn/ops/dense/axpy.h"
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn::writer {

// Each batch item's values as one vector, giving `outputs` (C, H, W); or, for inputs whose width is
// `axisInputWidth`, each row as a vector, giving `axisOutputs` values in its place.
struct InnerProduct {
  std::array<int, 3> outputs{1, 1, 1};
  int axisInputWidth = 0;
  int axisOutputs = 1;
  Activation activation = Activation::kNone;  // float only
  std::vector<float> weights{};               // [output][element of the vector]
  std::vector<float> bias{};                  // may be empty
  std::vector<float> slopes{};                // of prelu, one for each output channel
  // In place of the weights and bias of an 8-bit layer; one multiplier, shift and zero point.
  std::optional<QuantizedFilters> quantized{};

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// With a constant operand, `constant` holds it in N, C, H, W order at `constantDims`.
struct MatMul {
  QenN_MatMulLayer::Order order = QenN_MatMulLayer::Order::kInputs;
  std::vector<float> constant{};
  Dims constantDims{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// a * X (+ Y). The multipliers and the shift serve 8-bit layers, the activation float ones.
struct Axpy {
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  int32_t productMultiplier = 0;
  int32_t addendMultiplier = 0;
  int32_t shift = QenN_AxpyLayer::kDefaultShift;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
};

// Only the layer: no device computes it, so a net that holds one cannot be written.
struct Unfold {
  Extent kernel{};
  Extent stride{};
  Extent dilation{};
  Pads pads{};
  bool spatial = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
