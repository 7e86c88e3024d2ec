#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"
#include "imgcore/cv_view.h"
#include "pipeline/colour_steps.h"
#include "pipeline/frames.h"
#include "pipeline/lens_shading.h"

namespace zephyl::test {
namespace {

TEST(ColourSteps, NoiseBackFillFollowsTheWhiteBalance) {
  cv::Mat source(4, 4, CV_16UC1, cv::Scalar(1000)), target(4, 4, CV_16UC1, cv::Scalar(2000));
  _tag_RAWImage s = recordOf(source), t = recordOf(target);
  s.awb_gain[0] = 2.0f;
  s.awb_gain[2] = 1.5f;
  backfill_raw_nosie(s, t, 0);
  EXPECT_EQ(target.at<uint16_t>(0, 0), 1500);                                // red half way: kR 512
  EXPECT_EQ(target.at<uint16_t>(0, 1), 1000);                                // green all the way
  EXPECT_EQ(target.at<uint16_t>(1, 1), 2000 + ((512 + 683 * -1000) >> 10));  // blue
  cv::Mat again(4, 4, CV_16UC1, cv::Scalar(2000));
  _tag_RAWImage untouched = recordOf(again);
  backfill_raw_nosie(s, untouched, 100);
  EXPECT_EQ(cv::countNonZero(again != 2000), 0);
}

// A white-balance gain far below 1 makes a fill share beyond what int holds: the sample moves
// towards the source as far as its 16 bits go, and no further.
TEST(ColourSteps, NoiseBackFillHoldsTinyWhiteBalanceGains) {
  cv::Mat source(4, 4, CV_16UC1, cv::Scalar(3000)), target(4, 4, CV_16UC1, cv::Scalar(2000));
  _tag_RAWImage s = recordOf(source), t = recordOf(target);
  s.awb_gain[0] = 1e-7f;
  s.awb_gain[2] = 1e-30f;
  backfill_raw_nosie(s, t, 0);
  EXPECT_EQ(target.at<uint16_t>(0, 0), INT16_MAX);  // red
  EXPECT_EQ(target.at<uint16_t>(0, 1), 3000);       // green, at gain 1
  EXPECT_EQ(target.at<uint16_t>(1, 1), INT16_MAX);  // blue
}

// Only the face's share gives green back (intensity 0; the others 100). It counts where the face
// and portrait masks overlap on more than ten pixels and on more than four fifths of the face, a
// pixel counting from a mask value of 33 on. Green goes from 2000 towards 1000 by the face share
// blended with the mask value: 132/1024 of the way at 33, 1020/1024 at 255.
TEST(ColourSteps, BackFillGivesTheFaceItsShareOnlyWhereThePortraitCoversIt) {
  struct Case {
    int portraitPixels, facePixels, value, green;
    int portraitRows = 4, faceRows = 4;
  };
  const Case cases[] = {
      {16, 16, 33, 2000 - 129},
      {16, 16, 32, 2000},
      {11, 11, 255, 2000 - 997},
      {10, 10, 255, 2000},
      {12, 15, 255, 2000},
      {13, 15, 255, 2000 - 997},
      // A face mask taller than the portrait's is counted at the portrait's pixels: 12 of 12.
      {12, 16, 255, 2000 - 997, 3, 4},
  };
  for (const Case& c : cases) {
    cv::Mat bgr(4, 4, CV_16SC3, cv::Scalar(1000, 2000, 3000));
    cv::Mat green(4, 4, CV_16SC1, cv::Scalar(1000));
    // The portrait's rows are the top of a 4 x 4 block of zeros, so that nothing past them counts.
    cv::Mat_<uint8_t> block(4, 4, uint8_t{0}), face(c.faceRows, 4, uint8_t{0});
    cv::Mat_<uint8_t> portrait = block.rowRange(0, c.portraitRows);
    for (int i = 0; i < c.portraitPixels; ++i)
      portrait(i / 4, i % 4) = static_cast<uint8_t>(c.value);
    for (int i = 0; i < c.facePixels; ++i) face(i / 4, i % 4) = static_cast<uint8_t>(c.value);
    std::vector<zvk::Mat> planes = {zvk::zvkView(green), zvk::zvkView(green), zvk::zvkView(green)};
    zvk::Mat target = zvk::zvkView(bgr), portraitMask = zvk::zvkView(portrait),
             faceMask = zvk::zvkView(face);
    EXPECT_EQ(backfill_rgb_noise_channel_lum_mask(planes, target, portraitMask, faceMask, 14, 100,
                                                  100, 0),
              0);
    const int shift = c.green - 2000;
    EXPECT_EQ(bgr.at<cv::Vec3s>(0, 0), cv::Vec3s(1000 + shift, c.green, 3000 + shift))
        << c.portraitPixels << " " << c.facePixels << " " << c.value;
  }
}

TEST(ColourSteps, SaturationGreysOrKeepsTheFaces) {
  cv::Mat bgr(2, 2, CV_16SC3, cv::Scalar(2000, 4000, 8000));
  zvk::Mat image = zvk::zvkView(bgr);
  zvk::Mat none;
  ApplyRawSat(image, none, -100);
  const cv::Vec3s grey = bgr.at<cv::Vec3s>(0, 0);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_EQ(grey[0], (255 * 5000 + 128) >> 8);  // halfway between the extremes, blended by 255/256

  cv::Mat faces(1, 1, CV_8UC1, cv::Scalar(255));
  zvk::Mat mask = zvk::zvkView(faces);
  cv::Mat kept(2, 2, CV_16SC3, cv::Scalar(100, 4000, 16383));
  zvk::Mat keptImage = zvk::zvkView(kept);
  ApplyRawSat(keptImage, mask, 100);
  EXPECT_EQ(kept.at<cv::Vec3s>(1, 1), cv::Vec3s(100, 3984, 16319));
}

TEST(ColourSteps, MaskFusionKeepsTheFirstImageWhereExcluded) {
  cv::Mat a(1, 3, CV_8UC3, cv::Scalar::all(100)), b(1, 3, CV_8UC3, cv::Scalar::all(200));
  cv::Mat weight = (cv::Mat_<uint8_t>(1, 3) << 255, 255, 0);
  cv::Mat exclude = (cv::Mat_<uint8_t>(1, 3) << 0, 1, 0);
  zvk::Mat za = zvk::zvkView(a), zb = zvk::zvkView(b), zw = zvk::zvkView(weight),
           ze = zvk::zvkView(exclude);
  LinearFusion_BGR_onlyghostmask255_src255(za, zb, zw, ze, zb);
  EXPECT_EQ(b.at<cv::Vec3b>(0, 0)[0], (200 * 255) >> 8);
  EXPECT_EQ(b.at<cv::Vec3b>(0, 1)[0], (100 * 255) >> 8);
  EXPECT_EQ(b.at<cv::Vec3b>(0, 2)[0], (100 * 255) >> 8);
}

// The low frame, shaded with a warmer balance ((2.0, 1.0, 1.5) gives (2.4, 1.0, 1.38), taken to
// Q10 without rounding), pulled towards grey where the mask exceeds 8 and blended with the
// reference by the mask.
TEST(ColourSteps, LowExposureWhiteBalanceBlendsByTheMask) {
  struct Case {
    int mask;
    int expected[3];  // R, G, B
  };
  // At 255, R 2399, G 1000, B 1379 move towards their mean 1592 by 1000 / 32768 of the way:
  // 2374, 1018, 1385, then lose 1/256.
  const Case cases[] = {
      {0, {7968, 7968, 7968}},
      {255, {2364, 1014, 1379}},
      {8,
       {(2400 * 8 + 247 * 8000) >> 8, (1000 * 8 + 247 * 8000) >> 8, (1379 * 8 + 247 * 8000) >> 8}},
      {9,
       {(2375 * 9 + 246 * 8000) >> 8, (1018 * 9 + 246 * 8000) >> 8, (1385 * 9 + 246 * 8000) >> 8}}};
  _tag_QEN_LenshadingTable shading{};
  shading.lsc_w = QEN_ZEPHYL_LSC_WIDTH;
  shading.lsc_h = QEN_ZEPHYL_LSC_HEIGHT;
  for (const BayerPattern pattern : {QBP_RGGB, QBP_GBRG}) {
    const BayerLayout layout(pattern);
    for (const Case& c : cases) {
      cv::Mat refRaw(8, 12, CV_16UC1, cv::Scalar(8000)), lowRaw(8, 12, CV_16UC1, cv::Scalar(1000));
      _tag_RAWImage ref = recordOf(refRaw, 14, pattern), low = recordOf(lowRaw, 14, pattern);
      low.awb_gain[0] = 2.0f;
      low.awb_gain[2] = 1.5f;
      cv::Mat weights(2, 3, CV_8UC1, cv::Scalar(c.mask));
      zvk::Mat mask = zvk::zvkView(weights), gains(8, 12, zvk::k16UC1);
      adjust_lowImg_awb(ref, low, mask, gains, &shading);
      const std::array<int, 4> cell = cellAt(lowRaw, 6, 4);
      for (const auto& [channel, colour] :
           {std::pair{kBayerR, 0}, std::pair{kBayerGb, 1}, std::pair{kBayerB, 2}}) {
        EXPECT_EQ(cell[layout.position(channel)], c.expected[colour])
            << "pattern " << pattern << " mask " << c.mask << " colour " << colour;
      }
    }
  }
}

// By position under any pattern: the fill rounds halves toward positive, and a fill share above 1
// (a white-balance gain below 1) overshoots the source no further than black.
TEST(ColourSteps, NoiseBackFillByPositionRoundsAndStaysInRange) {
  struct Case {
    BayerPattern pattern;
    float redGain;
    int source, target;
    std::array<int, 4> expected;  // by position
  };
  // GBRG puts red bottom left and blue top right; share 512 takes -1001 to -500.5, rounded to -500,
  // share 683 to -667.7, rounded to -668. Share 2048 moves 120 by twice -70 and stops at 0.
  const Case cases[] = {{QBP_GBRG, 2.0f, 1000, 2001, {1000, 1333, 1501, 1000}},
                        {QBP_BGGR, 2.0f, 1000, 2001, {1333, 1000, 1000, 1501}},
                        {QBP_RGGB, 0.5f, 50, 120, {0, 50, 50, 73}},
                        {QBP_RGGB, 0.5f, 120, 50, {190, 120, 120, 97}}};
  for (const Case& c : cases) {
    cv::Mat source(4, 6, CV_16UC1, cv::Scalar(c.source)), target(4, 6, CV_16UC1, c.target);
    _tag_RAWImage s = recordOf(source, 14, c.pattern), t = recordOf(target, 14, c.pattern);
    s.awb_gain[0] = c.redGain;
    s.awb_gain[2] = 1.5f;
    EXPECT_EQ(backfill_raw_nosie(s, t, 0), 0);
    EXPECT_EQ(cellAt(target, 4, 2), c.expected) << "pattern " << c.pattern << " red " << c.redGain;
  }
}

// The BGR fill against its rule on every pixel: masks smaller than the image, shares with a
// fraction, a portrait share blended by the portrait mask, and greens that leave the range.
TEST(ColourSteps, BackFillFollowsBothMasksOnEveryPixel) {
  const cv::Size size(9, 6);
  cv::Mat_<cv::Vec3s> bgr(size);
  cv::Mat_<int16_t> green(size);
  cv::RNG rng(5);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 16384);
  rng.fill(green, cv::RNG::UNIFORM, -3000, 20000);
  const auto share = [](int intensity) {
    return static_cast<int>((100 - intensity) / 100.0 * 1024 + 0.5);
  };
  // The face lies on the portrait in 14 of its 14 pixels, or in 10.
  for (const int covered : {14, 10}) {
    cv::Mat_<uint8_t> portrait(4, 4, uint8_t{0}), face(4, 4, uint8_t{0});
    rng.fill(portrait, cv::RNG::UNIFORM, 0, 256);
    for (int i = 0; i < 16; ++i) {
      face(i / 4, i % 4) = i < 14 ? static_cast<uint8_t>(40 + 15 * i) : 0;
      if (i < 14) portrait(i / 4, i % 4) = i < covered ? 255 : 0;
    }
    cv::Mat_<cv::Vec3s> out = bgr.clone();
    std::vector<zvk::Mat> planes = {zvk::Mat(), zvk::zvkView(green)};
    zvk::Mat target = zvk::zvkView(out), p = zvk::zvkView(portrait), f = zvk::zvkView(face);
    EXPECT_EQ(backfill_rgb_noise_channel_lum_mask(planes, target, p, f, 14, 30, 1, 60), 0);

    cv::Mat_<uint8_t> pWide, fWide;
    cv::resize(portrait, pWide, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(face, fWide, size, 0, 0, cv::INTER_LINEAR);
    const bool overlap = covered > 10;
    int faults = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        int k = share(30);
        const int pm = pWide(y, x), qm = fWide(y, x);
        if (pm) k = (share(1) * pm + (255 - pm) * k + 128) >> 8;
        if (qm && overlap) k = (share(60) * qm + (255 - qm) * k + 128) >> 8;
        const cv::Vec3s in = bgr(y, x);
        const int g = std::clamp(
            in[1] + static_cast<int>(std::floor(k * (green(y, x) - in[1]) / 1024.0)), 0, 16383);
        const cv::Vec3s expected(static_cast<int16_t>(std::clamp(in[0] - in[1] + g, 0, 16383)),
                                 static_cast<int16_t>(g),
                                 static_cast<int16_t>(std::clamp(in[2] - in[1] + g, 0, 16383)));
        faults += out(y, x) != expected;
      }
    }
    EXPECT_EQ(faults, 0) << covered << " covered";
  }
}

// Saturation against its rule in single precision on every pixel, with a face mask smaller than
// the image and strengths on both sides and beyond the range.
TEST(ColourSteps, SaturationFollowsItsRuleOnEveryPixel) {
  const cv::Size size(7, 5);
  cv::Mat_<cv::Vec3s> bgr(size);
  cv::RNG rng(9);
  rng.fill(bgr, cv::RNG::UNIFORM, 0, 16384);
  bgr(0, 0) = cv::Vec3s(5000, 5010, 5016);  // 16 / 16383 apart: left alone
  bgr(0, 1) = cv::Vec3s(5000, 5010, 5017);
  bgr(1, 0) = cv::Vec3s(200, 900, 400);  // dark, so its lightness is below one half
  cv::Mat_<uint8_t> faces(2, 3);
  rng.fill(faces, cv::RNG::UNIFORM, 0, 256);
  cv::Mat_<uint8_t> wide;
  cv::resize(faces, wide, size, 0, 0, cv::INTER_LINEAR);
  for (const int saturation : {-150, -100, -40, 30, 70, 100, 150}) {
    cv::Mat_<cv::Vec3s> out = bgr.clone();
    zvk::Mat image = zvk::zvkView(out), mask = zvk::zvkView(faces);
    ApplyRawSat(image, mask, saturation);
    const float s = static_cast<float>(std::clamp(saturation, -100, 100)) / 100;
    constexpr float W = 16383;
    int faults = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const cv::Vec3s c = bgr(y, x);
        const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
        cv::Vec3s expected = c;
        if ((mx - mn) / W >= 0.001f) {
          const float sum = (mx + mn) / W, L = sum * 0.5f, LW = L * W;
          for (int i = 0; i < 3; ++i) {
            int n;
            if (s < 0) {
              n = static_cast<int>(LW + (s + 1) * (c[i] - LW));
            } else {
              const float S = ((mx - mn) / W) / (L < 0.5f ? sum : 2 - sum);
              const float a = S + s >= 1 ? S : 1 - s;
              n = static_cast<int>(c[i] + (1 / a - 1) * (c[i] - LW));
            }
            n = std::clamp(n, 0, 16383);
            expected[i] =
                static_cast<int16_t>((wide(y, x) * c[i] + (255 - wide(y, x)) * n + 128) >> 8);
          }
        }
        faults += out(y, x) != expected;
      }
    }
    EXPECT_EQ(faults, 0) << "saturation " << saturation;
    EXPECT_EQ(out(0, 0), bgr(0, 0));
  }
}

// The dark frame's recolouring on every cell, under each pattern and a mask of its own size: the
// shading step with the warmer balance (a blue gain of 1.05 x 0.92 is raised to 1), then the pull
// toward grey above a mask value of 8 and the blend with the reference.
TEST(ColourSteps, LowExposureWhiteBalanceFollowsItsRuleOnEveryCell) {
  _tag_QEN_LenshadingTable shading{};
  shading.lsc_w = QEN_ZEPHYL_LSC_WIDTH;
  shading.lsc_h = QEN_ZEPHYL_LSC_HEIGHT;
  cv::RNG rng(11);
  cv::Mat_<uint16_t> refRaw(8, 12), lowRaw(8, 12);
  rng.fill(refRaw, cv::RNG::UNIFORM, 0, 16384);
  rng.fill(lowRaw, cv::RNG::UNIFORM, 0, 6000);
  cv::Mat_<uint8_t> weights(3, 5);
  rng.fill(weights, cv::RNG::UNIFORM, 0, 256);
  weights(0, 0) = 8;
  weights(0, 1) = 9;
  cv::Mat_<uint8_t> cells;
  cv::resize(weights, cells, {6, 4}, 0, 0, cv::INTER_LINEAR);
  for (const BayerPattern pattern : kBayerPatterns) {
    const BayerLayout layout(pattern);
    cv::Mat_<uint16_t> low = lowRaw.clone(), corrected = lowRaw.clone();
    _tag_RAWImage ref = recordOf(refRaw, 14, pattern), lowFrame = recordOf(low, 14, pattern);
    lowFrame.awb_gain[0] = 2.0f;
    lowFrame.awb_gain[2] = 1.05f;
    zvk::Mat mask = zvk::zvkView(weights), gains(8, 12, zvk::k16UC1);
    adjust_lowImg_awb(ref, lowFrame, mask, gains, &shading);

    // The corrections of lens shading are checked on their own; here they give the starting point.
    _tag_RAWImage plain = recordOf(corrected, 14, pattern);
    const float warmer[3] = {2.4f, 1, 1};
    zvk::Mat plainGains(8, 12, zvk::k16UC1);
    lsc_resize(&shading, plainGains, pattern, warmer);
    apply_lsc_digitalgain(plain, plainGains);

    int faults = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        std::array<int, 4> cell = cellAt(corrected, 2 * x, 2 * y);
        const int m = cells(y, x);
        if (m > 8) {
          const int g = (cell[layout.position(kBayerGr)] + cell[layout.position(kBayerGb)]) >> 1;
          const int mean =
              (g + cell[layout.position(kBayerB)] + cell[layout.position(kBayerR)]) / 3;
          for (int& s : cell) s += static_cast<int>(std::floor((mean - s) * g / 32768.0));
        }
        const std::array<int, 4> reference = cellAt(refRaw, 2 * x, 2 * y);
        for (int p = 0; p < 4; ++p) cell[p] = (cell[p] * m + (255 - m) * reference[p]) >> 8;
        faults += cellAt(low, 2 * x, 2 * y) != cell;
      }
    }
    EXPECT_EQ(faults, 0) << "pattern " << pattern;
  }
}

}  // namespace
}  // namespace zephyl::test
