// Repeating each element over a factor x factor block (and, for float data, multiplying it by a
// constant); the same over depth, height and width; and max-unpooling by a mask.
//
// Index rules: upsample out(n, c, y, x) = scale * in(n, c, y / f, x / f); unpooling writes data
// (n, c, i) to output (n, c, mask(n, c, i)) of the same plane, later positions winning.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_UpsampleLayer {
  static constexpr ClassId kClassId = 0x37;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUpsample;

  QenN_Layer base;
  float scale = 1.0F;
  int32_t factor = 2;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_UpsampleLayer) == 72);

struct QenN_UpsampleCpuEnv {
  static constexpr ClassId kClassId = 0x100;
  using Layer = QenN_UpsampleLayer;
  static constexpr char kTypeError[] = "Error: Unsupported Data Type in Upsample.";

  ClassTag tag;

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};

// Only the factor 2 has a program; others fail init.
struct QenN_UpsampleOclEnv {
  static constexpr ClassId kClassId = 0x125;
  using Layer = QenN_UpsampleLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static std::string kernelName(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

struct QenN_Upsample3dLayer {
  static constexpr ClassId kClassId = 0x1B8;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUpsample3d;

  QenN_Layer base;
  int32_t depthFactor = 1;
  int32_t widthFactor = 1;
  int32_t heightFactor = 1;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_Upsample3dLayer) == 76);

// Only the factors 2, 2, 2 have a program.
struct QenN_Upsample3dOclEnv {
  static constexpr ClassId kClassId = 0x1BF;
  using Layer = QenN_Upsample3dLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static std::string kernelName(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Upsample3dOclEnv) == 204);

// Inputs: the data, then the mask of source positions (as floats) of the same size.
struct QenN_UnpoolingLayer {
  static constexpr ClassId kClassId = 0x12B;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUnpooling;
  static constexpr Count kInputs = Count::exactly(2);
  static constexpr Count kOutputs = Count::atLeast(1);

  QenN_Layer base;
  int32_t heightFactor = 0;
  int32_t widthFactor = 0;
  int32_t heightReduction = 0;
  int32_t widthReduction = 0;
  int32_t outputHeight = 0;  // computed and kept when not positive
  int32_t outputWidth = 0;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_UnpoolingLayer) == 88);

struct QenN_UnpoolingCpuEnv {
  static constexpr ClassId kClassId = 0x33E;
  using Layer = QenN_UnpoolingLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const;
};

// Sampling the first input at the positions of a grid: the second input, or the first param.
struct QenN_GridSampleLayer {
  static constexpr ClassId kClassId = 0x35B;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kGridSample;
  static constexpr Count kInputs = {1, 2};

  QenN_Layer base;
  uint32_t bilinear = 0;      // 0 bilinear, 1 nearest
  uint32_t padding = 0;       // 0 zeros, 1 border, 2 reflection
  uint32_t alignCorners = 0;  // the grid's -1 and 1 are the centres of the corner pixels
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_GridSampleLayer) == 76);

// The grid is the second input, or the first param. Rank 1 takes (x, y, z) grids and 5-D tensors.
struct QenN_GridSampleOclEnv {
  static constexpr ClassId kClassId = 0x368;
  using Layer = QenN_GridSampleLayer;

  ClassTag tag;
  OclStep kernel;
  uint32_t rank = 0;
  std::array<uint32_t, 31> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_GridSampleOclEnv) == 204);

}  // namespace zephyl::nn
