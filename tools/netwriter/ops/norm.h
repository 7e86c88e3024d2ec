// Normalisation, reductions and arg reductions.
#pragma once

#include <array>
#include <vector>

#include "netwriter/node.h"
#include "nn/core/activation.h"
#include "nn/ops/norm/argmax.h"
#include "nn/ops/norm/reduction.h"

namespace zephyl::nn::writer {

// Without a weight the layer has no params of its own (but prelu's slopes).
struct InstanceNorm {
  float eps = 1e-5F;
  std::vector<float> weight{};
  std::vector<float> bias{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  bool oneParam = false;  // the weight is written alone and serves as the bias too

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// No CPU OpEnv computes group norm.
struct GroupNorm {
  uint32_t groups = 1;
  float eps = 1e-5F;
  std::vector<float> weight{};
  std::vector<float> bias{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  bool oneParam = false;  // the weight is written alone and serves as the bias too

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// On OpenCL only: every row along W normalised by itself, or group norm over `groups`.
struct LayerNorm {
  bool alongRows = true;
  uint32_t groups = 1;
  float eps = 1e-5F;
  std::vector<float> weight{};  // only for groups
  std::vector<float> bias{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// Inputs x, a, b: act((instance norm of x * weight + bias) * a + b). On OpenCL only.
struct InstanceNormMad {
  float eps = 1e-5F;
  std::vector<float> weight{};
  std::vector<float> bias{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  bool oneParam = false;  // the weight is written alone and serves as the bias too

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// (x - mean[c]) * scale[c]; an 8-bit input gives float output.
struct Normalize {
  std::array<float, 4> mean{};
  std::array<float, 4> scale{1.0F, 1.0F, 1.0F, 1.0F};

  void describe(Node& node) const;
  void bindVulkan(Node& node) const;
};

// The inverse of Normalize, x / scale[c] + mean[c]; Vulkan only.
struct Unnormalize {
  std::array<float, 4> mean{};
  std::array<float, 4> scale{1.0F, 1.0F, 1.0F, 1.0F};

  void describe(Node& node) const;
  void bindVulkan(Node& node) const;
};

struct NormalizeNN {
  float p = 2.0F;
  float eps = 1e-12F;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// `axes` as the layer's flags: N, C, H, W and, for 5-D inputs, the last.
struct Reduction {
  ReductionType type = ReductionType::kMean;
  std::array<uint32_t, 5> axes{0, 1, 0, 0, 0};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;  // over the channels, or over each plane
  void bindVulkan(Node& node) const;
};

struct Argmax {
  ArgAxis mode = ArgAxis::kChannels;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// On OpenCL and Vulkan.
struct Argmin {
  ArgAxis mode = ArgAxis::kChannels;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
