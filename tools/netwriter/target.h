// What a graph is written for, and what comes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nn/core/result.h"
#include "nn/core/tensor.h"

namespace zephyl::nn::writer {

struct Target {
  QenN_DeviceCode device = QenN_DeviceCode::kCpu;
  QenN_DataType dataType = QenN_DataType::kFloat32;  // of every activation that names no other
  bool shareMemory = true;  // tensors that never live at the same time use one block
  uint32_t featureLevel = 2;
  uint32_t build = kEngineVersion.build;
};

// Where one activation departs from what the target and its producer would give it.
struct Format {
  std::optional<QenN_DataType> dataType{};
  std::optional<Layout> layout{};
  std::optional<Alignment> alignment{};
  float scale = 1.0F;
  int32_t zeroPoint = 0;
};

// The two blocks that Kivo_Net_Create takes.
struct Model {
  std::vector<std::byte> image;
  std::vector<std::byte> params;
};

// A graph that cannot be written. `result` is the engine's own verdict where it gave one.
struct Error : std::runtime_error {
  explicit Error(const std::string& message, Result code = Result::kBadArgument)
      : std::runtime_error(message), result(code) {}

  Result result;
};

inline void require(bool condition, const char* message) {
  if (!condition) throw Error(message);
}

}  // namespace zephyl::nn::writer
