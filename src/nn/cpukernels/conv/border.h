// The bordered copies that spare convolution kernels every test for the image's edge.
//
// `bordered` comes from borderedPlanes(). A negative pad gives kBadArgument.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/result.h"
#include "nn/cpukernels/planes.h"

namespace zephyl::nn {

// Zeros, also in the gap behind each plane.
Result mf_QenN_Neon_MakeBorder_Run_FL(const Planes<const float>& source, const Pads& pads,
                                      const Planes<float>& bordered);

Result mf_QenN_Neon_MakeBorder_Run_U8(const Planes<const uint8_t>& source, const Pads& pads,
                                      uint8_t fill, const Planes<uint8_t>& bordered);

// A bordered copy of a stack of float planes. Source rows are `width` floats apart, destination
// rows width + padLeft + padRight.
struct QenN_MakeBorderParam_FL {
  const float* source;
  int32_t channels;
  int32_t height;
  int32_t width;
  int32_t sourcePlane;  // floats
  uint32_t borderType;  // 0 the pad value, 1 the nearest source value
  int32_t padTop, padLeft, padBottom, padRight;
  float padValue;
  int32_t destinationPlane;  // floats
  float* destination;
};
static_assert(offsetof(QenN_MakeBorderParam_FL, borderType) == 24);
static_assert(offsetof(QenN_MakeBorderParam_FL, padValue) == 44);
static_assert(offsetof(QenN_MakeBorderParam_FL, destination) == 56);
static_assert(sizeof(QenN_MakeBorderParam_FL) == 64);

// 0, also when no pad is positive or there are no channels (nothing is written then);
// kNullBorderPlanes for a null source or destination; kBadArgument for a border type above 1 or a
// negative pad.
inline constexpr int32_t kNullBorderPlanes = 100;
int32_t mf_QenN_MakeBorder3D_Neon_FL(const QenN_MakeBorderParam_FL* param);

// The general float convolution's own copy.
Result mf_QenN_MakeBorder3D_C_FL(const Planes<const float>& source, const Pads& pads,
                                 float padValue, const Planes<float>& bordered);

}  // namespace zephyl::nn
