// The bordered copies that spare convolution kernels every test for the image's edge.
//
// `bordered` comes from borderedPlanes(). A negative pad gives kBadArgument.
#pragma once

#include <cstdint>

#include "nn/core/result.h"
#include "nn/cpukernels/planes.h"

namespace zephyl::nn {

// Zeros, also in the gap behind each plane.
Result mf_QenN_Neon_MakeBorder_Run_FL(const Planes<const float>& source, const Pads& pads,
                                      const Planes<float>& bordered);

Result mf_QenN_Neon_MakeBorder_Run_U8(const Planes<const uint8_t>& source, const Pads& pads,
                                      uint8_t fill, const Planes<uint8_t>& bordered);

// The general float convolution's own copy.
Result mf_QenN_MakeBorder3D_C_FL(const Planes<const float>& source, const Pads& pads,
                                 float padValue, const Planes<float>& bordered);

}  // namespace zephyl::nn
