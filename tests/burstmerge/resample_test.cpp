// The small images of the burst library against their rules written out plainly, kernel by kernel,
// on random content. Every destination plane is wider and longer than the kernel's output and
// starts at a marker value, so a row written one sample too far shows as well as a wrong value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "burstmerge/resample.h"
#include "imgcore/ovra_image.h"

namespace zephyl::test {
namespace {

constexpr uint8_t kMarker = 0xA5;

// Three 8-bit planes of a destination with a margin of three columns and one row, and the planes
// that the rule expects, with the same margin.
struct Planes {
  Planes(int w, int h) : width(w), height(h) {
    for (int p = 0; p < 3; ++p) {
      got[p] = cv::Mat1b(h + 1, w + 3, kMarker);
      want[p] = got[p].clone();
    }
  }
  OvraImage image() {
    OvraImage dst{OVRA_PAF_YUV444PLANAR, width, height, {}, {}};
    for (int p = 0; p < 3; ++p) {
      dst.ppu8Plane[p] = got[p].data;
      dst.pi32Pitch[p] = static_cast<int>(got[p].step);
    }
    return dst;
  }
  void expectEqual() const {
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y <= height; ++y)
        for (int x = 0; x < width + 3; ++x)
          ASSERT_EQ(got[p](y, x), want[p](y, x)) << "plane " << p << " at " << x << " " << y;
    }
  }
  int width, height;
  cv::Mat1b got[3], want[3];
};

// The rectangle's size cut to whole steps of 2 x factor.
int cut(int size, int factor) { return size - size % (2 * factor); }

TEST(BurstResample, GammaCurvesKeepTheirRowsAndSelection) {
  struct Row {
    int index, first, second;
  };
  const HelvarGammaCurve& first = HelvarSelectGammaCurve(0);
  const HelvarGammaCurve& second = HelvarSelectGammaCurve(257);
  for (const Row& r : {Row{0, 0, 0},
                       {1, 71, 75},
                       {2, 143, 151},
                       {4, 286, 302},
                       {8, 576, 608},
                       {16, 1185, 1249},
                       {32, 2368, 2496},
                       {64, 4416, 4352},
                       {128, 7616, 6912},
                       {256, 11392, 10240},
                       {511, 14466, 13570},
                       {512, 14464, 13568},
                       {768, 15872, 15104},
                       {992, 16328, 16328},
                       {1023, 16328, 16328}}) {
    EXPECT_EQ(first[r.index], r.first) << r.index;
    EXPECT_EQ(second[r.index], r.second) << r.index;
  }
  for (const HelvarGammaCurve* curve : {&first, &second}) {
    for (int i = 985; i <= 991; ++i) EXPECT_EQ((*curve)[i], 16320) << i;
    for (int i = 1; i < 1024; ++i) {
      if (i != 512) {
        EXPECT_GE((*curve)[i], (*curve)[i - 1]) << i;
      }
    }
  }
  for (const uint32_t mode : {256u, 258u, 1025u, 1057u, 1074u, 1090u, 4098u})
    EXPECT_EQ(&HelvarSelectGammaCurve(mode), &first) << mode;

  // Bits and pattern codes of the sixteen RAW codes; other codes leave the outputs alone.
  const uint32_t patterns[4] = {100, 102, 103, 101};
  for (const auto& [family, bits] :
       {std::pair{0xD09u, 10}, {0xD11u, 12}, {0xD21u, 16}, {0xD41u, 14}}) {
    for (uint32_t i = 0; i < 4; ++i) {
      uint16_t b = 0;
      uint32_t pattern = 0;
      HelvarRawFormatInfo(family + i, &b, &pattern);
      EXPECT_EQ(b, bits) << family + i;
      EXPECT_EQ(pattern, patterns[i]) << family + i;
    }
  }
  uint16_t b = 10;
  uint32_t pattern = 100;
  for (const uint32_t code : {0xD08u, 0xD0Du, 0xD45u, 0x701u, 0x501u}) {
    HelvarRawFormatInfo(code, &b, &pattern);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(pattern, 100u);
  }
}

// The RAW kernels at factors 2, 4 and 8 for every pattern and depth, with four different black
// levels, white-balance gains that differ at the red and blue positions, a black argument of its
// own for factor 8, and digital gains on both sides of a half. The frame holds dark blocks below
// black, white blocks and noise, and its sides are not whole steps of any factor.
TEST(BurstResample, RawKernelsFollowTheirRule) {
  constexpr int W = 90, H = 60;
  const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
  cv::RNG random(23);
  for (const int bits : {10, 12, 14}) {
    const int top = (1 << bits) - 1;
    const int scale = 1 << (bits - 10);
    cv::Mat1w raw(H, W);
    random.fill(raw, cv::RNG::UNIFORM, 0, top + 1);
    raw(cv::Rect(0, 0, 16, 16)).setTo(top);             // white
    raw(cv::Rect(16, 0, 16, 16)).setTo(50 * scale);     // below every black level
    raw(cv::Rect(32, 16, 16, 16)).setTo(1000 * scale);  // near white after the gains
    for (int x = 0; x < W; ++x) raw(17, x) = static_cast<uint16_t>(x * 37 * scale % (top + 1));
    HelvarRawLevels levels;
    levels.black = {uint32_t(60 * scale), uint32_t(64 * scale), uint32_t(68 * scale),
                    uint32_t(72 * scale)};
    const int32_t black8 = 66 * scale;
    for (uint32_t index = 0; index < 4; ++index) {
      const uint32_t format = (bits == 10 ? 0xD09u : bits == 12 ? 0xD11u : 0xD41u) + index;
      // Positions of red, blue and the greens in the 2 x 2 cell.
      const int red[4] = {0, 1, 2, 3}, blue[4] = {3, 2, 1, 0};
      const bool diagonal = index == 1 || index == 2;  // greens at positions 0 and 3
      const int g1 = diagonal ? 0 : 1, g2 = diagonal ? 3 : 2;
      levels.gainQ10 = {1024, 1024, 1024, 1024};
      levels.gainQ10[size_t(red[index])] = 2600;  // past 2: a block at black still counts
      levels.gainQ10[size_t(blue[index])] = 1500;
      const OvraImage src = {format, W, H, {raw.data}, {2 * W}};
      for (const float digital : {1.49f, 1.5f}) {
        levels.digitalGain = digital;
        const int d = digital < 1.5f ? 1 : 2;
        for (const int factor : {2, 4, 8}) {
          SCOPED_TRACE(testing::Message() << "format " << std::hex << format << std::dec
                                          << ", factor " << factor << ", gain " << digital);
          const int w = cut(W, factor), h = cut(H, factor);
          Planes planes(w / factor, h / factor);
          OvraImage dst = planes.image();
          if (factor == 2) dst.u32PixelArrayFormat = OVRA_PAF_GRAY;
          ASSERT_EQ(HelvarResample(&src, &dst, nullptr, nullptr, factor, &levels, 4098, black8),
                    kOk);
          const auto at = [&](int x, int y, int position) {
            return int{raw(y + (position >> 1), x + (position & 1))};
          };
          for (int j = 0; j < h / factor; ++j) {
            for (int i = 0; i < w / factor; ++i) {
              if (factor == 2) {
                const int v = std::clamp((at(2 * i, 2 * j, g1) + at(2 * i, 2 * j, g2) -
                                          int(levels.black[1] + levels.black[2]) + scale) >>
                                             (bits - 9),
                                         0, 1023);
                planes.want[0](j, i) = static_cast<uint8_t>(gamma[size_t(v)] >> 6);
                continue;
              }
              int64_t R = 0, G = 0, B = 0;
              for (int y = 0; y < factor; y += 2) {
                for (int x = 0; x < factor; x += 2) {
                  R += at(factor * i + x, factor * j + y, red[index]);
                  B += at(factor * i + x, factor * j + y, blue[index]);
                  G += at(factor * i + x, factor * j + y, g1) +
                       at(factor * i + x, factor * j + y, g2);
                }
              }
              int64_t tR, tG, tB;
              if (factor == 4) {
                tR = (R - 4 * int64_t{levels.black[0]}) >> (bits - 10);
                tG = (G - 4 * int64_t{levels.black[1] + levels.black[2]} + 1) >> (bits - 9);
                tB = (B - 4 * int64_t{levels.black[2]}) >> (bits - 10);
              } else {
                // The mean of 16 (32) samples at 12-bit scale, rounded, held to 0..4095.
                const int shift = bits - 8;
                const auto mean = [](int64_t x, int s) {
                  return std::clamp<int64_t>((x + (int64_t{1} << (s - 1))) >> s, 0, 4095);
                };
                tR = mean(R - 16 * black8, shift);
                tG = mean(G - 32 * black8, shift + 1);
                tB = mean(B - 16 * black8, shift);
              }
              // Green is balanced like red and blue, so that it stays at the 10-bit scale.
              const auto balanced = [&](int gain, int64_t t) {
                return static_cast<int>(
                    std::clamp<int64_t>(((gain * t + 2048) >> 12) * d, 0, 1023));
              };
              const int r = balanced(levels.gainQ10[size_t(red[index])], tR);
              const int g = balanced(levels.gainQ10[size_t(g1)], tG);
              const int b = balanced(levels.gainQ10[size_t(blue[index])], tB);
              planes.want[0](j, i) = static_cast<uint8_t>(
                  std::clamp((9798 * gamma[size_t(r)] + 19235 * gamma[size_t(g)] +
                              3736 * gamma[size_t(b)] + (1 << 20)) >>
                                 21,
                             0, 255));
              const int brightness = factor == 4 ? 4 * g : r + 2 * g + b;
              planes.want[1](j, i) = static_cast<uint8_t>(brightness >> 8);
              planes.want[2](j, i) = static_cast<uint8_t>(brightness & 255);
            }
          }
          planes.expectEqual();
        }
      }
    }
  }
}

// A YUV frame as three full-size planes of content, laid out in each source format.
struct YuvFrame {
  YuvFrame(int w, int h, uint32_t format, cv::RNG& random) : format(format), w(w), h(h) {
    luma = cv::Mat1b(h, w);
    random.fill(luma, cv::RNG::UNIFORM, 0, 256);
    const bool half = format == OVRA_PAF_YUV420PLANAR || format == OVRA_PAF_YUV420_LP ||
                      format == OVRA_PAF_YUV420_VUVU;
    ch = half ? h / 2 : h;
    u = cv::Mat1b(ch, w / 2);
    v = cv::Mat1b(ch, w / 2);
    random.fill(u, cv::RNG::UNIFORM, 0, 256);
    random.fill(v, cv::RNG::UNIFORM, 0, 256);
    if (format == OVRA_PAF_YUV420PLANAR || format == OVRA_PAF_YUV422PLANAR) {
      image = {format, w, h, {luma.data, u.data, v.data}, {w, w / 2, w / 2}};
      return;
    }
    pairs = cv::Mat1b(ch, w);
    const bool vFirst = format == OVRA_PAF_YUV420_VUVU;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        pairs(y, 2 * x + (vFirst ? 1 : 0)) = u(y, x);
        pairs(y, 2 * x + (vFirst ? 0 : 1)) = v(y, x);
      }
    }
    image = {format, w, h, {luma.data, pairs.data}, {w, w}};
  }
  int chromaRow(int y) const { return ch == h ? y : y / 2; }

  uint32_t format;
  int w, h, ch;
  cv::Mat1b luma, u, v, pairs;
  OvraImage image{};
};

// The planar and semi-planar kernels at every factor, over the whole frame and over a rectangle
// with even corners: luma from the sparse grid of taps, chroma co-sited with them (or, at factors
// 1 and 2, by their own rules), each through its truncating mean.
TEST(BurstResample, PlanarKernelsFollowTheirTaps) {
  constexpr int W = 92, H = 68;
  cv::RNG random(29);
  const int offsets[9][3] = {{0},       {0},       {0, 1},    {0, 2},   {0, 2},
                             {0, 2, 4}, {0, 2, 4}, {0, 3, 6}, {0, 3, 6}};
  for (const uint32_t format : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
    const YuvFrame frame(W, H, format, random);
    for (const std::optional<OvraRect>& window :
         {std::optional<OvraRect>{}, {OvraRect{6, 4, 85, 61}}}) {
      const OvraRect* rect = window ? &*window : nullptr;
      const OvraRect r = window.value_or(OvraRect{0, 0, W - 1, H - 1});
      for (int f = 1; f <= 8; ++f) {
        SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << ", factor " << f
                                        << (rect ? ", rectangle" : ""));
        const int w = cut(r.right + 1 - r.left, f), h = cut(r.bottom + 1 - r.top, f);
        Planes planes(w / f, h / f);
        OvraImage dst = planes.image();
        ASSERT_EQ(HelvarResample(&frame.image, &dst, nullptr, rect, f, nullptr, 0, 0), kOk);
        const int taps = f >= 5 ? 3 : f == 1 ? 1 : 2;
        const auto mean = [&](int64_t sum) {
          return static_cast<uint8_t>(taps == 3 ? (sum * 116508) >> 20
                                                : sum >> (taps == 2 ? 2 : 0));
        };
        for (int i = 0; i < h / f; ++i) {
          for (int j = 0; j < w / f; ++j) {
            if (f == 1) {
              const int y = r.top + i, k = r.left / 2 + j / 2, before = std::max(k - 1, 0);
              const int cy = frame.chromaRow(y);
              const bool even = j % 2 == 0;
              planes.want[0](i, j) = frame.luma(y, r.left + j);
              planes.want[1](i, j) =
                  even ? frame.u(cy, k) : uint8_t((frame.u(cy, before) + frame.u(cy, k)) >> 1);
              planes.want[2](i, j) =
                  even ? uint8_t((frame.v(cy, before) + frame.v(cy, k)) >> 1) : frame.v(cy, k);
              continue;
            }
            int64_t sy = 0, su = 0, sv = 0;
            for (int a = 0; a < taps; ++a) {
              for (int b = 0; b < taps; ++b) {
                const int y = r.top + f * i + offsets[f][a], c = f * j + offsets[f][b];
                sy += frame.luma(y, r.left + c);
                su += frame.u(frame.chromaRow(y), r.left / 2 + c / 2);
                sv += frame.v(frame.chromaRow(y), r.left / 2 + c / 2);
              }
            }
            planes.want[0](i, j) = mean(sy);
            if (f > 2) {
              planes.want[1](i, j) = mean(su);
              planes.want[2](i, j) = mean(sv);
            } else if (frame.ch != H) {  // 4:2:0: the block's one chroma sample
              planes.want[1](i, j) = frame.u(r.top / 2 + i, r.left / 2 + j);
              planes.want[2](i, j) = frame.v(r.top / 2 + i, r.left / 2 + j);
            } else {
              const int y = r.top + 2 * i, c = r.left / 2 + j;
              const bool both = format == OVRA_PAF_YUV422PLANAR;  // of the two rows
              planes.want[1](i, j) =
                  both ? uint8_t((frame.u(y, c) + frame.u(y + 1, c)) >> 1) : frame.u(y, c);
              planes.want[2](i, j) =
                  both ? uint8_t((frame.v(y, c) + frame.v(y + 1, c)) >> 1) : frame.v(y, c);
            }
          }
        }
        planes.expectEqual();
      }
    }
  }
}

// The packed 4:2:2 kernels at every factor: each output averages its step's words byte by byte
// through exact floor means, as its table says, over the whole frame and over a rectangle.
TEST(BurstResample, PackedKernelsFollowTheirSteps) {
  constexpr int W = 96, H = 64;
  cv::RNG random(31);
  cv::Mat1b packed(H, 2 * W);
  random.fill(packed, cv::RNG::UNIFORM, 0, 256);
  const OvraImage src = {OVRA_PAF_YUYV, W, H, {packed.data}, {2 * W}};
  struct Step {
    int pairs, outputs, rows[3];
    int list[2][3];
  };
  const Step steps[9] = {{},
                         {1, 2, {0}, {{0}, {0}}},
                         {1, 1, {0, 1}, {{0}, {0}}},
                         {3, 2, {0, 1, 2}, {{0, 1}, {1, 2}}},
                         {2, 1, {0, 2}, {{0, 1}, {0, 1}}},
                         {5, 2, {0, 2, 4}, {{0, 1, 2}, {2, 3, 4}}},
                         {3, 1, {0, 2, 4}, {{0, 1, 2}, {0, 1, 2}}},
                         {7, 2, {0, 3, 6}, {{0, 1, 3}, {3, 5, 6}}},
                         {4, 1, {0, 3, 6}, {{0, 1, 3}, {0, 1, 3}}}};
  for (const std::optional<OvraRect>& window :
       {std::optional<OvraRect>{}, {OvraRect{4, 2, 89, 61}}}) {
    const OvraRect* rect = window ? &*window : nullptr;
    const OvraRect r = window.value_or(OvraRect{0, 0, W - 1, H - 1});
    for (int f = 1; f <= 8; ++f) {
      SCOPED_TRACE(testing::Message() << "factor " << f << (rect ? ", rectangle" : ""));
      const int w = cut(r.right + 1 - r.left, f), h = cut(r.bottom + 1 - r.top, f);
      Planes planes(w / f, h / f);
      OvraImage dst = planes.image();
      ASSERT_EQ(HelvarResample(&src, &dst, nullptr, rect, f, nullptr, 0, 0), kOk);
      const Step& s = steps[f];
      for (int i = 0; i < h / f; ++i) {
        // Byte `b` of pair `p` in row `row` of the output's block; pairs past the row's ends
        // repeat its first or last.
        const auto at = [&](int row, int p, int b) {
          return int{packed(r.top + f * i + row, 4 * std::clamp(p, 0, W / 2 - 1) + b)};
        };
        for (int o = 0; o < w / f; ++o) {
          const int which = o % s.outputs, first = r.left / 2 + s.pairs * (o / s.outputs);
          const int* list = s.list[which];
          int value[4] = {};
          for (const int byte : {0, 1, 3}) {
            const int lumaByte = byte == 0 && which == 1 ? 2 : byte;
            if (f == 1) {
              const int k = first;
              value[byte] = byte == 0 ? at(0, k, lumaByte)
                            : byte == 1
                                ? (which == 0 ? at(0, k, 1) : (at(0, k, 1) + at(0, k + 1, 1)) >> 1)
                                : (which == 0 ? (at(0, k - 1, 3) + at(0, k, 3)) >> 1 : at(0, k, 3));
            } else if (f == 2) {
              value[byte] =
                  byte == 0
                      ? (at(0, first, 0) + at(0, first, 2) + at(1, first, 0) + at(1, first, 2)) >> 2
                      : (at(0, first, byte) + at(1, first, byte)) >> 1;
            } else if (f == 4) {
              value[byte] = (at(0, first, byte) + at(0, first + 1, byte) + at(2, first, byte) +
                             at(2, first + 1, byte)) >>
                            2;
            } else if (f == 3) {
              const int b = lumaByte;
              const int four = (at(0, first + list[0], b) + at(0, first + list[1], b) +
                                at(1, first + list[0], b) + at(1, first + list[1], b)) >>
                               2;
              const int two = (at(2, first + list[0], b) + at(2, first + list[1], b)) >> 1;
              value[byte] = static_cast<int>((int64_t{2 * two + 4 * four} * 174763) >> 20);
            } else {
              // Factor 7's second output takes its mean's luma from byte 0 all the same.
              const int meanByte = f == 7 ? byte : lumaByte;
              int eight = 0;
              for (int row = 0; row < 2; ++row)
                for (int p = 0; p < 3; ++p) eight += at(s.rows[row], first + list[p], meanByte);
              eight += at(s.rows[2], first + list[0], meanByte) +
                       at(s.rows[2], first + list[1], meanByte);
              const int ninth = at(s.rows[2], first + list[2], lumaByte);
              value[byte] = static_cast<int>((int64_t{8 * (eight >> 3) + ninth} * 116508) >> 20);
            }
          }
          planes.want[0](i, o) = static_cast<uint8_t>(value[0]);
          planes.want[1](i, o) = static_cast<uint8_t>(value[1]);
          planes.want[2](i, o) = static_cast<uint8_t>(value[3]);
        }
      }
      planes.expectEqual();
    }
  }
}

// The doubling of signed planes: bilinear with rounded means, the last column and rows repeating
// the source's last where the destination's side is even, the low 16 bits of each result kept.
TEST(BurstResample, UpsamplesSignedPlanesBilinearly) {
  cv::RNG random(37);
  for (const auto& [w, h] : {std::pair{3, 3}, {4, 4}, {7, 6}, {6, 7}, {8, 5}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const int sw = (w + 1) / 2, sh = (h + 1) / 2, pitch = sw + 2;
    std::vector<int16_t> src(size_t(pitch) * sh);
    for (int16_t& v : src) v = static_cast<int16_t>(random.uniform(-3000, 20000));
    std::vector<uint16_t> dst(size_t(w + 3) * (h + 1), 7);
    HelvarUpsample2x(dst.data(), w + 3, w, h, src.data(), pitch);
    const auto s = [&](int r, int c) {
      EXPECT_TRUE(r < sh && c < sw);
      return int{src[size_t(r * pitch + c)]};
    };
    for (int y = 0; y <= h; ++y) {
      for (int x = 0; x < w + 3; ++x) {
        uint16_t expected = 7;
        if (y < h && x < w) {
          const int r = y / 2, c = x / 2;
          const bool across = x % 2 == 1 && !(w % 2 == 0 && c == sw - 1);
          const bool down = y % 2 == 1 && !(h % 2 == 0 && r == sh - 1);
          const int v = across && down
                            ? (s(r, c) + s(r, c + 1) + s(r + 1, c) + s(r + 1, c + 1) + 2) >> 2
                        : across ? (s(r, c) + s(r, c + 1) + 1) >> 1
                        : down   ? (s(r, c) + s(r + 1, c) + 1) >> 1
                                 : s(r, c);
          expected = static_cast<uint16_t>(v);
        }
        ASSERT_EQ(dst[size_t(y * (w + 3) + x)], expected) << x << " " << y;
      }
    }
  }
}

// Factors it has no kernel for write nothing; below 1 it is refused.
TEST(BurstResample, WritesNothingWithoutAKernel) {
  cv::Mat1b flat(96, 64, uint8_t{200});
  const OvraImage nv12 = {OVRA_PAF_YUV420_LP, 64, 64, {flat.data, flat.data + 64 * 64}, {64, 64}};
  const OvraImage gray = {OVRA_PAF_GRAY, 64, 64, {flat.data}, {64}};
  const OvraImage bgr = {OVRA_PAF_BGR, 16, 16, {flat.data}, {48}};
  struct Case {
    const OvraImage* src;
    int factor;
    Status status;
  };
  for (const auto& [src, factor, status] : {Case{&nv12, 0, kBadArgument},
                                            {&nv12, -1, kBadArgument},
                                            {&nv12, 9, kOk},
                                            {&gray, 2, kOk},
                                            {&bgr, 2, kOk}}) {
    Planes planes(8, 8);
    OvraImage dst = planes.image();
    EXPECT_EQ(HelvarResample(src, &dst, nullptr, nullptr, factor, nullptr, 0, 0), status) << factor;
    planes.expectEqual();
  }
}

}  // namespace
}  // namespace zephyl::test
