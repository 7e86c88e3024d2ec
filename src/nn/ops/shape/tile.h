// Tile: the input repeated along each axis to fill the output; output element (n, c, d, y, x)
// is input element (n mod N, c mod C, d mod D, y mod H, x mod W).
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_TileLayer {
  static constexpr ClassId kClassId = 0x134;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kTile;

  QenN_Layer base;
  std::array<int32_t, 4> nchw{};  // the output's dims, when no repeat is given
  uint32_t unused = 0;
  std::array<int32_t, 4> repeats{};  // N, C, H, W
  int32_t repeatD = 0;               // 0: the output keeps its D
  int32_t depth = 0;                 // the output's D with the explicit dims; 0 counts as 1
  std::array<uint32_t, 2> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_TileLayer) == 84);
QENN_ASSERT_OFFSET(QenN_TileLayer, repeats, 52);

struct QenN_TileCpuEnv {
  static constexpr ClassId kClassId = 0x34A;
  using Layer = QenN_TileLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported Data Type (%d).\n";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
};
static_assert(sizeof(QenN_TileCpuEnv) == 36);

// Bytes, copied as they are: the output shares the input's scale and zero point.
struct QenN_TileCpuU8Env {
  static constexpr ClassId kClassId = 0x408;
  using Layer = QenN_TileLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported Data Type (%d).\n";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_TileCpuU8Env) == 36);

// `mode` names the kernel: 0 for repeats in H and W, 1 in C, others for any axis. All three
// compute the same.
struct QenN_TileOclEnv {
  static constexpr ClassId kClassId = 0x136;
  using Layer = QenN_TileLayer;

  ClassTag tag;
  OclStep kernel;
  uint32_t mode = 2;
  std::array<uint32_t, 31> reserved{};

  const char* kernelName(const Op<Layer>& /*op*/) const {
    return mode == 0 ? "tile_axis_hw" : (mode == 1 ? "tile_axis_c" : "tile_common");
  }
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_TileOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_TileOclEnv, mode, 76);

}  // namespace zephyl::nn
