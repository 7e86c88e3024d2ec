#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"
#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/hdr_stage.h"
#include "pipeline/raw_hdr.h"
#include "runstate/globals.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

zvk::Mat thumbnail(int value) {
  zvk::Mat m(8, 10, zvk::k8UC1);
  cvView(m).setTo(value);
  return m;
}

// Three levels of 40 x 32, so thumbnails of 10 x 8.
struct Bracket {
  Bracket() {
    for (int i = 0; i < 3; ++i) {
      raws[i].create(32, 40, CV_16UC1);
      frames.push_back(recordOf(raws[i]));
      frames[i].ev = 2 * i - 4;
    }
    hdr.emplace(frames, 3, 1, 1, nullptr, 2, 0, &tuning);
    for (int i = 0; i < 3; ++i) {
      hdr->thumb_grays.push_back(thumbnail(128));
      hdr->thumb_match_grays.push_back(thumbnail(100));
    }
    hdr->hl_ghost = thumbnail(0);
  }
  cv::Mat raws[3];
  Frames frames;
  effect_param tuning{};
  std::optional<RAW_HDR> hdr;
};

TEST(HdrStage, FusesOnlyWhatLittleGhostAndMatchedLevelsAllow) {
  struct Case {
    int ghostPixels, below;
    bool fuses;
  };
  // A quarter of the 80 pixels may be highlight ghost; the levels may differ by 16 in mean.
  for (const Case& c : {Case{20, 84, true}, Case{21, 84, false}, Case{0, 83, false},
                        Case{0, 116, true}, Case{0, 117, false}}) {
    Bracket b;
    cvView(b.hdr->hl_ghost).reshape(1, 1).colRange(0, c.ghostPixels).setTo(7);
    cvView(b.hdr->thumb_match_grays[1]).setTo(c.below);
    // The darkest level's mean is not compared.
    cvView(b.hdr->thumb_match_grays[0]).setTo(0);
    EXPECT_EQ(fusionIsSound(*b.hdr), c.fuses) << c.ghostPixels << " ghost pixels, " << c.below;
  }
  // With two levels the darker one's mean counts as 0, so only a reference thumbnail darker than
  // 17 fuses.
  for (const auto& [reference, fuses] : {std::pair{16, true}, {17, false}}) {
    Bracket b;
    b.hdr.emplace(b.frames, 2, 1, 1, nullptr, 2, 0, &b.tuning);
    b.hdr->thumb_match_grays = {thumbnail(reference), thumbnail(reference)};
    b.hdr->hl_ghost = thumbnail(0);
    EXPECT_EQ(fusionIsSound(*b.hdr), fuses) << reference;
  }
}

TEST(HdrStage, LiftsTheSyntheticBrightFrameByShadowsLightAndMode) {
  struct Case {
    int gray;  // of the whole reference thumbnail
    float evBase;
    int32_t mode;
    int lux;
    float expected;
  };
  const Case cases[] = {
      {200, 0, 424, 400, 0},    {200, 0.5f, 424, 300, 0.5f}, {10, 0, 424, 400, 1},
      {10, 0, 424, 475, 0.55f}, {10, 0, 424, 500, 0.1f},     {10, 0, 427, 451, 0.01f},
      {10, 0, 440, 450, 1},     {10, 0, 488, 475, 1},        {10, 0, 1493, 600, 1},
      {200, 0, 488, 475, 0.5f}, {200, 0, 424, 475, 0.05f},
  };
  for (const Case& c : cases) {
    Bracket b;
    GlobalCameraMode = c.mode;
    GlobalLuxIndex = c.lux;
    cvView(b.hdr->thumb_grays[2]).setTo(c.gray);
    b.tuning.fEVBase = c.evBase;
    EXPECT_NEAR(evPlusScale(*b.hdr, b.tuning), c.expected, 1e-5)
        << "gray " << c.gray << " mode " << c.mode << " lux " << c.lux;
  }
  // Three tenths of the thumbnail below 16 lift the shadows by (0.3 - 0.2) x 4.
  Bracket b;
  GlobalLuxIndex = 400;
  cvView(b.hdr->thumb_grays[2]).setTo(200);
  cvView(b.hdr->thumb_grays[2]).reshape(1, 1).colRange(0, 24).setTo(16);
  EXPECT_NEAR(evPlusScale(*b.hdr, b.tuning), 0.4f, 1e-5);
  GlobalCameraMode = 0;
  GlobalLuxIndex = 0;
}

// Reddish areas are pulled towards their green, by a gain found at half size.
TEST(HdrStage, ColourAdjustmentFollowsTheMaskedLuma) {
  struct Case {
    int mask;
    cv::Vec3s expected;
  };
  // Blocks of (300, 500, 1200): L = 8000, so lum 1000; the blended luma is 996 outside the mask
  // (gain 127 / 128) and the green, 498, inside it (gain 63 / 128).
  for (const Case& c : {Case{0, {297, 496, 1190}}, Case{255, {147, 246, 590}}}) {
    cv::Mat bgr(6, 8, CV_16SC3, cv::Scalar(300, 500, 1200));
    cv::Mat mask(3, 2, CV_8UC1, cv::Scalar(c.mask));
    zvk::Mat image = zvk::zvkView(bgr), none, weights = zvk::zvkView(mask);

    zvk::Mat lum(3, 4, zvk::k16SC1), blend(3, 4, zvk::k16SC1);
    rgb_hdr_down2(image, lum, blend, weights);
    EXPECT_EQ(cvView(lum).at<int16_t>(2, 3), 1000);
    EXPECT_EQ(cvView(blend).at<int16_t>(2, 3), c.mask ? 498 : 996);

    EXPECT_EQ(AdjustFusionColor_rgb(image, none, weights), 0);
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(7, 5), cv::Point(3, 2)}) {
      EXPECT_EQ(bgr.at<cv::Vec3s>(p), c.expected) << "mask " << c.mask << " at " << p;
    }
  }
}

// The colour adjustment against its rule on every pixel: blocks that differ, greens whose sum
// passes 16 bits, lumas past the 14-bit range, black blocks, blue without green under a full
// mask, and masks smaller than the image.
TEST(HdrStage, ColourAdjustmentFollowsItsRuleOnEveryPixel) {
  const cv::Size size(14, 10), half(7, 5);
  cv::Mat_<cv::Vec3w> bgr = randomImage(size, CV_16UC3, 0, 20000, 8);
  const auto fillBlock = [&](int y, int x, cv::Vec3w value) {
    bgr(y, x) = bgr(y, x + 1) = bgr(y + 1, x) = bgr(y + 1, x + 1) = value;
  };
  fillBlock(0, 0, {0, 0, 0});
  fillBlock(2, 0, {100, 19000, 200});
  fillBlock(4, 0, {20000, 20000, 20000});
  fillBlock(6, 0, {16000, 0, 0});
  for (const bool full : {false, true}) {
    const cv::Mat_<uint8_t> mask =
        full ? cv::Mat_<uint8_t>(2, 2, uint8_t{255}) : randomImage({4, 3}, CV_8UC1, 0, 255, 9);
    cv::Mat_<uint8_t> m;
    cv::resize(mask, m, half, 0, 0, cv::INTER_LINEAR);
    cv::Mat_<uint16_t> lum(half), blend(half), gain(half);
    for (int y = 0; y < half.height; ++y) {
      for (int x = 0; x < half.width; ++x) {
        int sums[3] = {2, 2, 2};
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            for (int c = 0; c < 3; ++c) sums[c] += bgr(2 * y + dy, 2 * x + dx)[c];
          }
        }
        const int b = sums[0] >> 2, g = sums[1] >> 2, r = sums[2] >> 2;
        const int L = b + g + r + 5 * std::max({b, g, r});
        lum(y, x) = static_cast<uint16_t>(L < 131072 ? L >> 3 : 16383);
        const int green = sums[1] > 65535 ? 16383 : g;
        blend(y, x) =
            static_cast<uint16_t>(((L >> 3) * (255 - m(y, x)) + green * m(y, x) + 128) >> 8);
        gain(y, x) =
            lum(y, x) == 0
                ? 128
                : std::clamp<int>(static_cast<uint16_t>(uint32_t{blend(y, x)} * 128 / lum(y, x)), 1,
                                  12288);
      }
    }
    zvk::Mat image = zvk::zvkView(bgr), weights = zvk::zvkView(mask);
    zvk::Mat lumOut(half.height, half.width, zvk::k16UC1), blendOut = lumOut.clone();
    rgb_hdr_down2(image, lumOut, blendOut, weights);
    EXPECT_EQ(cv::norm(cvView(lumOut), lum, cv::NORM_INF), 0) << full;
    EXPECT_EQ(cv::norm(cvView(blendOut), blend, cv::NORM_INF), 0) << full;

    cv::Mat_<cv::Vec3w> adjusted = bgr.clone();
    zvk::Mat adjustedImage = zvk::zvkView(adjusted), none;
    EXPECT_EQ(AdjustFusionColor_rgb(adjustedImage, none, weights), 0);
    cv::boxFilter(gain, gain, CV_16U, {3, 3}, {-1, -1}, true, cv::BORDER_REFLECT_101);
    cv::Mat_<uint16_t> wide;
    cv::resize(gain, wide, size, 0, 0, cv::INTER_LINEAR);
    int faults = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          const auto scaled = static_cast<uint16_t>((uint32_t{wide(y, x)} * bgr(y, x)[c]) >> 7);
          faults += adjusted(y, x)[c] != std::min<int>(scaled, 16383);
        }
      }
    }
    EXPECT_EQ(faults, 0) << full;
  }
}

TEST(HdrStage, MosaicTakesEachPositionsOwnColour) {
  // The colour (0 B, 1 G, 2 R) at each position of a 2 x 2 cell.
  const std::array<int, 4> colours[] = {{2, 1, 1, 0}, {1, 2, 0, 1}, {1, 0, 2, 1}, {0, 1, 1, 2}};
  cv::Mat bgr(4, 6, CV_16UC3);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      for (int c = 0; c < 3; ++c) bgr.at<cv::Vec3w>(y, x)[c] = 1000 * c + 10 * y + x;
    }
  }
  for (const BayerPattern pattern : {QBP_RGGB, QBP_GRBG, QBP_GBRG, QBP_BGGR}) {
    cv::Mat raw(4, 6, CV_16UC1, cv::Scalar(0));
    zvk::Mat out = zvk::zvkView(raw);
    BGR2Raw(zvk::zvkView(bgr), out, pattern);
    for (int y = 0; y < raw.rows; ++y) {
      for (int x = 0; x < raw.cols; ++x) {
        const int colour = colours[pattern][2 * (y & 1) + (x & 1)];
        EXPECT_EQ(raw.at<uint16_t>(y, x), 1000 * colour + 10 * y + x)
            << "pattern " << pattern << " at " << x << ", " << y;
      }
    }
  }
}

// Against the integer formula over the whole signed range, on rows with a pitch of their own and a
// width that leaves a tail after the full vectors; once into a new image and once in place.
TEST(HdrStage, BlendsTheLevelsByTheGhostMaskAsTheIntegerFormula) {
  const cv::Rect inside(2, 1, 37, 5);
  const cv::Mat a = randomImage({44, 7}, CV_16SC3, -32768, 32767, 3)(inside);
  const cv::Mat b = randomImage({44, 7}, CV_16SC3, -32768, 32767, 4)(inside);
  cv::Mat mask = randomImage({44, 7}, CV_8UC1, 0, 255, 5)(inside);
  mask.at<uint8_t>(0, 0) = 0;
  mask.at<uint8_t>(0, 1) = 255;
  cv::Mat expected(a.size(), CV_16SC3);
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < 3 * a.cols; ++x) {
      const int64_t m = mask.at<uint8_t>(y, x / 3);
      const int64_t sum = m * b.ptr<int16_t>(y)[x] + (255 - m) * a.ptr<int16_t>(y)[x];
      expected.ptr<int16_t>(y)[x] = static_cast<int16_t>(sum >> 8);
    }
  }
  zvk::Mat za = zvk::zvkView(a), zb = zvk::zvkView(b), zm = zvk::zvkView(mask);
  cv::Mat fresh(a.size(), CV_16SC3);
  zvk::Mat zf = zvk::zvkView(fresh);
  LinearFusion_BGR(za, zb, zm, zf);
  EXPECT_EQ(cv::norm(fresh, expected, cv::NORM_INF), 0);
  LinearFusion_BGR(za, zb, zm, za);
  EXPECT_EQ(cv::norm(a, expected, cv::NORM_INF), 0);
}

// The single-exposure stage on a bracket of three: the reference is re-mosaicked, brought to 15
// bits (ev -4 to 0 at 14 bits: an eighth), and blended with the middle level by its 0..128 weight.
// Too much highlight ghost leaves everything; a bright capture without EV base stops after the
// blend. Whether the tone mapping then runs shows in the reference.
TEST(HdrStage, SingleExposureBlendsInTheMosaicAndStopsWhereItsRulesSay) {
  struct Case {
    int ghostPixels, lux;
    float evBase;
    bool blends, maps;
  };
  const Case cases[] = {{20, 511, 0, true, false},
                        {21, 511, 0, false, false},
                        {0, 510, 0, true, true},
                        {0, 511, 0.01f, true, false},
                        {0, 511, 0.02f, true, true}};
  for (const Case& c : cases) {
    Bracket b;
    cvView(b.hdr->hl_ghost).reshape(1, 1).colRange(0, c.ghostPixels).setTo(7);
    b.hdr->lux_index = c.lux;
    b.tuning.fEVBase = c.evBase;
    cv::Mat_<uint16_t> middle = randomImage({40, 32}, CV_16UC1, 0, 16383, 6);
    middle.copyTo(b.raws[1]);
    const cv::Mat reference = randomImage({40, 32}, CV_16UC3, 0, 16383, 7);
    cv::Mat bgr = reference.clone();
    cv::Mat_<uint16_t> luma(32, 40, uint16_t{1});
    zvk::Mat bgrRef = zvk::zvkView(bgr), outY = zvk::zvkView(luma);
    ASSERT_EQ(bgr_helvar(*b.hdr, b.frames, bgrRef, outY, b.tuning), kOk);

    int faults = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 40; ++x) {
        const int colour = 2 - BayerLayout(QBP_RGGB).rgbIndexAt(x, y);
        const int64_t sample = reference.at<cv::Vec3w>(y, x)[colour];
        const int64_t scaled = std::min<int64_t>((sample * 128 + 512) >> 10, 32767);
        const int64_t blend = (100 * scaled + 28 * int64_t{middle(y, x)}) >> 7;
        faults += luma(y, x) != (c.blends ? blend : 1);
      }
    }
    EXPECT_EQ(faults, 0) << c.ghostPixels << " ghost pixels, lux " << c.lux;
    EXPECT_EQ(cv::norm(bgr, reference, cv::NORM_INF) > 0, c.maps) << c.lux << " " << c.evBase;
  }
}

}  // namespace
}  // namespace zephyl::test
