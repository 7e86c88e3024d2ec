#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <vector>

#include "burstmerge/driver.h"
#include "burstmerge/tone_mapping.h"
#include "merged_burst.h"
#include "runstate/frame.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

const Camera kCamera = {.gain = 8};

TEST(BayerToneMapping, BrightensTheMergedFrameAlikeOnEveryRunAndOnFaces) {
  const Scene scene({800, 760});
  const std::vector<Frame> burst =
      shootBurst(scene, kCamera, {.evs = std::vector<float>(4), .shake = 3});
  MergedBurst plain(burst, kCamera), toned(burst, kCamera);
  ASSERT_EQ(plain.run(), kOk);
  ASSERT_EQ(toned.align(), kOk);
  ASSERT_EQ(toned.merge(1), kOk);
  EXPECT_EQ(toned.tuning.midContrast, 20);
  if (const char* path = std::getenv("BURSTMERGE_TONED_PICTURE"))
    writePng(path, toned.merged, 1023);
  // Ten bits out, and a night scene lifted by gains of at most 8.
  double highest = 0;
  cv::minMaxLoc(toned.merged, nullptr, &highest);
  EXPECT_LE(highest, 1023);
  const cv::Rect dark = scene.greys[1].area;
  const double before = cv::mean(plain.merged(dark))[0] - kCamera.blackLevel;
  const double after = cv::mean(toned.merged(dark))[0] - kCamera.blackLevel;
  EXPECT_GT(after, 1.3 * before);
  EXPECT_LT(after, 8 * before);
  // The black levels are scaled for the call, not in the handle: a second run is the same.
  const cv::Mat first = toned.merged.clone();
  ASSERT_EQ(toned.merge(1), kOk);
  EXPECT_EQ(maxDifference(first, toned.merged), 0);

  // A face draws its region towards the brighter of the two exposures.
  OvraRect rect = {300, 200, 500, 400};
  faceInfo faces{.lFaceNum = 1, .pFaceRects = &rect};
  toned.tuning.faceList = &faces;
  ASSERT_EQ(toned.merge(1), kOk);
  const cv::Rect face(340, 240, 120, 120);
  EXPECT_GT(cv::mean(toned.merged(face))[0], cv::mean(first(face))[0] + 20);
  const cv::Rect away(40, 600, 120, 120);
  EXPECT_NEAR(cv::mean(toned.merged(away))[0], cv::mean(first(away))[0], 3);
}

// Each sample's black level is its colour's (R, G1, G2, B), whatever the pattern: a flat frame that
// stands the same height above each colour's level is lifted exactly as one whose four levels are
// equal, since the gains see only the height.
TEST(BayerToneMapping, TakesEachSamplesBlackLevelByColour) {
  constexpr int kSignal = 400;  // above black, in 12 bits
  // The colour at each site of a cell, by pattern: RGGB, GRBG, GBRG, BGGR.
  constexpr int kColour[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {1, 3, 0, 2}, {3, 1, 2, 0}};
  // The frame above its levels (R, G1, G2, B, in 10 bits), tone mapped, less those levels.
  const auto liftedHeight = [&](int pattern, const std::array<uint32_t, 4>& black) {
    HelvarHandle* handle = nullptr;
    EXPECT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
    std::copy(black.begin(), black.end(), handle->stParam.blackLevel);
    cv::Mat1w frame(48, 64);
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = 0; x < frame.cols; ++x) {
        const int colour = kColour[pattern][2 * (y % 2) + x % 2];
        frame(y, x) = static_cast<uint16_t>(4 * (4 * black[size_t(colour)] + kSignal));
      }
    }
    OvraImage out = {OVRA_PAF_RAW10 + static_cast<uint32_t>(pattern),
                     frame.cols,
                     frame.rows,
                     {frame.data},
                     {static_cast<int32_t>(frame.step)}};
    HelvarRunTuning tuning{};
    EXPECT_EQ(HelvarToneMapMerged(nullptr, handle, &out, &tuning), kOk);
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
    cv::Mat1i height(frame.size());
    for (int y = 0; y < frame.rows; ++y) {
      for (int x = 0; x < frame.cols; ++x) {
        height(y, x) =
            frame(y, x) - static_cast<int>(black[size_t(kColour[pattern][2 * (y % 2) + x % 2])]);
      }
    }
    return height;
  };
  for (const int pattern : {QBP_GRBG, QBP_RGGB, QBP_BGGR}) {
    SCOPED_TRACE(pattern);
    const cv::Mat1i unequal = liftedHeight(pattern, {16, 24, 32, 40});
    const cv::Mat1i equal = liftedHeight(pattern, {24, 24, 24, 24});
    // A gain other than 1, or a wrong level would pass unseen.
    EXPECT_NE(equal(24, 32), kSignal / 4);
    EXPECT_EQ(cv::countNonZero(unequal != equal), 0);
  }
}

// The gains applied by their rule, against the gain map that the tone mapping gives for the same
// 12-bit frame, doubled by the library's pad and upsampling: above a green mean of 1792 the gain
// falls linearly to one at 3840, each sample moves about its colour's black level, rounded, and
// the result is rounded to 10 bits or set to white. The frame ramps from black to past white under
// noise, so that every bound has samples on both of its sides.
TEST(BayerToneMapping, AppliesTheGainMapByItsRuleExactly) {
  const cv::Size size(96, 64);
  const std::array<uint32_t, 4> black = {16, 24, 32, 40};  // 10 bits
  for (const int pattern : {QBP_RGGB, QBP_GBRG}) {
    SCOPED_TRACE(pattern);
    HelvarHandle* handle = nullptr;
    ASSERT_EQ(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle, 4), kOk);
    std::copy(black.begin(), black.end(), handle->stParam.blackLevel);
    handle->stLevels.digitalGain = 1;
    const cv::Mat1w noise = randomImage(size, CV_16UC1, 0, 600, 5);
    cv::Mat1w frame(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        frame(y, x) =
            static_cast<uint16_t>(4 * std::min(4500 * x / size.width + noise(y, x), 4095));
      }
    }
    frame(0, 0) = frame(0, 1) = frame(1, 0) = frame(1, 1) = static_cast<uint16_t>(4 * (1792 + 112));
    const uint32_t format = OVRA_PAF_RAW10 + static_cast<uint32_t>(pattern);
    const auto image = [&](cv::Mat1w& m) {
      return OvraImage{format, m.cols, m.rows, {m.data}, {static_cast<int32_t>(m.step)}};
    };

    cv::Mat1w twelve = frame / 4;
    const OvraImage twelveImage = image(twelve);
    uint32_t black12[4];
    for (int p = 0; p < 4; ++p) black12[p] = 4 * black[size_t(p)];
    const int w2 = size.width / 2, h2 = size.height / 2;
    std::vector<uint16_t> half(static_cast<size_t>(w2) * h2);
    HelvarRunTuning tuning{};
    ASSERT_EQ(TonemappingBayerResultWithGuided(nullptr, &twelveImage, half.data(), w2, h2,
                                               &handle->stLevels, handle->u32Mode, black12, 1,
                                               &HelvarSelectGammaCurve(handle->u32Mode), &tuning),
              kOk);
    std::vector<int16_t> padded(static_cast<size_t>(w2 + 4) * (h2 + 4));
    cv::Mat1s gains(size);
    HelvarPadPlane(reinterpret_cast<const int16_t*>(half.data()), w2, h2, padded.data(), w2 + 4,
                   h2 + 4);
    HelvarUpsampleGain(gains[0], size.width, size.height, size.width, padded.data(), w2 + 4, h2 + 4,
                       w2 + 4, nullptr, 1);

    // The colour at each site of a cell (R, G1, G2, B) and where the greens are.
    constexpr int kColour[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {1, 3, 0, 2}, {3, 1, 2, 0}};
    const int* colour = kColour[pattern];
    int g1 = 0, g2 = 0;
    for (int site = 0; site < 4; ++site) {
      if (colour[site] == 1) g1 = site;
      if (colour[site] == 2) g2 = site;
    }
    cv::Mat1w expected(size);
    for (int y = 0; y < size.height; y += 2) {
      for (int x = 0; x < size.width; x += 2) {
        const auto at = [&](int site) { return int{twelve(y + site / 2, x + site % 2)}; };
        const int m = ((at(g1) - int(black12[1])) + (at(g2) - int(black12[2])) + 1) >> 1;
        for (int site = 0; site < 4; ++site) {
          int q = gains(y + site / 2, x + site % 2);
          if (m >= 1792) {
            const int clipped = std::min(m, 3840);
            q = ((3840 - clipped) * q + 64 * clipped - 113664) >> 11;
          }
          const int b = static_cast<int>(black12[colour[site]]);
          const int v = b + (((at(site) - b) * q + 32) >> 6);
          expected(y + site / 2, x + site % 2) =
              static_cast<uint16_t>(v > 4093 ? 1023 : std::max(0, (v + 2) >> 2));
        }
      }
    }
    OvraImage out = image(frame);
    ASSERT_EQ(HelvarToneMapMerged(nullptr, handle, &out, &tuning), kOk);
    QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
    EXPECT_EQ(maxDifference(frame, expected), 0);
  }
}

// The gain map written out from its rules, using the library's reduce, doubling, box mean and
// tone curves. Light falls only where the lens gain comes from grid nodes that are known: the edge
// row, the middle row and the centre column; every other quad is at or below black, so its
// luminance is 0 whatever its lens gain.
std::vector<uint16_t> gainsByTheRules(const cv::Mat1w& image, int pattern, const uint32_t black[4],
                                      float ispGain, const HelvarGammaCurve& T,
                                      const std::vector<OvraRect>& faces = {},
                                      HelvarRunTuning tone = {}) {
  constexpr float kEdge[17] = {2.6928f, 2.3454f, 2.1062f, 1.9207f, 1.7751f, 1.6704f,
                               1.6027f, 1.5664f, 1.5508f, 1.5711f, 1.6106f, 1.6775f,
                               1.7816f, 1.9322f, 2.1206f, 2.3467f, 2.6575f};
  constexpr float kMiddle[17] = {1.9958f, 1.7562f, 1.5822f,       1.4172f, 1.2688f, 1.1549f,
                                 1.0719f, 1.0280f, 1.0115879774f, 1.0257f, 1.0731f, 1.1525f,
                                 1.2661f, 1.4200f, 1.5889f,       1.7654f, 2.0038f};
  constexpr float kCentre[13] = {1.5508f, 1.3954f,       1.2562f, 1.1407f, 1.0639f,
                                 1.0263f, 1.0115879774f, 1.0259f, 1.0811f, 1.1682f,
                                 1.2822f, 1.4313f,       1.6172f};
  // A node of the grid; one that is not known may only be reached with a weight of 0.
  const auto node = [&](int r, int c, int weight) {
    if (r == 0) return kEdge[c];
    if (r == 6) return kMiddle[c];
    if (c == 8) return kCentre[r];
    EXPECT_EQ(weight, 0) << "node " << r << ", " << c;
    return 0.0f;
  };
  const int w2 = image.cols / 2, h2 = image.rows / 2, n = w2 * h2;
  // A quarter image narrower than the grid's 16 columns or shorter than its 12 rows keeps cells of
  // one quad, where a cell of none would divide by zero.
  const int cellW = std::max(w2 / 16, 1), cellH = std::max(h2 / 12, 1);
  const bool diagonal = pattern == QBP_GRBG || pattern == QBP_GBRG;
  std::vector<uint8_t> p0(n), p1(n), p2(n);
  std::vector<int> b0(n);
  for (int i = 0; i < h2; ++i) {
    for (int j = 0; j < w2; ++j) {
      const int g1 = image(2 * i, 2 * j + (diagonal ? 0 : 1));
      const int g2 = image(2 * i + 1, 2 * j + (diagonal ? 1 : 0));
      const int s = g1 + g2 - static_cast<int>(black[1]) - static_cast<int>(black[2]);
      int v = 0;
      if (s > 0) {
        const int r = 12 * i / h2, c = 16 * j / w2;
        const int dx = j - c * cellW, ex = (c + 1) * cellW - j, dy = i - r * cellH;
        const auto across = [&](int row) {
          const int weight = row == r ? cellH - dy : dy;
          return node(row, c, weight * ex) * static_cast<float>(ex) +
                 node(row, c + 1, weight * dx) * static_cast<float>(dx);
        };
        const float top = across(r), bottom = across(r + 1);
        const float value =
            (top * static_cast<float>(cellH - dy) + bottom * static_cast<float>(dy)) /
            static_cast<float>(cellW * cellH) / 1.0115879774f * 1024;
        const auto gain = static_cast<int64_t>(value + 0.5f);
        const int64_t product = s * gain;
        v = product > 8388095 ? 8191 : static_cast<int>((product + 512) >> 10);
      }
      const int k = i * w2 + j;
      p1[k] = static_cast<uint8_t>(T[std::min((v + 4) >> 3, 1023)] >> 6);
      const double scale = ispGain;
      const int middle = scale <= 1.2 ? v : scale <= 1.8 ? (v + 1) >> 1 : (v + 2) >> 2;
      p2[k] = static_cast<uint8_t>(T[std::min(middle, 1023)] >> 6);
      const int q = p1[k];
      p0[k] = static_cast<uint8_t>(q <= 64 ? q : q <= 128 ? 2 * q - 64 : 192 + (q - 128) / 2);
      b0[k] = (std::clamp(s, 0, 8191) + 1) >> 1;
    }
  }
  EXPECT_EQ(HelvarBoxMean8u(nullptr, p0.data(), w2, h2, w2, 5, 0), kOk);

  struct Level {
    int w, h;
    std::vector<int16_t> a, b, c, la, lb;
  };
  std::vector<Level> levels(1, {w2, h2, {}, {}, {}, {}, {}});
  for (int k = 0; k < n; ++k) {
    levels[0].a.push_back(static_cast<int16_t>((p1[k] << 4) | 8));
    levels[0].b.push_back(static_cast<int16_t>((p2[k] << 4) | 8));
    levels[0].c.push_back(static_cast<int16_t>((p0[k] << 4) | 8));
  }
  const auto doubled = [](const std::vector<int16_t>& src, int srcW, int w, int h) {
    std::vector<int16_t> out(static_cast<size_t>(w) * h);
    HelvarUpsample2x(reinterpret_cast<uint16_t*>(out.data()), w, w, h, src.data(), srcW);
    return out;
  };
  while (std::max(levels.back().w, levels.back().h) > 2) {
    Level& fine = levels.back();
    Level coarse{(fine.w + 1) / 2, (fine.h + 1) / 2, {}, {}, {}, {}, {}};
    for (auto plane : {&Level::a, &Level::b, &Level::c}) {
      (coarse.*plane).resize(static_cast<size_t>(coarse.w) * coarse.h);
      HelvarPyramidReduce((fine.*plane).data(), fine.w, fine.w, fine.h, (coarse.*plane).data(),
                          coarse.w);
    }
    for (auto [plane, detail] : {std::pair{&Level::a, &Level::la}, {&Level::b, &Level::lb}}) {
      fine.*detail = doubled(coarse.*plane, coarse.w, fine.w, fine.h);
      for (size_t k = 0; k < (fine.*detail).size(); ++k) {
        (fine.*detail)[k] = static_cast<int16_t>((fine.*plane)[k] - (fine.*detail)[k]);
      }
    }
    levels.push_back(std::move(coarse));
  }
  const auto blend = [](int a, int b, int w) {
    return static_cast<int16_t>((a * w + b * (2048 - w) + 1024) >> 11);
  };
  std::vector<int16_t> fused(levels.back().a.size());
  for (size_t k = 0; k < fused.size(); ++k) {
    fused[k] = blend(levels.back().a[k], levels.back().b[k], levels.back().c[k]);
  }
  for (size_t l = levels.size() - 1; l-- > 0;) {
    const Level& level = levels[l];
    std::vector<int16_t> up = doubled(fused, levels[l + 1].w, level.w, level.h);
    for (size_t k = 0; k < up.size(); ++k) {
      up[k] = blend(static_cast<int16_t>(up[k] + level.la[k]),
                    static_cast<int16_t>(up[k] + level.lb[k]), level.c[k]);
    }
    fused = std::move(up);
  }

  if (!faces.empty()) {
    // The face mask at an eighth of the size, smoothed under a flat guide, which leaves the mean of
    // its window means, then enlarged by four, smoothed again and blended in.
    const int w8 = 2 * (image.cols / 16), h8 = 2 * (image.rows / 16);
    cv::Mat1b mask8(h8, w8, uint8_t{0});
    int radius = 0;
    for (const OvraRect& face : faces) {
      const int left = face.left / 8, top = face.top / 8, right = face.right / 8;
      const int bottom = face.bottom / 8;
      radius = std::max(radius, right - left);
      for (int y = 0; y < h8; ++y) {
        for (int x = 0; x < w8; ++x) {
          if (left < x && x < right && top < y && y < bottom) mask8(y, x) = 255;
        }
      }
    }
    // The guide: each colour's mean over its 8 x 8 block at 10 bits above black, through the
    // gamma curve (the levels are neutral), then luma per pixel and V, U per 2 x 2 block.
    cv::Mat1b nv21(h8 + h8 / 2, w8);
    const int red = pattern, blue = 3 - pattern;
    for (int y = 0; y < h8; y += 2) {
      for (int x = 0; x < w8; x += 2) {
        int vSum = 0, uSum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            int64_t sum[4] = {};
            for (int v = 0; v < 8; ++v)
              for (int u = 0; u < 8; ++u)
                sum[2 * (v % 2) + u % 2] += image(8 * (y + dy) + v, 8 * (x + dx) + u);
            const int64_t blackSum = (static_cast<int>(black[0]) / 4) * 4;
            const auto mean10 = [&](int64_t total, int count) {
              return static_cast<int>(
                  std::clamp<int64_t>(((total - count * blackSum) / count + 2) >> 2, 0, 1023));
            };
            const int R = T[mean10(sum[red], 16)] >> 6, B = T[mean10(sum[blue], 16)] >> 6;
            const int G =
                T[mean10(sum[0] + sum[1] + sum[2] + sum[3] - sum[red] - sum[blue], 32)] >> 6;
            const int Y = (1868 * B + 9617 * G + 4899 * R + 8192) >> 14;
            nv21(y + dy, x + dx) = static_cast<uint8_t>(Y);
            vSum += ((R - Y) * 11682 + 8192) >> 14;
            uSum += ((B - Y) * 9241 + 8192) >> 14;
          }
        }
        nv21(h8 + y / 2, x) = static_cast<uint8_t>(std::clamp((vSum + 512) >> 2, 0, 255));
        nv21(h8 + y / 2, x + 1) = static_cast<uint8_t>(std::clamp((uSum + 512) >> 2, 0, 255));
      }
    }
    const OvraImage guide = {OVRA_PAF_YUV420_VUVU, w8, h8, {nv21.data, nv21.ptr(h8)}, {w8, w8}};
    OvraImage gray = {OVRA_PAF_GRAY, w8, h8, {mask8.data}, {w8}};
    EXPECT_EQ(HelvarColorGuidedFilter(nullptr, &guide, &gray, radius, nullptr, &gray, 16.0), kOk);
    cv::Mat1b mask(h2, w2);
    const auto S = [&](int y, int x) { return int{mask8(y, x)}; };
    for (int y = 0; y + 1 < h8; ++y) {
      for (int x = 0; x + 1 < w8; ++x) {
        for (int k = 0; k < 4; ++k) {
          const int left = 4 * S(y, x) + k * (S(y + 1, x) - S(y, x));
          const int right = 4 * S(y, x + 1) + k * (S(y + 1, x + 1) - S(y, x + 1));
          for (int m = 0; m < 4; ++m) {
            mask(4 * y + 2 + k, 4 * x + 2 + m) = static_cast<uint8_t>(
                std::clamp(std::floor((4 * left + m * (right - left)) / 16.0), 0.0, 255.0));
          }
        }
      }
    }
    for (int x = 0; x < 4 * w8; ++x) {
      mask(0, x) = mask(1, x) = static_cast<uint8_t>(S(0, x >> 2));
      mask(4 * h8 - 2, x) = mask(4 * h8 - 1, x) = static_cast<uint8_t>(S(h8 - 1, x >> 2));
    }
    for (int y = 0; y < 4 * h8; ++y) {
      mask(y, 0) = mask(y, 1) = static_cast<uint8_t>(S(y >> 2, 0));
      mask(y, 4 * w8 - 2) = mask(y, 4 * w8 - 1) = static_cast<uint8_t>(S(y >> 2, w8 - 1));
      for (int x = 4 * w8; x < w2; ++x) mask(y, x) = mask(y, 4 * w8 - 1);
    }
    for (int y = 4 * h8; y < h2; ++y) mask.row(4 * h8 - 1).copyTo(mask.row(y));
    EXPECT_EQ(HelvarBoxMean8u(nullptr, mask.data, w2, h2, w2, 4, 0), kOk);
    for (int k = 0; k < n; ++k)
      fused[size_t(k)] = blend((p2[k] << 4) | 8, fused[size_t(k)], (mask(k / w2, k % w2) << 4) | 8);
  }

  tone.midContrast = 20;
  std::vector<uint16_t> toned(n);
  HelvarToneCurveMap(toned.data(), fused.data(), w2, h2, &tone);
  // The target's points, joined by straight lines.
  constexpr std::pair<int, int> kTarget[] = {
      {0, 0},      {16, 56},    {32, 109},   {48, 163},   {64, 232},   {80, 303},   {96, 379},
      {112, 467},  {128, 568},  {144, 683},  {160, 819},  {176, 1000}, {192, 1247}, {208, 1539},
      {224, 1963}, {240, 2604}, {248, 3075}, {252, 3331}, {253, 3395}, {254, 3460}, {255, 3566}};
  const auto target = [&](int x) {
    size_t k = 0;
    while (kTarget[k + 1].first < x) ++k;
    const auto [x0, y0] = kTarget[k];
    const auto [x1, y1] = kTarget[k + 1];
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
  };
  std::vector<uint16_t> gains(n);
  for (int k = 0; k < n; ++k) {
    if (b0[k] < 1) {
      gains[k] = 64;
      continue;
    }
    const int q = target(toned[k] >> 2) * 64 / b0[k];
    gains[k] = static_cast<uint16_t>(q > 512 ? 512 : q <= 32 ? 32 : q);
  }
  return gains;
}

// Light on two quad rows, from nothing to past saturation and down to the greens' smallest
// sums, at ISP gains of each of the three scales of the middle exposure; with grid cells of one
// and of two quad rows, one quad wide, and a frame wide enough that the roundings of the lens
// gain, the luminance and the blend each meet a quad whose gain they change. A frame of 33 quad
// rows, whose cells are two rows high while its rows fall to grid rows by twelfths, is lit on its
// first row and down the centre column, where the gain is blended between grid rows and, further
// down, past the next one; one of 35 quads each way has rows and columns whose cell is not the one
// their twelfth or sixteenth names, so the gain there carries on past the node.
TEST(BayerToneMapping, GainMapFollowsItsRulesExactly) {
  const uint32_t black[4] = {256, 240, 272, 256};
  // A curve of the caller's own whose last entry alone reaches white.
  HelvarGammaCurve steep{};
  for (int i = 0; i < 1024; ++i) steep[size_t(i)] = static_cast<uint16_t>(std::max(0, 16 * i - 48));
  for (const cv::Size size : {cv::Size(64, 24), cv::Size(64, 48), cv::Size(40, 24),
                              cv::Size(4096, 24), cv::Size(64, 66), cv::Size(70, 70)}) {
    for (const int pattern : {QBP_RGGB, QBP_GRBG}) {
      for (const float ispGain : {1.0f, 1.2f, 1.8f, 2.5f}) {
        SCOPED_TRACE(testing::Message()
                     << size << ", pattern " << pattern << " at ISP gain " << ispGain);
        cv::Mat1w image(size, uint16_t{200});
        const cv::Mat1w noise = randomImage({size.width, 2}, CV_16UC1, 0, 900, 9);
        const bool centreColumn = size.height % 24 != 0;
        const int middle = size.height / 2;  // the first pixel row of quad row h2 / 2
        for (const int row :
             centreColumn ? std::vector{0, 1} : std::vector{0, 1, middle, middle + 1}) {
          for (int x = 0; x < size.width; ++x) {
            const auto ramp = static_cast<int>(int64_t{x} * x * (row < middle ? 4000 : 1500) /
                                               (int64_t{size.width} * size.width));
            image(row, x) = static_cast<uint16_t>(std::min(256 + ramp + noise(row % 2, x), 4095));
          }
        }
        if (centreColumn) {
          const int x = 2 * 8 * (size.width / 32);  // the first pixel column of the centre node
          for (int y = 2; y < size.height; ++y) {
            image(y, x) = image(y, x + 1) = static_cast<uint16_t>(300 + 1800 * y / size.height);
          }
        }
        // Green sums of one and two above black, and one at it.
        image(0, 1) = 241, image(1, 0) = 272;
        image(0, 3) = 242, image(1, 2) = 272;
        if (!centreColumn) image(middle, 5) = 240, image(middle + 1, 4) = 272;
        const OvraImage in = {OVRA_PAF_RAW10 + static_cast<uint32_t>(pattern),
                              size.width,
                              size.height,
                              {image.data},
                              {static_cast<int32_t>(image.step)}};
        const HelvarGammaCurve& gamma = ispGain < 1.1f ? steep : HelvarSelectGammaCurve(0);
        const HelvarRawLevels levels{};
        HelvarRunTuning tuning{};
        std::vector<uint16_t> gains(static_cast<size_t>(size.area() / 4));
        ASSERT_EQ(TonemappingBayerResultWithGuided(nullptr, &in, gains.data(), size.width / 2,
                                                   size.height / 2, &levels, 0, black, ispGain,
                                                   &gamma, &tuning),
                  kOk);
        EXPECT_EQ(gains, gainsByTheRules(image, pattern, black, ispGain, gamma));
        EXPECT_GT(std::ranges::count_if(gains, [](int g) { return g > 32 && g < 512 && g != 64; }),
                  20);
        // The caller's tone settings reach the curves, all but the mid-tone strength, which is
        // replaced; a raised black point sends the darker lit quads to the lowest gain.
        HelvarRunTuning tone{};
        tone.highlightCurve = -20, tone.blackOffset = 700, tone.gammaCurve = 30;
        tone.whiteCut = 10, tone.midContrast = 70;
        ASSERT_EQ(TonemappingBayerResultWithGuided(nullptr, &in, gains.data(), size.width / 2,
                                                   size.height / 2, &levels, 0, black, ispGain,
                                                   &gamma, &tone),
                  kOk);
        EXPECT_EQ(tone.midContrast, 20);
        EXPECT_EQ(gains, gainsByTheRules(image, pattern, black, ispGain, gamma, {}, tone));
        EXPECT_GE(std::ranges::count(gains, 32), 2);
        EXPECT_GT(std::ranges::count_if(gains, [](int g) { return g > 32 && g < 512 && g != 64; }),
                  10);
      }
    }
  }
}

// Faces against their rules: light in two bands of greens, with reds and blues that vary
// everywhere, so that the guide has colour and the guided filter fits slopes; a face that reaches
// above the frame from a corner that does not fall on the eighth-size grid, one past its right
// edge, and one of no width that marks nothing and does not widen the filter; the first starts one
// eighth-size column in, so the mask's first two columns take an unmarked value. Two levels of
// light, one that saturates the middle exposure and one that does not. The frame's height is not a
// multiple of 16, and the faces end above its eighth-size bottom.
TEST(BayerToneMapping, FacesFollowTheirRulesExactly) {
  const uint32_t black[4] = {256, 240, 272, 256};
  const cv::Size size(1024, 120);
  std::vector<OvraRect> faces = {{4, -4, 84, 16}, {300, 0, 300, 16}, {1012, 0, 1100, 70}};
  faceInfo list{.lFaceNum = static_cast<int32_t>(faces.size()), .pFaceRects = faces.data()};
  // Reds and blues that stay within each eighth-size block and change between blocks, so that the
  // guide's chroma spans its range.
  cv::Mat1w colours = randomImage({2 * size.width / 8, size.height / 8}, CV_16UC1, 200, 4000, 17);
  // And blocks of the unlit second block row whose luma sum, with greens at black, sits exactly on
  // a half, so that the luma's rounding decides the guide there.
  {
    const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
    std::array<int, 256> tenBits;
    tenBits.fill(-1);
    for (int v = 1023; v >= 0; --v) tenBits[size_t(gamma[size_t(v)] >> 6)] = v;
    const int green = gamma[0] >> 6;
    int placed = 0;
    for (int blue = 0; blue < 256; ++blue) {
      for (int red = 0; red < 256 && placed < 24; ++red) {
        if (tenBits[size_t(red)] < 0 || tenBits[size_t(blue)] < 0 ||
            (1868 * blue + 9617 * green + 4899 * red) % 16384 != 8192)
          continue;
        const int column = 2 + 2 * placed++;
        colours(1, column) = static_cast<uint16_t>(256 + 4 * tenBits[size_t(red)]);
        colours(1, column + size.width / 8) =
            static_cast<uint16_t>(256 + 4 * tenBits[size_t(blue)]);
      }
    }
    ASSERT_GT(placed, 0);
  }
  for (const uint16_t light : {700, 1400}) {
    SCOPED_TRACE(light);
    cv::Mat1w image(size, uint16_t{200});
    for (const int row : {0, 1, 60, 61}) image.row(row).setTo(light);
    for (const int column : {512, 513}) image.col(column).setTo(light);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // Red and blue sites; the greens of the lit rows rise and fall along the row.
        if (y % 2 == x % 2)
          image(y, x) =
              colours(std::min(y / 8, colours.rows - 1), x / 8 + (y % 2) * size.width / 8);
        else if (image(y, x) == light)
          image(y, x) = static_cast<uint16_t>(light + (x * 37) % 400);
      }
    }
    const OvraImage in = {
        OVRA_PAF_RAW10, size.width, size.height, {image.data}, {static_cast<int32_t>(image.step)}};
    const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
    const HelvarRawLevels levels{};
    HelvarRunTuning tuning{};
    tuning.faceList = &list;
    std::vector<uint16_t> gains(static_cast<size_t>(size.area() / 4));
    ASSERT_EQ(
        TonemappingBayerResultWithGuided(nullptr, &in, gains.data(), size.width / 2,
                                         size.height / 2, &levels, 0, black, 1, &gamma, &tuning),
        kOk);
    EXPECT_EQ(gains, gainsByTheRules(image, QBP_RGGB, black, 1, gamma, faces));
    EXPECT_NE(gains, gainsByTheRules(image, QBP_RGGB, black, 1, gamma));
  }
}

// The smallest frames with faces: an eighth-size guide of two by two pixels still pulls the faces
// toward the middle exposure, a frame one quad wide or high is refused. In a frame 24 pixels wide
// the enlarged mask covers 8 of its 12 quad columns, and the last of them is repeated to the edge.
// A frame 16 pixels high is the lowest that has faces.
TEST(BayerToneMapping, SmallestFramesFollowTheirRules) {
  const uint32_t black[4] = {256, 240, 272, 256};
  for (const auto& [width, height, face] : {std::tuple{24, 24, OvraRect{-4, 2, 15, 22}},
                                            {16, 24, OvraRect{-8, 2, 16, 22}},
                                            {24, 24, OvraRect{-8, 2, 16, 22}},
                                            {24, 16, OvraRect{-8, -2, 16, 14}}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const cv::Size size(width, height);
    std::vector<OvraRect> faces = {face};
    faceInfo list{.lFaceNum = 1, .pFaceRects = faces.data()};
    cv::Mat1w image(size, uint16_t{200});
    // Light where the lens gain comes from known nodes: the middle grid row only falls on a quad
    // row when the frame has 12 of them.
    for (const int row : height == 24 ? std::vector{0, 1, 12, 13} : std::vector{0, 1})
      image.row(row).setTo(1400);
    const OvraImage in = {
        OVRA_PAF_RAW10, size.width, size.height, {image.data}, {static_cast<int32_t>(image.step)}};
    const HelvarGammaCurve& gamma = HelvarSelectGammaCurve(0);
    const HelvarRawLevels levels{};
    HelvarRunTuning tuning{};
    tuning.faceList = &list;
    std::vector<uint16_t> gains(static_cast<size_t>(size.area() / 4));
    ASSERT_EQ(TonemappingBayerResultWithGuided(nullptr, &in, gains.data(), width / 2, height / 2,
                                               &levels, 0, black, 1, &gamma, &tuning),
              kOk);
    EXPECT_EQ(gains, gainsByTheRules(image, QBP_RGGB, black, 1, gamma, faces));
    EXPECT_NE(gains, gainsByTheRules(image, QBP_RGGB, black, 1, gamma));
    for (const auto& [w2, h2] : {std::pair{1, height / 2}, {width / 2, 1}}) {
      EXPECT_EQ(TonemappingBayerResultWithGuided(nullptr, &in, gains.data(), w2, h2, &levels, 0,
                                                 black, 1, &gamma, &tuning),
                kBadArgument)
          << w2 << " x " << h2;
    }
  }
}

TEST(BayerToneMapping, ToneCurvesKeepTheirShapeAndSurviveAnyWhiteCut) {
  // Without tuning: C2 alone, which lifts the lower half by one.
  const int16_t in[4] = {0, 2047, 4095, 1000};
  uint16_t out[4];
  HelvarToneCurveMap(out, in, 4, 1, nullptr);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 1023);
  EXPECT_EQ(out[3], 1000 * 1023 / 4095 + 1);
  // The S-curve: lowered below the middle, raised above it.
  HelvarRunTuning tuning{};
  tuning.midContrast = 20;
  const int16_t quarters[2] = {1025, 3075};  // indices 256 and 768
  uint16_t bent[2];
  HelvarToneCurveMap(bent, quarters, 2, 1, &tuning);
  EXPECT_EQ(bent[0], 257 - 25);
  EXPECT_EQ(bent[1], 768 + 25);
  // A white cut of all the range would leave no span to normalise by.
  tuning.whiteCut = 100;
  HelvarToneCurveMap(out, in, 4, 1, &tuning);
  EXPECT_EQ(out[2], 1023);
}

TEST(BayerToneMapping, GammaCurveBendsBothWaysFromItsLinearStart) {
  // The input that normalises to index i over 0..4095; the highlight curve without tuning then
  // adds one below 511.
  const auto inputOf = [](int i) { return static_cast<int16_t>((i * 4095 + 1022) / 1023); };
  const auto lifted = [](int v) { return v <= 510 ? v + 1 : v; };
  struct Case {
    int contrast;
    int index;
    int curve;
  };
  for (const Case c : {Case{100, 1, 28},
                       {100, 100, 320},
                       {100, 512, 724},
                       {100, 1023, 1023},
                       {-50, 6, 0},
                       {-50, 7, 1},
                       {-50, 100, 31},
                       {-50, 512, 362},
                       {-100, 100, 10},
                       {-100, 512, 256},
                       {-300, 512, 256}}) {
    HelvarRunTuning tuning{};
    tuning.gammaCurve = c.contrast;
    const int16_t in[2] = {inputOf(c.index), 4095};
    uint16_t out[2];
    HelvarToneCurveMap(out, in, 2, 1, &tuning);
    EXPECT_EQ(out[0], lifted(c.curve)) << c.contrast << " at " << c.index;
  }
}

// The highlight curve alone, at every index, against its rule: the exponent moves by 0.014 per
// step, x^g above 0.018 and a line below it, turned half a turn about the square's centre. An
// exponent of one half or less lifts the last entry to 1023, so that black stays at 0.
TEST(BayerToneMapping, HighlightCurveFollowsItsExponentAtEveryIndex) {
  std::vector<int16_t> in(1025);
  for (int i = 0; i < 1024; ++i) in[size_t(i)] = static_cast<int16_t>((i * 4095 + 1022) / 1023);
  in[1024] = 4095;
  std::vector<uint16_t> out(in.size());
  for (const int e : {30, -40, -80}) {
    HelvarRunTuning tuning{};
    tuning.highlightCurve = e;
    HelvarToneCurveMap(out.data(), in.data(), 1025, 1, &tuning);
    const double step = 0.014 * std::abs(e);
    const auto g = static_cast<float>(e >= 0 ? 1 + step : 1 / (1 + step));
    const auto r = static_cast<float>(std::pow(0.018f, g) / 0.018);
    int moved = 0;
    for (int i = 0; i < 1024; ++i) {
      const float x = static_cast<float>(1023 - i) / 1024;
      const float f = x > 0.018 ? std::pow(x, g) : x * r;
      const int expected = 1023 - std::min(static_cast<int>(f * 1023 + 0.5f), 1023);
      moved += std::abs(expected - i) > 8;
      ASSERT_EQ(out[size_t(i)], expected) << "exponent step " << e << " at " << i;
    }
    EXPECT_GT(moved, 500) << e;  // a curve that bends, not the straight one
  }
}

// The tone curves written out from their rules, in the precisions they name: the bounds from the
// plane's extremes and the tuning, the knee's hand-over, the gamma curve's Hermite start or its
// linear one, the highlight curve turned about the centre and the S-curve.
std::vector<uint16_t> toneCurvesByRule(const std::vector<int16_t>& in, const HelvarRunTuning* t) {
  int minimum = 65536, maximum = 0;
  for (const int16_t v : in)
    minimum = std::min<int>(minimum, v), maximum = std::max<int>(maximum, v);
  int lo = static_cast<int>(0.8 * std::min(minimum, 0));
  const int hi = std::max(maximum, 4095);
  int hiC = hi, e = 0, m = 0;
  float c = 0;
  if (t != nullptr) {
    lo += 4 * t->blackOffset;
    hiC = hi - (t->whiteCut * hi) / 100;
    c = t->gammaCurve >= 0 ? static_cast<float>(t->gammaCurve * 0.01)
                           : static_cast<float>(1 / (1 - t->gammaCurve * 0.01) - 1);
    e = t->highlightCurve;
    m = t->midContrast;
  }
  const int knee = std::min(hi >> 1, hiC - 2048);
  std::array<int, 1024> c1{}, c2{}, c3{};
  const float s = std::clamp(1 + c, 0.5f, 2.0f);
  for (int i = 0; i < 1024; ++i) {
    const float x = static_cast<float>(i) * (1.0f / 1023);
    double y = i / 1023.0;
    if (s > 1.00001f) {
      const float a = 1 / s;
      const float k = 2 * std::pow(32.0f, 1 / (a - 1));
      if (x > k) {
        y = std::pow(x, a);
      } else {
        const double tt = x / k, u = (k - x) / k;
        y = tt * tt * ((3 - 2 * tt) * std::pow(k, a) - k * a * std::pow(k, a - 1) * u) +
            32.0 * x * u * u;
      }
    } else if (s < 0.99999f) {
      const float b = 1 / s, sp = 1 / b;
      const float k = 2 * std::pow(32.0f, 1 / (sp - 1));
      const float x0 = std::pow(k, sp);
      y = x <= x0 ? k * x / x0 : std::pow(x, b);
    }
    // Near a contrast of 1 the knot's position underflows to 0 in single precision, and the rule
    // would divide 0 by 0 at the first entry; every curve starts at 0.
    if (i == 0) continue;
    c1[size_t(i)] =
        s > 1.00001f || s < 0.99999f ? static_cast<int>(static_cast<float>(y) * 1023 + 0.5f) : i;
  }
  const auto g = static_cast<float>(e >= 0 ? 1 + 0.014 * e : 1 / (1 - 0.014 * e));
  const auto r = static_cast<float>(std::pow(0.018f, g) / 0.018);
  for (int i = 0; i < 1024; ++i) {
    const float x = static_cast<float>(i) / 1024;
    const float f = static_cast<double>(x) > 0.018 ? std::pow(x, g) : x * r;
    c2[size_t(1023 - i)] = 1023 - std::min(static_cast<int>(f * 1023 + 0.5f), 1023);
  }
  const double sm = (1 + m * 0.005) - 1;
  for (int i = 0; i < 1024; ++i) {
    const int v = i < 512 ? i - static_cast<int>(sm * (256 - std::abs(i - 256)))
                          : i + static_cast<int>(sm * (256 - std::abs(i - 768)));
    c3[size_t(i)] = std::clamp(v, 0, 1023);
  }
  std::vector<uint16_t> out;
  for (const int16_t v : in) {
    const int p = v;
    const int a = (p - lo) * 1023 / (hi - lo);
    int index = a;
    if (p >= knee) {
      const int b = (p - lo) * 1023 / (hiC - lo);
      index = (b * (p - knee) + a * (hiC - p)) / (hiC - knee);
    }
    out.push_back(
        static_cast<uint16_t>(c3[size_t(c2[size_t(c1[size_t(std::clamp(index, 0, 1023))])])]));
  }
  return out;
}

// Every gamma setting from beyond one end of its range to beyond the other, each over a plane that
// reaches every index; and planes with negative samples, samples past the 12-bit white and raised
// black points and cut white points, where the knee hands over to the clipped normalisation.
TEST(BayerToneMapping, ToneCurvesFollowTheirRules) {
  std::vector<int16_t> ramp(1025);
  for (int i = 0; i < 1024; ++i) ramp[size_t(i)] = static_cast<int16_t>((i * 4095 + 1022) / 1023);
  ramp[1024] = 4095;
  std::vector<uint16_t> out(ramp.size());
  for (int gamma = -120; gamma <= 120; ++gamma) {
    HelvarRunTuning tuning{};
    tuning.gammaCurve = gamma;
    HelvarToneCurveMap(out.data(), ramp.data(), static_cast<int>(ramp.size()), 1, &tuning);
    ASSERT_EQ(out, toneCurvesByRule(ramp, &tuning)) << "gamma " << gamma;
  }
  std::vector<int16_t> wide;
  for (int v = -700; v <= 6200; v += 7) wide.push_back(static_cast<int16_t>(v));
  std::vector<int16_t> bright;
  for (int v = 0; v <= 9000; v += 5) bright.push_back(static_cast<int16_t>(v));
  // A plane that stays below the 12-bit white still normalises by it.
  std::vector<int16_t> dim;
  for (int v = 0; v <= 3100; v += 3) dim.push_back(static_cast<int16_t>(v));
  struct Case {
    int highlight, black, gamma, white, mid;
  };
  for (const Case& c :
       {Case{0, 0, 0, 0, 20}, Case{30, 5, 100, 10, 20}, Case{-40, -3, -50, 30, 20},
        Case{12, 40, 37, 55, 20}, Case{0, -20, -100, 5, 60}, Case{0, 0, 0, 0, 250}}) {
    HelvarRunTuning tuning{};
    tuning.highlightCurve = c.highlight;
    tuning.blackOffset = c.black;
    tuning.gammaCurve = c.gamma;
    tuning.whiteCut = c.white;
    tuning.midContrast = c.mid;
    for (const std::vector<int16_t>* plane : {&wide, &bright, &dim}) {
      std::vector<uint16_t> toned(plane->size());
      HelvarToneCurveMap(toned.data(), plane->data(), static_cast<int>(plane->size()), 1, &tuning);
      EXPECT_EQ(toned, toneCurvesByRule(*plane, &tuning))
          << c.highlight << " " << c.black << " " << c.gamma << " " << c.white << " " << c.mid
          << (plane == &wide     ? " wide"
              : plane == &bright ? " bright"
                                 : " dim");
    }
  }
  std::vector<uint16_t> untuned(wide.size());
  HelvarToneCurveMap(untuned.data(), wide.data(), static_cast<int>(wide.size()), 1, nullptr);
  EXPECT_EQ(untuned, toneCurvesByRule(wide, nullptr));
}

TEST(BayerToneMapping, ReductionAndBoxMeanHoldAtTheirEdges) {
  const int16_t row[5] = {10, 20, 30, 40, 50};
  int16_t half[3];
  HelvarPyramidReduce(row, 5, 5, 1, half, 3);
  EXPECT_EQ(half[0], 15);
  EXPECT_EQ(half[1], 30);
  EXPECT_EQ(half[2], 45);

  cv::Mat plane(30, 30, CV_8UC1, cv::Scalar(255));
  for (const int r : {4, 5}) {
    ASSERT_EQ(HelvarBoxMean8u(nullptr, plane.data, 30, 30, 30, r, 0), kOk);
    EXPECT_EQ(cv::countNonZero(plane != 255), 0) << r;
  }
  plane.setTo(0);
  plane.at<uint8_t>(15, 15) = 255;
  ASSERT_EQ(HelvarBoxMean8u(nullptr, plane.data, 30, 30, 30, 5, 0), kOk);
  EXPECT_EQ(cv::countNonZero(plane == 2), 121);
  // A window sum of 121 x 135 + 49 = 16384 puts the product 16384 x 542 exactly half-way between
  // 135 and 136: it rounds up.
  plane.setTo(135);
  plane(cv::Rect(12, 12, 7, 7)).setTo(136);
  ASSERT_EQ(HelvarBoxMean8u(nullptr, plane.data, 30, 30, 30, 5, 0), kOk);
  EXPECT_EQ(plane.at<uint8_t>(15, 15), 136);
}

// Both routines against their rules on random planes of odd and even sides: the reduction's
// 1 2 1 taps, 1 1 at the ends, and its rounding by the total; the box mean of the plane with its
// edges repeated, through the Q16 reciprocal of the window's area.
TEST(BayerToneMapping, ReductionAndBoxMeanFollowTheirRules) {
  cv::RNG random(53);
  for (const auto& [w, h] : {std::pair{9, 7}, {8, 6}, {2, 5}, {13, 2}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const int pitch = w + 3, dw = (w + 1) / 2, dh = (h + 1) / 2;
    std::vector<int16_t> src(size_t(pitch) * h);
    for (int16_t& v : src) v = static_cast<int16_t>(random.uniform(-2000, 9000));
    std::vector<int16_t> dst(size_t(dw + 2) * (dh + 1), 77);
    HelvarPyramidReduce(src.data(), pitch, w, h, dst.data(), dw + 2);
    // Source indices and weights of destination index q along a side of n.
    const auto taps = [](int q, int n) {
      if (q == 0) return std::vector<std::pair<int, int>>{{0, 1}, {1, 1}};
      if (2 * q + 1 >= n) return std::vector<std::pair<int, int>>{{n - 2, 1}, {n - 1, 1}};
      return std::vector<std::pair<int, int>>{{2 * q - 1, 1}, {2 * q, 2}, {2 * q + 1, 1}};
    };
    for (int i = 0; i <= dh; ++i) {
      for (int j = 0; j < dw + 2; ++j) {
        int expected = 77;
        if (i < dh && j < dw) {
          int sum = 0, total = 0;
          for (const auto& [row, a] : taps(i, h))
            for (const auto& [col, b] : taps(j, w)) {
              sum += a * b * src[size_t(row * pitch + col)];
              total += a * b;
            }
          expected = (sum + total / 2) >> (total == 16 ? 4 : total == 8 ? 3 : 2);
        }
        ASSERT_EQ(dst[size_t(i * (dw + 2) + j)], expected) << j << " " << i;
      }
    }
  }
  for (const auto& [w, h, r] : {std::tuple{17, 11, 5},
                                {12, 16, 4},
                                {5, 3, 4},
                                {20, 9, 1},
                                {1, 1, 0},
                                {1, 6, 2},
                                {7, 1, 3}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h << ", radius " << r);
    cv::Mat1b plane(h, w + 2);
    random.fill(plane, cv::RNG::UNIFORM, 0, 256);
    plane(0, 0) = 255;
    const cv::Mat1b before = plane.clone();
    ASSERT_EQ(HelvarBoxMean8u(nullptr, plane.data, w, h, w + 2, r, 0), kOk);
    const int d = 2 * r + 1;
    const int64_t recip = (int64_t{d} * d + 131072) / (2 * d * d);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w + 2; ++x) {
        int expected = before(y, x);  // the pitch's spare columns stay
        if (x < w) {
          int64_t sum = 0;
          for (int v = -r; v <= r; ++v)
            for (int u = -r; u <= r; ++u)
              sum += before(std::clamp(y + v, 0, h - 1), std::clamp(x + u, 0, w - 1));
          expected = static_cast<int>(std::min<int64_t>((sum * recip + 32768) >> 16, 255));
        }
        ASSERT_EQ(plane(y, x), expected) << x << " " << y;
      }
    }
  }
  EXPECT_EQ(HelvarBoxMean8u(nullptr, nullptr, 0, 4, 4, 1, 0), kBadArgument);
}

TEST(BayerToneMapping, ColourGuidedFilterSumsWideWindowsWithoutOverflow) {
  // A flat guide leaves only the window means: the mean of means, which a double box filter gives.
  const int side = 300;
  cv::Mat guide(side, side, CV_8UC3, cv::Scalar::all(250));
  cv::Mat input = randomImage({side, side}, CV_8UC1, 60, 200, 3);
  OvraImage g = {OVRA_PAF_BGR, side, side, {guide.data}, {static_cast<int>(guide.step)}};
  cv::Mat output(side, side, CV_8UC1);
  OvraImage in = {OVRA_PAF_GRAY, side, side, {input.data}, {side}};
  OvraImage out = {OVRA_PAF_GRAY, side, side, {output.data}, {side}};
  for (const int radius : {4, 100}) {
    ASSERT_EQ(HelvarColorGuidedFilter(nullptr, &g, &in, radius, nullptr, &out, 16.0), kOk);
    cv::Mat once, twice;
    cv::blur(input, once, {2 * radius + 1, 2 * radius + 1}, {-1, -1}, cv::BORDER_REPLICATE);
    cv::blur(once, twice, {2 * radius + 1, 2 * radius + 1}, {-1, -1}, cv::BORDER_REPLICATE);
    EXPECT_LE(maxDifference(output, twice), 2) << radius;
  }
}

TEST(BayerToneMapping, GuideRowsRepeatTheEdgeAndTakeChromaByPairs) {
  // 4:2:0 with V before U: row 1 reads the first chroma row.
  cv::Mat planes(6, 4, CV_8UC1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) planes.at<uint8_t>(y, x) = static_cast<uint8_t>(10 * y + x);
  const OvraImage guide = {OVRA_PAF_YUV420_VUVU, 4, 4, {planes.data, planes.ptr(4)}, {4, 4}};
  constexpr int r = 2;
  std::array<uint8_t, 2 + 2 * r> c0{}, c1{}, c2{};
  HelvarGuideRowFetch(&guide, r, 1, 2, 1, c0.data() + r, c1.data() + r, c2.data() + r);
  // Columns -2 .. 3 from left 1: image columns 0, 0, 1, 2, 3, 3.
  EXPECT_EQ(c0, (std::array<uint8_t, 6>{10, 10, 11, 12, 13, 13}));
  EXPECT_EQ(c1, (std::array<uint8_t, 6>{41, 41, 41, 43, 43, 43}));  // U: the odd bytes
  EXPECT_EQ(c2, (std::array<uint8_t, 6>{40, 40, 40, 42, 42, 42}));
  // U before V: the even bytes are U.
  const OvraImage uFirst = {OVRA_PAF_YUV420_LP, 4, 4, {planes.data, planes.ptr(4)}, {4, 4}};
  HelvarGuideRowFetch(&uFirst, r, 1, 2, 1, c0.data() + r, c1.data() + r, c2.data() + r);
  EXPECT_EQ(c0, (std::array<uint8_t, 6>{10, 10, 11, 12, 13, 13}));
  EXPECT_EQ(c1, (std::array<uint8_t, 6>{40, 40, 40, 42, 42, 42}));
  EXPECT_EQ(c2, (std::array<uint8_t, 6>{41, 41, 41, 43, 43, 43}));
}

// The colour guided filter against its rule in double precision: window sums of the guide's three
// channels and the input with the image's edges repeated, a window all 0 or all 255 left to its
// mean in Q4, the covariance solve by cofactors with the integer part of eps on the diagonal and a
// nearly singular system giving no slope, Q10 slopes and a Q4 offset truncated, then their window
// means inside the region and the fit evaluated at the pixel.
cv::Mat1b colourGuidedByRule(const std::vector<cv::Mat1b>& guide, const cv::Mat1b& input, int r,
                             OvraRect g, double eps) {
  const int W = g.right - g.left, H = g.bottom - g.top, d = 2 * r + 1;
  const int64_t n = int64_t{d} * d;
  const double f = 1.0 / static_cast<double>(n), e = std::trunc(eps);
  const auto at = [&](const cv::Mat1b& m, int x, int y) {
    return int64_t{m(std::clamp(g.top + y, 0, m.rows - 1), std::clamp(g.left + x, 0, m.cols - 1))};
  };
  std::vector<std::array<int64_t, 4>> coef(size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int64_t S[3] = {}, Sp = 0, Sjk[3][3] = {}, Skp[3] = {};
      for (int v = -r; v <= r; ++v) {
        for (int u = -r; u <= r; ++u) {
          int64_t c[3];
          for (int k = 0; k < 3; ++k) c[k] = at(guide[k], x + u, y + v);
          const int64_t p = at(input, x + u, y + v);
          Sp += p;
          for (int j = 0; j < 3; ++j) {
            S[j] += c[j];
            Skp[j] += c[j] * p;
            for (int k = 0; k < 3; ++k) Sjk[j][k] += c[j] * c[k];
          }
        }
      }
      std::array<int64_t, 4>& out = coef[size_t(y) * W + x];
      if (Sp < 1 || Sp >= 255 * n) {
        out = {0, 0, 0, 16 * Sp / n};
        continue;
      }
      double m[3], s[3][3], c[3];
      for (int k = 0; k < 3; ++k) m[k] = S[k] * f;
      const double mp = Sp * f;
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) s[j][k] = Sjk[j][k] * f - m[j] * m[k] + (j == k ? e : 0);
        c[j] = Skp[j] * f - m[j] * mp;
      }
      const double C00 = s[1][1] * s[2][2] - s[1][2] * s[1][2];
      const double C01 = s[1][2] * s[0][2] - s[0][1] * s[2][2];
      const double C02 = s[0][1] * s[1][2] - s[1][1] * s[0][2];
      const double C11 = s[0][0] * s[2][2] - s[0][2] * s[0][2];
      const double C12 = s[0][1] * s[0][2] - s[0][0] * s[1][2];
      const double C22 = s[0][0] * s[1][1] - s[0][1] * s[0][1];
      const double det = s[0][0] * C00 + s[0][1] * C01 + s[0][2] * C02;
      const double size =
          std::abs(s[0][0] * C00) + std::abs(s[0][1] * C01) + std::abs(s[0][2] * C02);
      const double q = std::abs(det) > 1e-15 * size ? 1 / det : 0;
      const double a0 = q * (C00 * c[0] + C01 * c[1] + C02 * c[2]);
      const double a1 = q * (C01 * c[0] + C11 * c[1] + C12 * c[2]);
      const double a2 = q * (C02 * c[0] + C12 * c[1] + C22 * c[2]);
      const double b = mp - (a0 * m[0] + a1 * m[1] + a2 * m[2]);
      out = {static_cast<int64_t>(a0 * 1024), static_cast<int64_t>(a1 * 1024),
             static_cast<int64_t>(a2 * 1024), static_cast<int64_t>(b * 16)};
    }
  }
  cv::Mat1b result(H, W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int64_t sums[4] = {};
      for (int v = -r; v <= r; ++v)
        for (int u = -r; u <= r; ++u)
          for (int k = 0; k < 4; ++k)
            sums[k] +=
                coef[size_t(std::clamp(y + v, 0, H - 1)) * W + std::clamp(x + u, 0, W - 1)][k];
      int64_t q = sums[3] / n * 64;
      for (int k = 0; k < 3; ++k) q += sums[k] / n * at(guide[k], x, y);
      result(y, x) = static_cast<uint8_t>(std::clamp<int64_t>(q >> 10, 0, 255));
    }
  }
  return result;
}

TEST(BayerToneMapping, ColourGuidedFilterFollowsItsRule) {
  cv::RNG random(71);
  const cv::Size size(17, 13);
  // Three planes that follow one another loosely, so the fit has slopes of both signs.
  std::vector<cv::Mat1b> planes;
  for (int k = 0; k < 3; ++k) planes.emplace_back(size);
  cv::Mat1b input(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int base = random.uniform(0, 256);
      for (int k = 0; k < 3; ++k) {
        planes[k](y, x) =
            cv::saturate_cast<uint8_t>(k == 1 ? 255 - base : base + random.uniform(-60, 61));
      }
      input(y, x) = cv::saturate_cast<uint8_t>(base / 2 + random.uniform(0, 100));
    }
  }
  // Windows all 0 and all 255 at two corners, and windows that hold a single 1 among zeros.
  input(cv::Rect(0, 0, 6, 6)).setTo(0);
  input(cv::Rect(11, 7, 6, 6)).setTo(255);
  input(2, 2) = 1;
  cv::Mat1b yuv(size.height * 3, size.width);
  for (int k = 0; k < 3; ++k)
    planes[k].copyTo(yuv(cv::Rect(0, k * size.height, size.width, size.height)));
  const OvraImage planar = {OVRA_PAF_YUV444PLANAR,
                            size.width,
                            size.height,
                            {yuv.ptr(0), yuv.ptr(size.height), yuv.ptr(2 * size.height)},
                            {size.width, size.width, size.width}};
  struct Case {
    int r;
    OvraRect region;
    double eps;
  };
  // The last region is a single row, whose every window repeats that row of coefficients.
  for (const Case& c :
       {Case{2, {0, 0, 17, 13}, 16.0}, Case{1, {3, 2, 12, 10}, 15.9}, Case{3, {5, 4, 16, 12}, 0.9},
        Case{2, {1, 1, 16, 12}, 400.0}, Case{2, {2, 6, 15, 7}, 16.0}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.r << ", eps " << c.eps);
    cv::Mat1b output(size, uint8_t{7});
    OvraImage in = {OVRA_PAF_GRAY, size.width, size.height, {input.data}, {size.width}};
    OvraImage out = {OVRA_PAF_GRAY, size.width, size.height, {output.data}, {size.width}};
    ASSERT_EQ(HelvarColorGuidedFilter(nullptr, &planar, &in, c.r, &c.region, &out, c.eps), kOk);
    const cv::Rect inside(c.region.left, c.region.top, c.region.right - c.region.left,
                          c.region.bottom - c.region.top);
    EXPECT_EQ(
        maxDifference(output(inside), colourGuidedByRule(planes, input, c.r, c.region, c.eps)), 0);
    cv::Mat1b outside = output.clone();
    outside(inside).setTo(7);
    EXPECT_EQ(cv::countNonZero(outside != 7), 0);  // nothing written beyond the region
    // The same channels interleaved, three bytes to a pixel, give the same result, for every
    // format code below 0x500.
    cv::Mat bytes;
    cv::merge(planes, bytes);
    for (const uint32_t format : {uint32_t{OVRA_PAF_BGR}, uint32_t{0x4ff}}) {
      const OvraImage interleaved = {
          format, size.width, size.height, {bytes.data}, {static_cast<int32_t>(bytes.step)}};
      cv::Mat1b again(size, uint8_t{7});
      OvraImage out2 = {OVRA_PAF_GRAY, size.width, size.height, {again.data}, {size.width}};
      ASSERT_EQ(HelvarColorGuidedFilter(nullptr, &interleaved, &in, c.r, &c.region, &out2, c.eps),
                kOk);
      EXPECT_EQ(maxDifference(again, output), 0) << format;
    }
  }
  // Two equal channels leave the system singular without eps: no slope, the window mean alone.
  // Channels one level apart are singular too, but their determinants come out of the rounding
  // as tiny values either side of the threshold. A flat guide leaves nothing at all to compare the
  // determinant with.
  cv::Mat1b raised;
  cv::min(planes[0], 254, raised);
  const cv::Mat1b flat(size, uint8_t{90});
  for (const std::vector<cv::Mat1b>& guide :
       {std::vector{planes[0], planes[0], planes[2]},
        std::vector{raised, cv::Mat1b(raised + 1), planes[2]}, std::vector{flat, flat, flat}}) {
    cv::Mat1b stacked(size.height * 3, size.width);
    for (int k = 0; k < 3; ++k)
      guide[k].copyTo(stacked(cv::Rect(0, k * size.height, size.width, size.height)));
    const OvraImage singular = {
        OVRA_PAF_YUV444PLANAR,
        size.width,
        size.height,
        {stacked.ptr(0), stacked.ptr(size.height), stacked.ptr(2 * size.height)},
        {size.width, size.width, size.width}};
    cv::Mat1b output(size);
    OvraImage in = {OVRA_PAF_GRAY, size.width, size.height, {input.data}, {size.width}};
    OvraImage out = {OVRA_PAF_GRAY, size.width, size.height, {output.data}, {size.width}};
    ASSERT_EQ(HelvarColorGuidedFilter(nullptr, &singular, &in, 2, nullptr, &out, 0.0), kOk);
    EXPECT_EQ(maxDifference(output, colourGuidedByRule(guide, input, 2, {0, 0, 17, 13}, 0.0)), 0);
  }
}

}  // namespace
}  // namespace zephyl::test
