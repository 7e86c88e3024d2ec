// Operations that change the element type or the memory form of one tensor, on the CPU. An
// accelerator's form is chosen by the alignment words of the Format given to the tensor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Dequantize {
  void describe(Node& node) const;
};

// The borders are top, bottom, left, right; they only reshape, in the bordered mode.
struct FixPoint {
  uint32_t multiplier = 1;
  uint32_t mode = 0;
  std::array<uint8_t, 4> borders{};

  void describe(Node& node) const;
  static void bindCpu(Node& node);  // no chooser row: the writer names the class
};

struct UnfixPoint {
  int32_t divisor = 1;
  int32_t mode = 0;
  std::array<uint8_t, 4> borders{};

  void describe(Node& node) const;
};

struct DataTypeConvert {
  uint32_t mode = 4;  // float to int32, the only one offered

  void describe(Node& node) const;
};

// A sub-net for an external runtime: its blob goes into the first param, and the output has the
// size that the blob's runtime gives it.
struct ExternalSubnet {
  uint32_t runtimeType = 10;
  std::vector<std::byte> blob;
  Dims outputDims;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
};

struct IdentityCopy {
  void describe(Node& node) const;
};

}  // namespace zephyl::nn::writer
