// The face mask's fixed-point colour conversions between 8-bit B, G, R pixels and its YUV
// layouts: Q15 luma weights and chroma scales, with three ways of sharing chroma between pixels
// (the mean of rounded values; a pair's or a block's differences rounded once). Chroma is never
// interpolated on the way back.
#pragma once

#include <cstdint>

namespace zephyl {

// (R, G, B) -> Y, U, V of one pixel; (Y, U, V) -> (R, G, B). Values packed c0 << 16 | c1 << 8 | c2.
uint32_t RGB2YUVPixel(uint32_t rgb);
void qenvslr_RGB2YUVPixel(uint32_t rgb, uint8_t* out);  // stores the packed value, 4 bytes
uint32_t YUV2RGBPixel(uint32_t yuv);
void qenvslr_YUV2RGBPixel(uint32_t yuv, uint32_t* out);
void qenvslr_RGB2GrayPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t* out);

// Packed layouts: w / 2 pixel pairs a row (an odd last pixel is left). The way back walks from
// the last pair, so the destination may overlay the source with rows at least as long.
#define QVSL_PACKED_PAIR(Name)                                                                     \
  void qenvslr_BGRIMG2##Name(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine,   \
                             int64_t w, int64_t h);                                                \
  void qenvslr_##Name##IMG2BGR(const uint8_t* yuv, int64_t yuvLine, uint8_t* bgr, int64_t bgrLine, \
                               int64_t w, int64_t h);
QVSL_PACKED_PAIR(UYVY)
QVSL_PACKED_PAIR(YUYV)
QVSL_PACKED_PAIR(Y1VY0U)
QVSL_PACKED_PAIR(YYUV)
QVSL_PACKED_PAIR(Y8U4V4)  // blocks of 8 pixels; w a multiple of 8
#undef QVSL_PACKED_PAIR

// Planes layouts; `planes` and `lines` hold one entry a plane.
#define QVSL_PLANES(Name)                                                                        \
  void qenvslr_BGRIMG2##Name(const uint8_t* bgr, int64_t bgrLine, uint8_t* const* planes,        \
                             const int64_t* lines, int64_t w, int64_t h);                        \
  void qenvslr_##Name##IMG2BGR(const uint8_t* const* planes, const int64_t* lines, uint8_t* bgr, \
                               int64_t bgrLine, int64_t w, int64_t h);
QVSL_PLANES(YUV420LP)
QVSL_PLANES(YUV420VUVU)
QVSL_PLANES(YUV422LP)
QVSL_PLANES(YUV444Planar)
QVSL_PLANES(YUV422Planar)
QVSL_PLANES(YUV420Planar)
#undef QVSL_PLANES

void qenvslr_BGRIMG2RGB565(const uint8_t* bgr, int64_t bgrLine, uint16_t* dst, int64_t dstLine,
                           int64_t w, int64_t h);
void qenvslr_RGBIMG2RGB565(const uint8_t* rgb, int64_t rgbLine, uint16_t* dst, int64_t dstLine,
                           int64_t w, int64_t h);
void qenvslr_RGB565IMG2BGR(const uint16_t* src, int64_t srcLine, uint8_t* bgr, int64_t bgrLine,
                           int64_t w, int64_t h);
void qenvslr_RGBIMG2GRAY(const uint8_t* rgb, int64_t rgbLine, uint8_t* dst, int64_t dstLine,
                         int64_t w, int64_t h);
void qenvslr_BGRIMG2YUV(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine,
                        int64_t w, int64_t h);
void qenvslr_BGRIMG2RGB(const uint8_t* src, int64_t srcLine, uint8_t* dst, int64_t dstLine,
                        int64_t w, int64_t h);

}  // namespace zephyl
