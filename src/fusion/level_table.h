// Weights that depend on brightness, as tables over its 256 coarse levels.
#pragma once

#include <algorithm>
#include <array>

#include "imgcore/curves.h"

namespace zephyl {

inline constexpr int kTopLevel = 255;

using LevelTable = std::array<float, kTopLevel + 1>;

inline LevelTable gaussTable(int centre, GaussVariant variant, float sigma) {
  LevelTable table;
  calc_gauss_weight_table(table.data(), centre, variant, sigma);
  return table;
}

// The table index of a sample with that many significant bits.
constexpr int levelOf(int sample, int bits) {
  return std::clamp(sample >> (bits - 8), 0, kTopLevel);
}

}  // namespace zephyl
