// The fixed-shape kernels of the general CPU convolution: 38 float and 33 8-bit.
//
// A kernel convolves one group of one batch item (depthwise: all channels) whose input already
// holds its border. It adds the bias and nothing else, checks nothing, reads nothing beyond its
// last window and its last filter, and returns 0.
#pragma once

#include <cstdint>
#include <span>

namespace zephyl::nn {

// Rows are dense; plane strides count floats. Weights are [output][input][row][column].
struct QenN_ConvKnlArgs_FL {
  const float* pfInpImgData;
  int32_t iInpImgChnl;
  int32_t iInpImgHgt;
  int32_t iInpImgWth;
  int32_t iInpImgPlane;
  float* pfOutImgData;
  int32_t iOutImgChnl;
  int32_t iOutImgHgt;
  int32_t iOutImgWth;
  int32_t iOutImgPlane;  // the gap behind a plane's last row receives the bias
  const float* pfKnlData;
  const float* pfBiasData;  // read only when iBiasFlag is 1
  int32_t iBiasFlag;
};

// Strides count bytes. The arithmetic is that of quantized.h.
struct QenN_ConvKnlArgs_U8 {
  const uint8_t* pu8InpImgData;
  int32_t iInpImgChnl;
  int32_t iInpImgHgt;
  int32_t iInpImgWth;
  int32_t iInpImgStride;
  int32_t iInpImgPlane;
  uint8_t* pu8OutImgData;
  int32_t iOutImgChnl;
  int32_t iOutImgHgt;
  int32_t iOutImgWth;
  int32_t iOutImgStride;  // rows are filled up to it; past the width, with the zero point
  int32_t iOutImgPlane;
  int32_t iBiasFlag;
  const uint8_t* pu8KnlData;
  const int32_t* pi32BiasData;  // read only when iBiasFlag is 1
  uint8_t u8OutZeroPoint;
  const int32_t* pi32OutMultiplier;
  const int32_t* pi32OutShift;
  const int32_t* pi32KnlZeroPoint;
  int32_t* pi32AccBuf;  // kAccumulatorPlanes output planes of sums; null for a depthwise call
  int32_t iPerChannel;  // 1: the three quantization arrays have an entry for each channel
};

constexpr int kAccumulatorPlanes = 2;

// X(family, rows, columns, stride, dilation) for the shapes that both types have...
#define ZEPHYL_FIXED_CONV_SHAPES(X) \
  X(ConvDw, 2, 2, 1, 1)             \
  X(ConvDw, 3, 3, 2, 1)             \
  X(ConvDw, 3, 3, 1, 1)             \
  X(ConvDw, 3, 3, 1, 2)             \
  X(ConvDw, 3, 3, 1, 4)             \
  X(ConvDw, 5, 5, 2, 1)             \
  X(ConvDw, 5, 5, 1, 1)             \
  X(ConvDw, 7, 7, 2, 1)             \
  X(ConvDw, 7, 7, 1, 1)             \
  X(ConvDw, 7, 6, 1, 1)             \
  X(Conv, 1, 1, 2, 1)               \
  X(Conv, 1, 1, 1, 1)               \
  X(Conv, 1, 3, 1, 1)               \
  X(Conv, 1, 5, 1, 1)               \
  X(Conv, 1, 7, 1, 1)               \
  X(Conv, 2, 2, 2, 1)               \
  X(Conv, 2, 2, 1, 1)               \
  X(Conv, 3, 3, 2, 1)               \
  X(Conv, 3, 3, 1, 1)               \
  X(Conv, 3, 3, 1, 2)               \
  X(Conv, 3, 3, 1, 4)               \
  X(Conv, 3, 3, 1, 8)               \
  X(Conv, 3, 3, 1, 16)              \
  X(Conv, 3, 1, 1, 1)               \
  X(Conv, 4, 4, 4, 1)               \
  X(Conv, 5, 5, 2, 1)               \
  X(Conv, 5, 5, 1, 1)               \
  X(Conv, 5, 1, 1, 1)               \
  X(Conv, 7, 7, 3, 1)               \
  X(Conv, 7, 7, 2, 1)               \
  X(Conv, 7, 7, 1, 1)               \
  X(Conv, 7, 1, 1, 1)               \
  X(Conv, 9, 9, 1, 1)

// ...and for those that only float has.
#define ZEPHYL_FLOAT_ONLY_CONV_SHAPES(X) \
  X(Conv, 4, 4, 2, 1)                    \
  X(Conv, 5, 5, 3, 1)                    \
  X(Conv, 5, 1, 1, 2)                    \
  X(Conv, 5, 1, 1, 4)                    \
  X(Conv, 5, 1, 1, 6)

// For example mf_QenN_ConvDwK3x3S2D1_Neon_FL.
#define ZEPHYL_FIXED_CONV_NAME(family, rows, columns, stride, dilation, type) \
  mf_QenN_##family##K##rows##x##columns##S##stride##D##dilation##_Neon_##type

#define ZEPHYL_DECLARE_FL(...) \
  int32_t ZEPHYL_FIXED_CONV_NAME(__VA_ARGS__, FL)(const QenN_ConvKnlArgs_FL* args);
#define ZEPHYL_DECLARE_U8(...) \
  int32_t ZEPHYL_FIXED_CONV_NAME(__VA_ARGS__, U8)(const QenN_ConvKnlArgs_U8* args);
ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_DECLARE_FL)
ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_DECLARE_FL)
ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_DECLARE_U8)
#undef ZEPHYL_DECLARE_FL
#undef ZEPHYL_DECLARE_U8

// Spelled as in the kernels' names. A layer is depthwise when groups, input channels and output
// channels are equal in number, even if that number is 1.
enum class ConvFamily { kConv, kConvDw };

struct FixedShape {
  ConvFamily family;
  int rows;
  int columns;
  int stride;
  int dilation;

  // Dilated kernels of one column are dilated down only, and serve tensors one column wide.
  constexpr bool singleColumnOnly() const { return columns == 1 && dilation > 1; }
};

template <class Args>
struct FixedKernel {
  FixedShape shape;
  int32_t (*run)(const Args* args);
};

std::span<const FixedKernel<QenN_ConvKnlArgs_FL>> fixedFloatKernels();
std::span<const FixedKernel<QenN_ConvKnlArgs_U8>> fixedByteKernels();

}  // namespace zephyl::nn
