// The convolutions for every shape that has no kernel of its own.
// Weights are [output][input of the group][row][column].
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/result.h"
#include "nn/cpukernels/conv/geometry.h"
#include "nn/cpukernels/planes.h"
#include "nn/cpukernels/quantized.h"

namespace zephyl::nn {

// The sizes of the two blocks of mf_QenN_Conv_C_FL, multiples of 16. Without a positive pad it
// needs no border block.
size_t offsetTableBytes(const ConvGeometry& geometry);
size_t borderBlockBytes(const Planes<const float>& input, const Pads& pads);

// One group of a float convolution; `biases` may be null. A block that is null comes from the heap
// (kNoMemory). A negative pad beside a positive one, or an output whose size does not follow from
// the geometry, gives kBadArgument.
Result mf_QenN_Conv_C_FL(const Planes<const float>& input, const Planes<float>& output,
                         const float* weights, const float* biases, const ConvGeometry& geometry,
                         float padValue, int32_t* offsetTable, float* borderBlock);

// The column matrix has a row for each input channel and tap, a column for each output pixel.
size_t columnMatrixBytes(const Planes<const uint8_t>& input, const ConvGeometry& geometry);

// Gathers the matrix and resolves the pads as it goes. An unknown pad type gives kBadArgument.
Result mf_QenN_Conv_Im2col_U8(const Planes<const uint8_t>& input, const ConvGeometry& geometry,
                              QenN_PadType padType, uint8_t padValue, uint8_t* columns);

// Multiplies it, `depth` rows to a group, with sums of 64 bits. Each group's output channels go in
// `splits` equal slices; a count that does not divide them gives kBadArgument.
Result mf_QenN_Conv_Gemm_U8(const uint8_t* columns, int depth, int groups, int splits,
                            const uint8_t* weights, const ConvQuantization& quantization,
                            const Planes<uint8_t>& output);

}  // namespace zephyl::nn
