// The fixed-point colour conversions: known pixels, the three ways of sharing chroma, and the
// way back from a packed layout inside its own buffer.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zephyl
