// Padding: the input placed inside a larger output, with the border made up by the pad type
// (core/padding.h): a constant, the mirror without the edge (reflect), the mirror with it
// (symmetric), or the edge repeated (replicate). `pad` also grows depth; `pad4d` four axes only.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/core/padding.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_PadLayer {
  static constexpr ClassId kClassId = 0x88;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPad;

  QenN_Layer base;
  QenN_PadType type = QenN_PadType::kConstant;
  PadPair n;
  PadPair h;  // top, bottom
  PadPair w;  // left, right
  PadPair c;
  float value = 0.0F;
  PadPair d;  // front, back
  std::array<uint32_t, 6> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_PadLayer) == 104);
QENN_ASSERT_OFFSET(QenN_PadLayer, value, 68);
QENN_ASSERT_OFFSET(QenN_PadLayer, d, 72);

struct QenN_Pad4DLayer {
  static constexpr ClassId kClassId = 0x26A;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPad4D;

  QenN_Layer base;
  QenN_PadType type = QenN_PadType::kConstant;
  float value = 0.0F;
  PadPair n;
  PadPair c;
  PadPair h;  // top, bottom
  PadPair w;  // left, right
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_Pad4DLayer) == 104);
QENN_ASSERT_OFFSET(QenN_Pad4DLayer, w, 64);

// The kernels pad planes, or volumes when the output has depth; batches and channels they take
// as they are, so N or C pads give kUnsupported. There is no symmetric kernel, and no replicate
// one for volumes: init gives kUnavailable. Planes are padded one for one, so an output of
// another depth (the four-sided pad leaves it as it was) gives kBadArgument.
struct QenN_PadOclEnv {
  static constexpr ClassId kClassId = 0x2DC;
  using Layer = QenN_PadLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static std::string kernelName(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_PadOclEnv) == 204);

struct QenN_Pad4DOclEnv {
  static constexpr ClassId kClassId = 0x2DD;
  using Layer = QenN_Pad4DLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static std::string kernelName(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Pad4DOclEnv) == 204);

}  // namespace zephyl::nn
