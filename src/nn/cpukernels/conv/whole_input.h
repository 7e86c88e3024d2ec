// Convolutions whose kernel covers the whole unpadded input: each output channel is one dot
// product, written to the start of its plane. Weights are [output][input][row][column].
#pragma once

#include <cstdint>

#include "nn/core/result.h"
#include "nn/cpukernels/conv/geometry.h"
#include "nn/cpukernels/planes.h"
#include "nn/cpukernels/quantized.h"

namespace zephyl::nn {

// Any number of groups; `biases` may be null. The rest of each output plane receives the bias.
// A kernel that differs from the input in size gives kBadArgument.
Result mf_QenN_Conv_Full_Neon_FL(const Planes<const float>& input, const ConvGeometry& geometry,
                                 int groups, const float* weights, const float* biases,
                                 const Planes<float>& output);

// The depthwise form on packed planes: one float for each channel, and always a bias.
Result mf_QenN_ConvDw_Full_Neon_FL(const float* input, int channels, int height, int width,
                                   float* output, int kernelH, int kernelW, const float* weights,
                                   const float* biases);

// Depthwise only.
void mf_QenN_Conv_Full_U8(const Planes<const uint8_t>& input, const uint8_t* weights,
                          const ConvQuantization& quantization, const Planes<uint8_t>& output);

}  // namespace zephyl::nn
