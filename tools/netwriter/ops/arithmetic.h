// Arithmetic of two tensors, or across the channels of one.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

// a where it equals b, else 0; both of one size.
struct EqualSelect {
  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// 1 (bytes: 255) where a channel holds its pixel's largest value, else 0. CPU only.
struct ChannelMaxMask {
  void describe(Node& node) const;
  void bindCpu(Node& node) const;
};

// Each of a pixel's channels over its largest and epsilon, kept above the threshold, then over
// the sum of those kept.
struct MaxSelectNorm {
  float epsilon = 0.0F;
  float threshold = 0.0F;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// A function that the device's program defines. Neither back end carries such a program.
struct Math {
  uint32_t function = 2;
  float argument = 0.0F;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
