#include "face_mask/color_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "face_mask/precondition.h"

namespace zephyl {
namespace {

constexpr int64_t kWeightG = 19235, kWeightR = 9798, kWeightB = 3736;  // Q15, 32769 together
constexpr int64_t kScaleU = 18492, kScaleV = 23372;
constexpr int64_t kVtoR = 45941, kUtoG = -11277, kVtoG = -23401, kUtoB = 58065;
constexpr int64_t kHalf = 16384;

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// One pixel's luma and its chroma differences in Q15, not yet rounded.
struct Forward {
  uint8_t y, u, v;  // rounded and clamped
  int64_t du, dv;
};

Forward forward(const uint8_t* bgr) {
  const int64_t b = bgr[0], g = bgr[1], r = bgr[2];
  const int64_t s = kWeightG * g + kWeightR * r + kWeightB * b;
  const int64_t yq = s >> 8;
  const int64_t du = (((b << 7) - yq) * kScaleU) >> 7, dv = (((r << 7) - yq) * kScaleV) >> 7;
  return {static_cast<uint8_t>((s + kHalf) >> 15), clampByte(((du + kHalf) >> 15) + 128),
          clampByte(((dv + kHalf) >> 15) + 128), du, dv};
}

void inverse(int64_t y, int64_t u, int64_t v, uint8_t* bgr) {
  u -= 128, v -= 128;
  bgr[2] = clampByte(((y << 15) + kVtoR * v + kHalf) >> 15);
  bgr[1] = clampByte(((y << 15) + kUtoG * u + kVtoG * v + kHalf) >> 15);
  bgr[0] = clampByte(((y << 15) + kUtoB * u + kHalf) >> 15);
}

// How pixels that share one chroma sample get it.
enum class Share { kMeanOfRounded, kPairRoundedOnce, kBlockRoundedOnce };

void shared(const Forward* p, int n, Share rule, uint8_t& u, uint8_t& v) {
  int64_t su = 0, sv = 0;
  for (int i = 0; i < n; ++i) {
    su += rule == Share::kMeanOfRounded ? p[i].u : p[i].du;
    sv += rule == Share::kMeanOfRounded ? p[i].v : p[i].dv;
  }
  switch (rule) {
    case Share::kMeanOfRounded:
      u = static_cast<uint8_t>((su + n / 2) / n), v = static_cast<uint8_t>((sv + n / 2) / n);
      return;
    case Share::kPairRoundedOnce:
      u = clampByte(((su + 32768) >> 16) + 128), v = clampByte(((sv + 32768) >> 16) + 128);
      return;
    case Share::kBlockRoundedOnce:
      u = clampByte(((su + 65536) >> 17) + 128), v = clampByte(((sv + 65536) >> 17) + 128);
      return;
  }
}

// Byte offsets of Y0, Y1, U, V in one 4-byte pair of a packed layout.
struct PairBytes {
  int y0, y1, u, v;
};
constexpr PairBytes kUYVY{1, 3, 0, 2}, kYUYV{0, 2, 1, 3}, kY1VY0U{2, 0, 3, 1}, kYYUV{0, 1, 2, 3};

void bgrToPairs(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine, int64_t w,
                int64_t h, PairBytes at) {
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = bgr + y * bgrLine;
    uint8_t* d = dst + y * dstLine;
    for (int64_t k = 0; k < w / 2; ++k) {
      const Forward p[2] = {forward(s + 6 * k), forward(s + 6 * k + 3)};
      uint8_t* o = d + 4 * k;
      shared(p, 2, Share::kMeanOfRounded, o[at.u], o[at.v]);
      o[at.y0] = p[0].y, o[at.y1] = p[1].y;
    }
  }
}

void pairsToBgr(const uint8_t* yuv, int64_t yuvLine, uint8_t* bgr, int64_t bgrLine, int64_t w,
                int64_t h, PairBytes at) {
  QVSL_REQUIRE_AS(reinterpret_cast<uintptr_t>(yuv) % 4 == 0, "(MDWord)YUV % 4 ==0");
  QVSL_REQUIRE_AS(reinterpret_cast<uintptr_t>(bgr) % 4 == 0, "(MDWord)BGR % 4 ==0");
  // Last pair first, so that a destination over the source never overwrites what is still to
  // be read.
  for (int64_t y = h - 1; y >= 0; --y) {
    const uint8_t* s = yuv + y * yuvLine;
    uint8_t* d = bgr + y * bgrLine;
    for (int64_t k = w / 2 - 1; k >= 0; --k) {
      const uint8_t* g = s + 4 * k;
      const uint8_t y0 = g[at.y0], y1 = g[at.y1], u = g[at.u], v = g[at.v];
      inverse(y1, u, v, d + 6 * k + 3);
      inverse(y0, u, v, d + 6 * k);
    }
  }
}

// A planes layout: where the chroma of pixel (x, y) lives, and how it is shared.
struct PlanesLayout {
  int blockW, blockH;
  Share rule;
  bool pairPlane;  // chroma as byte pairs in plane 1
  bool vFirst;     // in the pair
};
constexpr PlanesLayout k420LP{2, 2, Share::kBlockRoundedOnce, true, false};
constexpr PlanesLayout k420VUVU{2, 2, Share::kBlockRoundedOnce, true, true};
constexpr PlanesLayout k422LP{2, 1, Share::kMeanOfRounded, true, false};
constexpr PlanesLayout k444{1, 1, Share::kMeanOfRounded, false, false};
constexpr PlanesLayout k422{2, 1, Share::kMeanOfRounded, false, false};
constexpr PlanesLayout k420{2, 2, Share::kMeanOfRounded, false, false};

struct ChromaPlace {
  uint8_t* u;
  uint8_t* v;
};
ChromaPlace chromaOf(const PlanesLayout& l, uint8_t* const* planes, const int64_t* lines,
                     int64_t bx, int64_t by) {
  if (l.pairPlane) {
    uint8_t* pair = planes[1] + by * lines[1] + 2 * bx;
    return l.vFirst ? ChromaPlace{pair + 1, pair} : ChromaPlace{pair, pair + 1};
  }
  return {planes[1] + by * lines[1] + bx, planes[2] + by * lines[2] + bx};
}

void bgrToPlanes(const uint8_t* bgr, int64_t bgrLine, uint8_t* const* planes, const int64_t* lines,
                 int64_t w, int64_t h, const PlanesLayout& l) {
  for (int64_t by = 0; by < h / l.blockH; ++by) {
    for (int64_t bx = 0; bx < w / l.blockW; ++bx) {
      Forward p[4];
      int n = 0;
      for (int dy = 0; dy < l.blockH; ++dy) {
        for (int dx = 0; dx < l.blockW; ++dx) {
          const int64_t x = bx * l.blockW + dx, y = by * l.blockH + dy;
          p[n] = forward(bgr + y * bgrLine + 3 * x);
          planes[0][y * lines[0] + x] = p[n++].y;
        }
      }
      const ChromaPlace c = chromaOf(l, planes, lines, bx, by);
      if (n == 1) {
        *c.u = p[0].u, *c.v = p[0].v;
      } else {
        shared(p, n, l.rule, *c.u, *c.v);
      }
    }
  }
}

void planesToBgr(const uint8_t* const* planes, const int64_t* lines, uint8_t* bgr, int64_t bgrLine,
                 int64_t w, int64_t h, const PlanesLayout& l) {
  auto* writable = const_cast<uint8_t* const*>(planes);  // only read
  for (int64_t by = 0; by < h / l.blockH; ++by) {
    for (int64_t bx = 0; bx < w / l.blockW; ++bx) {
      const ChromaPlace c = chromaOf(l, writable, lines, bx, by);
      for (int dy = 0; dy < l.blockH; ++dy) {
        for (int dx = 0; dx < l.blockW; ++dx) {
          const int64_t x = bx * l.blockW + dx, y = by * l.blockH + dy;
          inverse(planes[0][y * lines[0] + x], *c.u, *c.v, bgr + y * bgrLine + 3 * x);
        }
      }
    }
  }
}

}  // namespace

uint32_t RGB2YUVPixel(uint32_t rgb) {
  const uint8_t bgr[3] = {static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                          static_cast<uint8_t>((rgb >> 16) & 0xFF)};
  const Forward p = forward(bgr);
  return (uint32_t{p.y} << 16) | (uint32_t{p.u} << 8) | p.v;
}

void qenvslr_RGB2YUVPixel(uint32_t rgb, uint8_t* out) {
  const uint32_t value = RGB2YUVPixel(rgb);
  std::memcpy(out, &value, sizeof value);
}

uint32_t YUV2RGBPixel(uint32_t yuv) {
  uint8_t bgr[3];
  inverse((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, bgr);
  return (uint32_t{bgr[2]} << 16) | (uint32_t{bgr[1]} << 8) | bgr[0];
}

void qenvslr_YUV2RGBPixel(uint32_t yuv, uint32_t* out) { *out = YUV2RGBPixel(yuv); }

void qenvslr_RGB2GrayPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
  *out = static_cast<uint8_t>((kWeightG * g + kWeightR * r + kWeightB * b + kHalf) >> 15);
}

#define QVSL_PACKED_PAIR(Name, layout)                                                             \
  void qenvslr_BGRIMG2##Name(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine,   \
                             int64_t w, int64_t h) {                                               \
    bgrToPairs(bgr, bgrLine, dst, dstLine, w, h, layout);                                          \
  }                                                                                                \
  void qenvslr_##Name##IMG2BGR(const uint8_t* yuv, int64_t yuvLine, uint8_t* bgr, int64_t bgrLine, \
                               int64_t w, int64_t h) {                                             \
    pairsToBgr(yuv, yuvLine, bgr, bgrLine, w, h, layout);                                          \
  }
QVSL_PACKED_PAIR(UYVY, kUYVY)
QVSL_PACKED_PAIR(YUYV, kYUYV)
QVSL_PACKED_PAIR(Y1VY0U, kY1VY0U)
QVSL_PACKED_PAIR(YYUV, kYYUV)
#undef QVSL_PACKED_PAIR

void qenvslr_BGRIMG2Y8U4V4(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine,
                           int64_t w, int64_t h) {
  QVSL_REQUIRE_AS(w % 8 == 0, "dwWidth % 8 == 0");
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t b = 0; b < w / 8; ++b) {
      uint8_t* o = dst + y * dstLine + 16 * b;
      for (int k = 0; k < 4; ++k) {
        const uint8_t* s = bgr + y * bgrLine + 3 * (8 * b + 2 * k);
        const Forward p[2] = {forward(s), forward(s + 3)};
        o[2 * k] = p[0].y, o[2 * k + 1] = p[1].y;
        shared(p, 2, Share::kPairRoundedOnce, o[8 + k], o[12 + k]);
      }
    }
  }
}

void qenvslr_Y8U4V4IMG2BGR(const uint8_t* yuv, int64_t yuvLine, uint8_t* bgr, int64_t bgrLine,
                           int64_t w, int64_t h) {
  QVSL_REQUIRE_AS(w % 8 == 0, "dwWidth % 8 == 0");
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t b = 0; b < w / 8; ++b) {
      const uint8_t* s = yuv + y * yuvLine + 16 * b;
      for (int i = 0; i < 8; ++i)
        inverse(s[i], s[8 + i / 2], s[12 + i / 2], bgr + y * bgrLine + 3 * (8 * b + i));
    }
  }
}

#define QVSL_PLANES(Name, layout, check)                                                         \
  void qenvslr_BGRIMG2##Name(const uint8_t* bgr, int64_t bgrLine, uint8_t* const* planes,        \
                             const int64_t* lines, int64_t w, int64_t h) {                       \
    check;                                                                                       \
    bgrToPlanes(bgr, bgrLine, planes, lines, w, h, layout);                                      \
  }                                                                                              \
  void qenvslr_##Name##IMG2BGR(const uint8_t* const* planes, const int64_t* lines, uint8_t* bgr, \
                               int64_t bgrLine, int64_t w, int64_t h) {                          \
    check;                                                                                       \
    planesToBgr(planes, lines, bgr, bgrLine, w, h, layout);                                      \
  }
QVSL_PLANES(YUV420LP, k420LP, )
QVSL_PLANES(YUV420VUVU, k420VUVU, )
QVSL_PLANES(YUV422LP, k422LP, )
QVSL_PLANES(YUV444Planar, k444, )
QVSL_PLANES(YUV422Planar, k422, QVSL_REQUIRE_AS(w % 2 == 0, "dwWidth %2 == 0"))
QVSL_PLANES(YUV420Planar, k420, )
#undef QVSL_PLANES

namespace {

template <bool kBgr>
void toRgb565(const uint8_t* src, int64_t srcLine, uint16_t* dst, int64_t dstLine, int64_t w,
              int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = src + y * srcLine;
    auto* d = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + y * dstLine);
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t r = s[3 * x + (kBgr ? 2 : 0)], g = s[3 * x + 1], b = s[3 * x + (kBgr ? 0 : 2)];
      d[x] = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    }
  }
}

}  // namespace

void qenvslr_BGRIMG2RGB565(const uint8_t* bgr, int64_t bgrLine, uint16_t* dst, int64_t dstLine,
                           int64_t w, int64_t h) {
  toRgb565<true>(bgr, bgrLine, dst, dstLine, w, h);
}

void qenvslr_RGBIMG2RGB565(const uint8_t* rgb, int64_t rgbLine, uint16_t* dst, int64_t dstLine,
                           int64_t w, int64_t h) {
  toRgb565<false>(rgb, rgbLine, dst, dstLine, w, h);
}

void qenvslr_RGB565IMG2BGR(const uint16_t* src, int64_t srcLine, uint8_t* bgr, int64_t bgrLine,
                           int64_t w, int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    const auto* s =
        reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(src) + y * srcLine);
    uint8_t* d = bgr + y * bgrLine;
    for (int64_t x = 0; x < w; ++x) {
      d[3 * x] = static_cast<uint8_t>((s[x] & 31) << 3);
      d[3 * x + 1] = static_cast<uint8_t>(((s[x] >> 5) & 63) << 2);
      d[3 * x + 2] = static_cast<uint8_t>((s[x] >> 11) << 3);
    }
  }
}

void qenvslr_RGBIMG2GRAY(const uint8_t* rgb, int64_t rgbLine, uint8_t* dst, int64_t dstLine,
                         int64_t w, int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t* p = rgb + y * rgbLine + 3 * x;
      qenvslr_RGB2GrayPixel(p[0], p[1], p[2], dst + y * dstLine + x);
    }
  }
}

void qenvslr_BGRIMG2YUV(const uint8_t* bgr, int64_t bgrLine, uint8_t* dst, int64_t dstLine,
                        int64_t w, int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const Forward p = forward(bgr + y * bgrLine + 3 * x);
      uint8_t* o = dst + y * dstLine + 3 * x;
      o[0] = p.y, o[1] = p.u, o[2] = p.v;
    }
  }
}

void qenvslr_BGRIMG2RGB(const uint8_t* src, int64_t srcLine, uint8_t* dst, int64_t dstLine,
                        int64_t w, int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t* s = src + y * srcLine + 3 * x;
      uint8_t* d = dst + y * dstLine + 3 * x;
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
}

}  // namespace zephyl
