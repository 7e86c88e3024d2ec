// The cached convolution: the CPU's fast path for depthwise 3x3, 3x3 and 1x1 layers.
//
// Each kernel computes one batch item from weights that the model stores packed for it, and
// stages its working set in the net's cache buffer. Kernels check nothing: cached_selection.h says
// which kernel may run and how much cache it needs. They read nothing outside the input, the
// weights and the cache, and no result depends on what the cache or the border buffer held.
// A kernel may rewrite the input fields and the pads of its record.
#pragma once

#include <cstdint>

namespace zephyl::nn {

// Rows are dense; plane strides count floats.
struct QenN_ConvCachedArgs {
  const float* pInpImg;
  int32_t iInpImgChnl;
  int32_t iInpImgHgt;
  int32_t iInpImgWth;
  int32_t iInpImgPlane;
  float* pOutImg;
  int32_t iOutImgChnl;
  int32_t iOutImgHgt;
  int32_t iOutImgWth;
  int32_t iOutImgPlane;
  const float* pWeight;
  const float* pBias;  // one for each output channel, or null
  int32_t iBiasTerm;
  int32_t iPadLeft;
  int32_t iPadTop;
  int32_t iPadRight;
  int32_t iPadBottom;
  float fPadValue;      // carried only: the border is always zero
  float fClampMax;      // upper bound of relu and relu6
  const float* pSlope;  // one for each output channel; null stands for slopes of 0
  int32_t iActType;     // 1 relu, 2 relu6, 3 prelu
  void* pCache;
  float* pBorder;  // room for the padded input; null when no pad is positive
};

// Strides count bytes. Output rows may be written up to the row stride; the bytes past the
// output width carry no meaning.
struct QenN_ConvCachedU8Args {
  const uint8_t* in_data;
  int32_t in_c;
  int32_t in_h;
  int32_t in_w;
  int32_t in_row_stride;
  int32_t in_plane_stride;
  uint8_t* out_data;
  int32_t out_c;
  int32_t out_h;
  int32_t out_w;
  int32_t out_row_stride;
  int32_t out_plane_stride;
  int32_t has_bias;
  const uint8_t* weights;
  const int32_t* bias;
  uint8_t weight_zp;
  uint8_t out_zp;
  uint8_t in_zp;  // carried only: models fold the input zero point into the bias
  int32_t multiplier;
  uint32_t shift;  // 1 to 63
  int32_t pad_left;
  int32_t pad_top;
  int32_t pad_right;
  int32_t pad_bottom;
  uint8_t fill;  // the byte of every padding position
  uint8_t* cache;
  uint8_t* border;  // room for the padded input; null when no pad is positive
};

// Alignments of the padded copy, in elements.
constexpr int kCachedBorderPlaneAlignment = 4;  // float
constexpr int kCachedBorderRowAlignment = 8;    // 8-bit

// Copy the input with its pads (none negative) into the border buffer and rewrite the record to
// describe that copy, without pads. With all pads 0 they do nothing.
void mf_QenN_ConvCached_MakeBorder_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCachedMakeBorder_U8(QenN_ConvCachedU8Args* args);

// Depthwise 3x3 on plain weights, [channel][row][column].
void mf_QenN_ConvCachedDw3x3S1_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCachedDw3x3S2_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCachedDw3x3S1_Neon_U8(QenN_ConvCachedU8Args* args);
void mf_QenN_ConvCachedDw3x3S2_Neon_U8(QenN_ConvCachedU8Args* args);

// 1x1 on weight layout 35.
void mf_QenN_ConvCached1x1S1_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCached1x1S1_Neon_U8(QenN_ConvCachedU8Args* args);

// Direct 3x3: stride 1 on weight layout 36, stride 2 on layout 37.
void mf_QenN_ConvCached3x3S1L36_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCached3x3S2_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCached3x3S1L36_Neon_U8(QenN_ConvCachedU8Args* args);
void mf_QenN_ConvCached3x3S2_Neon_U8(QenN_ConvCachedU8Args* args);

// Winograd F(2x2, 3x3), stride 1, on weight layout 38.
void mf_QenN_ConvCached3x3S1L38_Neon_FL(QenN_ConvCachedArgs* args);
void mf_QenN_ConvCached3x3S1L38_Neon_U8(QenN_ConvCachedU8Args* args);

// The float Winograd kernel's transforms of `count` consecutive tiles, at most 24. Tiles are
// numbered row by row, `tilesW` to a row; `tilesW`, `firstTile` and `count` are multiples of the
// vector width. Both areas hold [position 0..15][channel][24 tiles], the tiles of each vector's
// width in the order in which the kernel's vectors hold them (on AVX2 0, 1, 4, 5, 2, 3, 6, 7).
void mf_QenN_ConvCached3x3S1L38_InputTransform_Neon_FL(const QenN_ConvCachedArgs* args,
                                                       float* transformed, int firstTile,
                                                       int tilesW, int count);
void mf_QenN_ConvCached3x3S1L38_OutputTransform_Neon_FL(const QenN_ConvCachedArgs* args,
                                                        const float* products, int firstTile,
                                                        int tilesW, int count);

}  // namespace zephyl::nn
