// The fixed-point colour conversions: known pixels, the three ways of sharing chroma, and the
// way back from a packed layout inside its own buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "face_mask/color_convert.h"

namespace zephyl {
namespace {

TEST(ColorConvert, KnownPixelsBothWays) {
  struct Case {
    uint32_t rgb, yuv;
  };
  for (const Case c : {Case{0xFFFFFF, 0xFF8080}, Case{0x000000, 0x008080}, Case{0x0000FF, 0x1DFF6B},
                       Case{0xFF0000, 0x4C55FF}}) {
    EXPECT_EQ(RGB2YUVPixel(c.rgb), c.yuv) << std::hex << c.rgb;
  }
  EXPECT_EQ(YUV2RGBPixel(0x808080), 0x808080u);
  EXPECT_EQ(YUV2RGBPixel(0xFFFFFF), 0xFF79FFu);  // R and B clamped, G 121
}

// B, G, R bytes of R, G, B triples.
std::vector<uint8_t> bgrOf(std::initializer_list<std::array<uint8_t, 3>> rgb) {
  std::vector<uint8_t> out;
  for (const auto& p : rgb) out.insert(out.end(), {p[2], p[1], p[0]});
  return out;
}

TEST(ColorConvert, SharedChromaRules) {
  // Rows of two pixels: (199, 221, 1), (228, 136, 117) over (52, 162, 15), (11, 13, 4).
  const std::vector<uint8_t> block =
      bgrOf({{199, 221, 1}, {228, 136, 117}, {52, 162, 15}, {11, 13, 4}});
  uint8_t y[4], u[1], v[1], pair[2];
  uint8_t* planar[3] = {y, u, v};
  const int64_t planarLines[3] = {2, 1, 1};
  qenvslr_BGRIMG2YUV420Planar(block.data(), 6, planar, planarLines, 2, 2);
  EXPECT_EQ(u[0], 81);  // the mean of the rounded values
  uint8_t* lp[2] = {y, pair};
  const int64_t lpLines[2] = {2, 2};
  qenvslr_BGRIMG2YUV420LP(block.data(), 6, lp, lpLines, 2, 2);
  EXPECT_EQ(pair[0], 80);  // the block rounded once

  std::vector<uint8_t> row = bgrOf({{195, 110, 216}, {14, 113, 224}});
  row.resize(24, 0);  // eight pixels
  uint8_t y8[16], yuyv[4];
  qenvslr_BGRIMG2Y8U4V4(row.data(), 24, y8, 16, 8, 1);
  EXPECT_EQ(y8[8], 183);  // the pair rounded once
  qenvslr_BGRIMG2YUYV(row.data(), 24, yuyv, 4, 2, 1);
  EXPECT_EQ(yuyv[1], 184);
}

TEST(ColorConvert, PackedWayBackInItsOwnBuffer) {
  constexpr int w = 6, h = 3, yuvLine = 12, bgrLine = 20;
  std::vector<uint8_t> source(bgrLine * h);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(37 * i + 11);
  alignas(4) uint8_t packed[yuvLine * h];
  qenvslr_BGRIMG2UYVY(source.data(), bgrLine, packed, yuvLine, w, h);
  alignas(4) uint8_t apart[bgrLine * h] = {};
  qenvslr_UYVYIMG2BGR(packed, yuvLine, apart, bgrLine, w, h);
  // The same buffer, rows spread from 12 to 20 bytes: the rows move down as they are written.
  alignas(4) uint8_t shared[bgrLine * h] = {};
  for (int r = 0; r < h; ++r) std::copy_n(packed + r * yuvLine, yuvLine, shared + r * yuvLine);
  qenvslr_UYVYIMG2BGR(shared, yuvLine, shared, bgrLine, w, h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < 3 * w; ++x) ASSERT_EQ(shared[r * bgrLine + x], apart[r * bgrLine + x]);
  }
  uint16_t white = 0xFFFF;
  uint8_t bgr[3];
  qenvslr_RGB565IMG2BGR(&white, 2, bgr, 3, 1, 1);
  EXPECT_EQ(bgr[0], 248);
  EXPECT_EQ(bgr[1], 252);
}

// Every converter, both ways, against the conversion formulas applied to where its layout keeps
// each pixel's luma and each shared chroma sample. Odd sizes leave the last row or column that a
// layout cannot pair unconverted.
struct Sample {
  int y, u, v;
  int64_t du, dv;
};

int clamp255(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

Sample forwardFormula(int r, int g, int b) {
  const int64_t s = 19235 * g + 9798 * r + 3736 * b, yq = s >> 8;
  const int64_t du = ((int64_t{b} * 128 - yq) * 18492) >> 7;
  const int64_t dv = ((int64_t{r} * 128 - yq) * 23372) >> 7;
  return {static_cast<int>((s + 16384) >> 15), clamp255(((du + 16384) >> 15) + 128),
          clamp255(((dv + 16384) >> 15) + 128), du, dv};
}

std::array<int, 3> inverseFormula(int y, int u, int v) {  // B, G, R
  const int64_t l = int64_t{y} << 15;
  u -= 128, v -= 128;
  return {clamp255((l + 58065 * u + 16384) >> 15),
          clamp255((l - 11277 * u - 23401 * v + 16384) >> 15),
          clamp255((l + 45941 * v + 16384) >> 15)};
}

enum class Rule { kOwn, kMeanOfRounded, kPairOnce, kBlockOnce };

struct Places {
  uint8_t *y, *u, *v;
};

struct Layout {
  const char* name;
  int w, h, blockW, blockH;
  Rule rule;
  bool planes;
  // Where pixel (x, y) keeps its luma and its chroma, given the buffers and their lines.
  Places (*place)(uint8_t* const* buffers, const int64_t* lines, int x, int y);
  void (*forward)(const uint8_t*, int64_t, uint8_t* const*, const int64_t*, int64_t, int64_t);
  void (*backward)(uint8_t* const*, const int64_t*, uint8_t*, int64_t, int64_t, int64_t);
};

template <int kY0, int kY1, int kU, int kV>
Places pairPlace(uint8_t* const* b, const int64_t* l, int x, int y) {
  uint8_t* g = b[0] + y * l[0] + 4 * (x / 2);
  return {g + (x % 2 ? kY1 : kY0), g + kU, g + kV};
}
Places y8u4v4Place(uint8_t* const* b, const int64_t* l, int x, int y) {
  uint8_t* g = b[0] + y * l[0] + 16 * (x / 8);
  return {g + x % 8, g + 8 + (x % 8) / 2, g + 12 + (x % 8) / 2};
}
template <int kSubX, int kSubY>
Places planarPlace(uint8_t* const* b, const int64_t* l, int x, int y) {
  const int64_t c = (y / kSubY) * l[1] + x / kSubX;
  return {b[0] + y * l[0] + x, b[1] + c, b[2] + (y / kSubY) * l[2] + x / kSubX};
}
template <int kSubY, bool kVFirst>
Places pairPlanePlace(uint8_t* const* b, const int64_t* l, int x, int y) {
  uint8_t* pair = b[1] + (y / kSubY) * l[1] + 2 * (x / 2);
  return {b[0] + y * l[0] + x, pair + (kVFirst ? 1 : 0), pair + (kVFirst ? 0 : 1)};
}

#define QVSL_PACKED(Name, w, blockW, rule, place)                                               \
  Layout {                                                                                      \
#Name, w, 5, blockW, 1, rule, false, place,                                                   \
        [](const uint8_t* s, int64_t sl, uint8_t* const* d, const int64_t* dl, int64_t ww,        \
           int64_t hh) { qenvslr_BGRIMG2##Name(s, sl, d[0], dl[0], ww, hh); },                    \
        [](uint8_t* const* s, const int64_t* sl, uint8_t* d, int64_t dl, int64_t ww, int64_t hh) { \
          qenvslr_##Name##IMG2BGR(s[0], sl[0], d, dl, ww, hh);                                    \
        } \
  }
#define QVSL_PLANAR(Name, w, blockW, blockH, rule, place)                                       \
  Layout {                                                                                      \
#Name, w, 5, blockW, blockH, rule, true, place,                                               \
        [](const uint8_t* s, int64_t sl, uint8_t* const* d, const int64_t* dl, int64_t ww,        \
           int64_t hh) { qenvslr_BGRIMG2##Name(s, sl, d, dl, ww, hh); },                          \
        [](uint8_t* const* s, const int64_t* sl, uint8_t* d, int64_t dl, int64_t ww, int64_t hh) { \
          qenvslr_##Name##IMG2BGR(s, sl, d, dl, ww, hh);                                          \
        } \
  }

TEST(ColorConvert, EveryLayoutBothWays) {
  const Layout layouts[] = {
      QVSL_PACKED(UYVY, 17, 2, Rule::kMeanOfRounded, (pairPlace<1, 3, 0, 2>)),
      QVSL_PACKED(YUYV, 17, 2, Rule::kMeanOfRounded, (pairPlace<0, 2, 1, 3>)),
      QVSL_PACKED(Y1VY0U, 17, 2, Rule::kMeanOfRounded, (pairPlace<2, 0, 3, 1>)),
      QVSL_PACKED(YYUV, 17, 2, Rule::kMeanOfRounded, (pairPlace<0, 1, 2, 3>)),
      QVSL_PACKED(Y8U4V4, 16, 2, Rule::kPairOnce, y8u4v4Place),
      QVSL_PLANAR(YUV420LP, 17, 2, 2, Rule::kBlockOnce, (pairPlanePlace<2, false>)),
      QVSL_PLANAR(YUV420VUVU, 17, 2, 2, Rule::kBlockOnce, (pairPlanePlace<2, true>)),
      QVSL_PLANAR(YUV422LP, 17, 2, 1, Rule::kMeanOfRounded, (pairPlanePlace<1, false>)),
      QVSL_PLANAR(YUV444Planar, 17, 1, 1, Rule::kOwn, (planarPlace<1, 1>)),
      QVSL_PLANAR(YUV422Planar, 16, 2, 1, Rule::kMeanOfRounded, (planarPlace<2, 1>)),
      QVSL_PLANAR(YUV420Planar, 17, 2, 2, Rule::kMeanOfRounded, (planarPlace<2, 2>)),
  };
  constexpr uint8_t kUntouched = 0xA5;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const int w = l.w, h = l.h, bgrLine = 3 * w + 4;
    std::vector<uint8_t> bgr(bgrLine * h);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>((i * 97 + i / 7) % 256);
    // Three buffers with room for any layout, rows 4 bytes longer than the longest need; the V
    // plane's rows 4 more, so that each plane must step by its own row length.
    std::vector<uint8_t> store[3];
    int64_t lines[3] = {3 * w + 4, 2 * w + 4, 2 * w + 8};
    uint8_t* buffers[3];
    for (int p = 0; p < 3; ++p) {
      store[p].assign(lines[p] * h, kUntouched);
      buffers[p] = store[p].data();
    }
    l.forward(bgr.data(), bgrLine, buffers, lines, w, h);
    const int doneW = w / l.blockW * l.blockW, doneH = h / l.blockH * l.blockH;
    for (int by = 0; by < h / l.blockH; ++by) {
      for (int bx = 0; bx < w / l.blockW; ++bx) {
        std::vector<Sample> block;
        for (int y = by * l.blockH; y < (by + 1) * l.blockH; ++y) {
          for (int x = bx * l.blockW; x < (bx + 1) * l.blockW; ++x) {
            const uint8_t* s = &bgr[y * bgrLine + 3 * x];
            block.push_back(forwardFormula(s[2], s[1], s[0]));
            ASSERT_EQ(*l.place(buffers, lines, x, y).y, block.back().y) << x << ", " << y;
          }
        }
        const int n = static_cast<int>(block.size());
        int64_t su = 0, sv = 0, sdu = 0, sdv = 0;
        for (const Sample& s : block) su += s.u, sv += s.v, sdu += s.du, sdv += s.dv;
        int u = block[0].u, v = block[0].v;
        if (l.rule == Rule::kMeanOfRounded) {
          u = static_cast<int>((su + n / 2) / n), v = static_cast<int>((sv + n / 2) / n);
        } else if (l.rule == Rule::kPairOnce) {
          u = clamp255(((sdu + 32768) >> 16) + 128), v = clamp255(((sdv + 32768) >> 16) + 128);
        } else if (l.rule == Rule::kBlockOnce) {
          u = clamp255(((sdu + 65536) >> 17) + 128), v = clamp255(((sdv + 65536) >> 17) + 128);
        }
        const Places at = l.place(buffers, lines, bx * l.blockW, by * l.blockH);
        ASSERT_EQ(*at.u, u) << bx << ", " << by;
        ASSERT_EQ(*at.v, v) << bx << ", " << by;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (x >= doneW || y >= doneH) {
          ASSERT_EQ(*l.place(buffers, lines, x, y).y, kUntouched);
        }
      }
    }
    // Back, from the layout's own bytes.
    std::vector<uint8_t> back(bgrLine * h, kUntouched);
    l.backward(buffers, lines, back.data(), bgrLine, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* got = &back[y * bgrLine + 3 * x];
        if (x >= doneW || y >= doneH) {
          ASSERT_EQ(got[0], kUntouched) << x << ", " << y;
          continue;
        }
        const Places at = l.place(buffers, lines, x, y);
        const std::array<int, 3> want = inverseFormula(*at.y, *at.u, *at.v);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], want[c]) << x << ", " << y;
      }
    }
  }
}
#undef QVSL_PACKED
#undef QVSL_PLANAR

TEST(ColorConvert, PackedWordsGrayAndByteOrder) {
  const uint8_t bgr[6] = {255, 0, 8, 10, 204, 30};  // (R 8, G 0, B 255), (R 30, G 204, B 10)
  uint16_t words[2];
  qenvslr_BGRIMG2RGB565(bgr, 6, words, 4, 2, 1);
  EXPECT_EQ(words[0], 0x081F);
  EXPECT_EQ(words[1], 0x1E61);  // 3 << 11 | 51 << 5 | 1: green keeps six bits
  const uint8_t rgb[3] = {8, 0, 255};
  qenvslr_RGBIMG2RGB565(rgb, 3, words, 2, 1, 1);
  EXPECT_EQ(words[0], 0x081F);
  uint8_t gray[2], swapped[6], yuv[6];
  qenvslr_RGBIMG2GRAY(bgr, 6, gray, 2, 2, 1);  // the first byte is taken as red
  EXPECT_EQ(gray[0], (19235 * 0 + 9798 * 255 + 3736 * 8 + 16384) >> 15);
  qenvslr_BGRIMG2RGB(bgr, 6, swapped, 6, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 6),
            (std::vector<uint8_t>{8, 0, 255, 30, 204, 10}));
  qenvslr_BGRIMG2YUV(bgr, 6, yuv, 6, 2, 1);
  EXPECT_EQ(RGB2YUVPixel(0x0800FF), (uint32_t{yuv[0]} << 16) | (yuv[1] << 8) | yuv[2]);
  uint8_t stored[4];
  qenvslr_RGB2YUVPixel(0x0000FF, stored);
  uint32_t value;
  std::memcpy(&value, stored, 4);
  EXPECT_EQ(value, 0x1DFF6Bu);
}

// Colours of every G and B one way and Y, U, V triples of every U and V the other, against the
// formulas: a Q15 constant one off changes some of them.
TEST(ColorConvert, EveryColourAgainstTheFormulas) {
  std::vector<uint8_t> bgr(3 * 256), yuv(3 * 256), gray(256), planar(3 * 256), back(3 * 256);
  uint8_t* planes[3] = {planar.data(), planar.data() + 256, planar.data() + 512};
  const int64_t lines[3] = {256, 256, 256};
  for (int a = 0; a < 256; a += 5) {  // R, and Y: every fifth value keeps it quick
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        bgr[3 * c] = uint8_t(c), bgr[3 * c + 1] = uint8_t(b), bgr[3 * c + 2] = uint8_t(a);
        planes[0][c] = uint8_t(a), planes[1][c] = uint8_t(b), planes[2][c] = uint8_t(c);
      }
      qenvslr_BGRIMG2YUV(bgr.data(), 768, yuv.data(), 768, 256, 1);
      qenvslr_RGBIMG2GRAY(bgr.data(), 768, gray.data(), 256, 256, 1);
      qenvslr_YUV444PlanarIMG2BGR(planes, lines, back.data(), 768, 256, 1);
      for (int c = 0; c < 256; ++c) {
        // B, G, R = c, b, a; the gray conversion takes the first byte as R.
        const Sample f = forwardFormula(a, b, c);
        const std::array<int, 3> want = inverseFormula(a, b, c);
        const bool same = yuv[3 * c] == f.y && yuv[3 * c + 1] == f.u && yuv[3 * c + 2] == f.v &&
                          gray[c] == forwardFormula(c, b, a).y && back[3 * c] == want[0] &&
                          back[3 * c + 1] == want[1] && back[3 * c + 2] == want[2];
        if (!same) {
          ADD_FAILURE() << "first difference at " << a << ", " << b << ", " << c;
          return;
        }
      }
    }
  }
}

// Pixels whose chroma differences add up to a rounding boundary of the shared sample, one each
// side of it, found by search: the pair rule of the eight-pixel blocks and the block rule of the
// semi-planar 4:2:0 layouts round there as their formulas say.
TEST(ColorConvert, SharedChromaAtItsRoundingBoundaries) {
  using Rgb = std::array<int, 3>;
  const std::array<Rgb, 2> pairs[] = {{{{212, 88, 187}, {122, 6, 10}}},
                                      {{{138, 126, 210}, {122, 54, 183}}},
                                      {{{242, 10, 197}, {251, 19, 164}}},
                                      {{{253, 21, 92}, {253, 0, 95}}}};
  for (const auto& pair : pairs) {
    std::vector<uint8_t> row(24, 0), packed(16);
    for (int i = 0; i < 2; ++i)
      row[3 * i] = uint8_t(pair[i][2]), row[3 * i + 1] = uint8_t(pair[i][1]),
              row[3 * i + 2] = uint8_t(pair[i][0]);
    qenvslr_BGRIMG2Y8U4V4(row.data(), 24, packed.data(), 16, 8, 1);
    const Sample a = forwardFormula(pair[0][0], pair[0][1], pair[0][2]),
                 b = forwardFormula(pair[1][0], pair[1][1], pair[1][2]);
    EXPECT_EQ(packed[8], clamp255(((a.du + b.du + 32768) >> 16) + 128)) << pair[0][0];
    EXPECT_EQ(packed[12], clamp255(((a.dv + b.dv + 32768) >> 16) + 128)) << pair[0][0];
  }
  const std::array<Rgb, 4> blocks[] = {
      {{{68, 32, 130}, {60, 253, 230}, {248, 120, 33}, {88, 59, 115}}},
      {{{68, 32, 130}, {60, 253, 230}, {124, 205, 37}, {195, 197, 45}}},
      // Reds whose V differences add up to the boundary itself.
      {{{248, 0, 0}, {240, 0, 0}, {248, 0, 0}, {132, 0, 0}}}};
  for (const auto& block : blocks) {
    std::vector<uint8_t> bgr(12);
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = &bgr[6 * (i / 2) + 3 * (i % 2)];
      p[0] = uint8_t(block[i][2]), p[1] = uint8_t(block[i][1]), p[2] = uint8_t(block[i][0]);
    }
    uint8_t y[4], uv[2];
    uint8_t* planes[2] = {y, uv};
    const int64_t lines[2] = {2, 2};
    qenvslr_BGRIMG2YUV420LP(bgr.data(), 6, planes, lines, 2, 2);
    int64_t su = 0, sv = 0;
    for (const Rgb& c : block) {
      const Sample f = forwardFormula(c[0], c[1], c[2]);
      su += f.du, sv += f.dv;
    }
    EXPECT_EQ(uv[0], clamp255(((su + 65536) >> 17) + 128));
    EXPECT_EQ(uv[1], clamp255(((sv + 65536) >> 17) + 128));
  }
}

// The packed-to-BGR walk reads and writes words: both buffers start on 4-byte boundaries.
TEST(ColorConvertDeathTest, PackedSourcesNeedAlignedBuffers) {
  alignas(4) uint8_t yuv[16] = {}, bgr[32] = {};
  EXPECT_DEATH(qenvslr_UYVYIMG2BGR(yuv + 1, 8, bgr, 12, 4, 1), "YUV % 4");
  EXPECT_DEATH(qenvslr_UYVYIMG2BGR(yuv, 8, bgr + 2, 12, 4, 1), "BGR % 4");
}

// The whole-image converters walk rows of their own pitch: 3 rows of 5 pixels with padded rows,
// each pixel against its conversion alone, and nothing written past a row or below the last.
TEST(ColorConvert, ImageConvertersFollowTheirPitchesAndStopAtTheImage) {
  constexpr int kW = 5, kH = 3, kLine = 3 * kW + 7, kRows = kH + 1;
  std::vector<uint8_t> src(kLine * kRows);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
  std::vector<uint16_t> packed(kLine * kRows / 2);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint16_t(i * 2741 + 5);
  struct Case {
    const char* name;
    int outBytes;  // per pixel
    void (*image)(const std::vector<uint8_t>&, const std::vector<uint16_t>&, uint8_t*);
    void (*pixel)(const uint8_t* in, uint16_t packedPixel, uint8_t* out);
  };
  const Case cases[] = {
      {"565", 3,
       [](const auto&, const auto& p, uint8_t* d) {
         qenvslr_RGB565IMG2BGR(p.data(), kLine, d, kLine, kW, kH);
       },
       [](const uint8_t*, uint16_t v, uint8_t* o) {
         o[0] = uint8_t((v & 31) << 3), o[1] = uint8_t(((v >> 5) & 63) << 2),
         o[2] = uint8_t((v >> 11) << 3);
       }},
      {"gray", 1,
       [](const auto& s, const auto&, uint8_t* d) {
         qenvslr_RGBIMG2GRAY(s.data(), kLine, d, kLine, kW, kH);
       },
       [](const uint8_t* in, uint16_t, uint8_t* o) {
         qenvslr_RGB2GrayPixel(in[0], in[1], in[2], o);
       }},
      {"yuv", 3,
       [](const auto& s, const auto&, uint8_t* d) {
         qenvslr_BGRIMG2YUV(s.data(), kLine, d, kLine, kW, kH);
       },
       // One pixel converted on its own, of which only its three bytes are kept.
       [](const uint8_t* in, uint16_t, uint8_t* o) {
         uint8_t pixel[6] = {in[0], in[1], in[2]}, result[6];
         qenvslr_BGRIMG2YUV(pixel, 6, result, 6, 1, 1);
         std::memcpy(o, result, 3);
       }},
      {"rgb", 3,
       [](const auto& s, const auto&, uint8_t* d) {
         qenvslr_BGRIMG2RGB(s.data(), kLine, d, kLine, kW, kH);
       },
       [](const uint8_t* in, uint16_t, uint8_t* o) { o[0] = in[2], o[1] = in[1], o[2] = in[0]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(kLine * kRows, 0xAB);
    c.image(src, packed, out.data());
    std::vector<uint8_t> want(kLine * kRows, 0xAB);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint16_t v = packed[y * kLine / 2 + x];
        c.pixel(src.data() + y * kLine + 3 * x, v, want.data() + y * kLine + c.outBytes * x);
      }
    }
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace zephyl
