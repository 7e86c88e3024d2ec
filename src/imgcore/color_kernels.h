// The 48 colour-format conversions, each a function ColorConv_<source>_To_<destination>.
//
// YUV is full-range BT.601. Chroma is neither averaged nor interpolated: a block takes that of its
// top-left pixel. From YUV, pixels go in pairs, so an odd last column is left alone, as is the odd
// last row where rows go in pairs too. The kernels return kNullArgument, or kOutOfRange for a wrong
// format, a side below 2 or sizes that differ (the source of an RGB image may be the larger).
#pragma once

#include "imgcore/ovra_image.h"

namespace zephyl {

// Rows [startRow, endRow) of one conversion; startRow is even.
struct ColorConvBand {
  const OvraImage* src;
  OvraImage* dst;
  int startRow;
  int endRow;
  const int* pAlpha;  // null means opaque
};

// In slot order: the signature, the two layouts and the arithmetic (color_kernels.cpp).
// clang-format off
#define ZEPHYL_COLOR_CONVERSIONS(X)                \
  X(ALPHA, YUV420VUVU, RGBA,       RoundedQ5)      \
  X(PLAIN, YUV420VUVU, RGB,        TruncatedQ5)    \
  X(PLAIN, YUV420VUVU, BGR,        RoundedQ5)      \
  X(PLAIN, YUV420VUVU, YUV420P,    ByRowPair)      \
  X(ALPHA, YUV420VUVU, BGRA,       FloatRgb)       \
  X(PLAIN, YUV420VUVU, UYVY,       ByRowPair)      \
  X(PLAIN, YUV420LP,   YUV420P,    ByRowPair)      \
  X(ALPHA, YUV420LP,   RGBA,       TruncatedQ5)    \
  X(ALPHA, YUV420LP,   BGRA,       TruncatedQ5)    \
  X(PLAIN, YUV420LP,   BGR,        RoundedQ5)      \
  X(ALPHA, YUV420P,    RGBA,       TruncatedQ5)    \
  X(PLAIN, YUV420P,    RGB,        TruncatedQ5)    \
  X(PLAIN, YUV420P,    YUV420VUVU, ByRowPair)      \
  X(PLAIN, YUV420P,    YUYV,       ByRowPair)      \
  X(ALPHA, YUV420P,    BGRA,       TruncatedQ5)    \
  X(PLAIN, YUV420P,    BGR,        TruncatedQ5)    \
  X(PLAIN, RGBA,       YUV420VUVU, FloatYuv)       \
  X(PLAIN, RGBA,       YUV420LP,   IntegerYuv)     \
  X(PLAIN, RGBA,       YUV420P,    IntegerYuv)     \
  X(PLAIN, BGRA,       YUV420VUVU, FloatYuv)       \
  X(PLAIN, BGRA,       YUV420LP,   IntegerYuv)     \
  X(PLAIN, BGRA,       YUV420P,    IntegerYuv)     \
  X(PLAIN, RGB,        YUV420P,    IntegerYuv)     \
  X(PLAIN, BGR,        YUV420P,    IntegerYuv)     \
  X(PLAIN, BGR,        YUV420VUVU, IntegerYuv)     \
  X(PLAIN, BGR,        YUV420LP,   IntegerYuv)     \
  X(PLAIN, YUV422P,    YUV420P,    ByRow)          \
  X(PLAIN, YUV422P,    YUV420VUVU, ByRow)          \
  X(PLAIN, YUV422P,    YUV420LP,   ByRow)          \
  X(PLAIN, YUV422P,    YUYV,       ByRow)          \
  X(BAND,  YUV422P,    YUV422LP,   ByRow)          \
  X(PLAIN, YUV440P,    YUV420P,    ByRowPair)      \
  X(PLAIN, YUV440P,    YUV420VUVU, ByRowPair)      \
  X(PLAIN, YUV440P,    YUV420LP,   ByRowPair)      \
  X(PLAIN, YUV440P,    YUYV,       ByRowPair)      \
  X(PLAIN, YUV440P,    YUV422LP,   ByRowPair)      \
  X(BAND,  YUV444P,    YUV420P,    ByRowPair)      \
  X(BAND,  YUV444P,    YUV420VUVU, ByRowPair)      \
  X(BAND,  YUV444P,    YUV420LP,   ByRowPair)      \
  X(BAND,  YUV444P,    YUYV,       ByRowPair)      \
  X(BAND,  YUV444P,    YUV422LP,   ByRow)          \
  X(PLAIN, BGRA,       YUV422LP,   HalvedYuv)      \
  X(ALPHA, YUV422LP,   BGRA,       TruncatedQ5)    \
  X(PLAIN, RGBA,       YUV422LP,   CoarseYuv)      \
  X(ALPHA, YUV422LP,   RGBA,       TruncatedQ5)    \
  X(PLAIN, YUYV,       BGR,        RoundedQ5)      \
  X(PLAIN, BGR,        YUYV,       IntegerYuv)     \
  X(PLAIN, UYVY,       YUV420VUVU, ByRowPair)
// clang-format on

#define ZEPHYL_COLOR_PARAMETERS_PLAIN const OvraImage *src, OvraImage *dst
#define ZEPHYL_COLOR_PARAMETERS_ALPHA const OvraImage *src, OvraImage *dst, int alpha
#define ZEPHYL_COLOR_PARAMETERS_BAND const ColorConvBand* band

#define ZEPHYL_DECLARE_KERNEL(signature, from, to, rule) \
  Status ColorConv_##from##_To_##to(ZEPHYL_COLOR_PARAMETERS_##signature);
ZEPHYL_COLOR_CONVERSIONS(ZEPHYL_DECLARE_KERNEL)
#undef ZEPHYL_DECLARE_KERNEL

struct ColorConvSlot {
  uint32_t srcFormat;
  uint32_t dstFormat;
  Status (*bandTask)(const ColorConvBand* band);
};

inline constexpr int kColorConvSlotCount = 48;
extern const ColorConvSlot kColorConvSlots[kColorConvSlotCount];

}  // namespace zephyl
