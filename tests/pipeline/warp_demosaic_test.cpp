#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fusion/yuv16.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/lens_shading.h"
#include "pipeline/raw_hdr.h"
#include "pipeline/scaling.h"
#include "pipeline/single_frame.h"
#include "pipeline/warp_demosaic.h"
#include "raw/denoise.h"
#include "raw/warp.h"
#include "runstate/globals.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

constexpr int kDepth = 14;
const cv::Size kSize = {96, 64};

// Three levels, the darkest a noisy grey that the first step warps and filters.
struct Levels {
  Levels(float lowGain, bool state3) {
    cv::Mat noise(kSize, CV_32F);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 3000, 400);
    noise.convertTo(raws[0], CV_16U);
    for (int i = 0; i < 3; ++i) {
      if (i) raws[i] = cv::Mat::zeros(kSize, CV_16U);
      frames.push_back(recordOf(raws[i], kDepth));
      frames[i].ev = 2 * i - 4;
    }
    frames[0].totalGain = lowGain;
    mfarray = {frames[2]};
    // As alignment leaves it, with every level shown 2 pixels to the right and 2 up.
    hdr.emplace(frames, 3, 1, !state3, nullptr, state3 ? 3 : 2, 0, &tuning);
    for (int i = 0; i < 3; ++i) {
      hdr->offsetX.emplace_back(hdr->thumb_h, hdr->thumb_w, zvk::k32FC1);
      hdr->offsetY.emplace_back(hdr->thumb_h, hdr->thumb_w, zvk::k32FC1);
      cvView(hdr->offsetX.back()).setTo(2);
      cvView(hdr->offsetY.back()).setTo(-2);
    }
  }

  cv::Mat raws[3];
  Frames frames, mfarray;
  effect_param tuning{};
  std::optional<RAW_HDR> hdr;
};

TEST(WarpDenoise, DarkestLevelIsFilteredByTheGainsRule) {
  struct Case {
    float gain;
    // Wavelet strength, by default and for camera mode 8201 outside state 3; 0 for the neighbour
    // filter of bright captures, whose strength is (10 g + 8) / 1000.
    float wavelet, wavelet8201;
  };
  // The wavelet's strength is 1 + g / 10, at most 4. Mode 8201 holds 1.5 up to a gain of 1.5 and
  // then takes 1 + g, also at most 4; the single-exposure variant has no such rule.
  const Case cases[] = {
      {0.5f, 0, 0},        {0.9f, 0, 0},       {1.0f, 1.1f, 1.5f},  {1.2f, 1.12f, 1.5f},
      {1.5f, 1.15f, 2.5f}, {3.0f, 1.3f, 4.0f}, {40.0f, 4.0f, 4.0f},
  };
  const std::vector<uint16_t> gamma = [] {
    std::vector<uint16_t> table(1 << 14);
    calc_gamma_table(table.data(), 14, 2.3f);
    return table;
  }();

  for (const Case& c : cases) {
    for (const int32_t mode : {8201, 424}) {
      for (const bool state3 : {false, true}) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " mode " << mode
                                        << (state3 ? " state 3" : " state 2"));
        GlobalCameraMode = mode;
        Levels levels(c.gain, state3);
        RAW_HDR& hdr = *levels.hdr;

        // The expected frame: the same warp, then the filter called by hand.
        cv::Mat expected(kSize, CV_16U);
        zvk::Mat frame = zvk::zvkView(expected);
        warp_rawimage_by_offsets(zvk::zvkView(levels.raws[0]), frame, hdr.offsetX[0],
                                 hdr.offsetY[0]);
        const cv::Mat warped = expected.clone();
        if (c.gain < 1) {
          zvk::Mat scratch(kSize.height, kSize.width, zvk::k16UC1);
          fastRawDenoise(frame, scratch, (c.gain * 10 + 8) / 1000, kDepth, QBP_RGGB);
        } else {
          zvk::Mat mask(hdr.thumb_h, hdr.thumb_w, zvk::k8UC1);
          mask.setTo(255);
          const float strength = mode == 8201 && !state3 ? c.wavelet8201 : c.wavelet;
          wavelet_denoise_dcraw(frame, mask, kDepth, QBP_RGGB, strength);
        }
        ASSERT_GT(cv::norm(expected, warped, cv::NORM_L1), 0) << "the filter changes nothing";

        OvraRect outRect = {0, 0, kSize.width, kSize.height};
        zvk::Mat scratch(kSize.height, kSize.width, zvk::k16SC1);
        if (state3) {
          // The frame ends at 15 bits, so scaled by two.
          raw_warp_denoise_demosaic_se(hdr, levels.frames, levels.mfarray, outRect, scratch);
          scaleRaw(frame, frame, 15, 2);
          EXPECT_EQ(cv::norm(levels.raws[0], expected, cv::NORM_INF), 0);
        } else {
          // The frame ends demosaiced into the HDR stage's planes, its buffer holding the max luma.
          raw_warp_denoise_demosaic(hdr, levels.frames, levels.mfarray, outRect, scratch);
          const _tag_RAWImage record = recordOf(expected, kDepth);
          zvk::Mat bgr(kSize.height, kSize.width, zvk::k16SC3);
          BayerRaw_demosaic(record, describeBgr(record, bgr));
          zvk::Mat y(kSize.height, kSize.width, zvk::k16SC1);
          zvk::Mat u(kSize.height / 2, kSize.width / 2, zvk::k16SC1), v = u.clone();
          bgr16toyuv16(bgr, frame, y, u, v, gamma.data());
          EXPECT_EQ(cv::norm(cvView(hdr.yuv_y[0]), cvView(y), cv::NORM_INF), 0);
          EXPECT_EQ(cv::norm(cvView(hdr.yuv_u[0]), cvView(u), cv::NORM_INF), 0);
          EXPECT_EQ(cv::norm(levels.raws[0], expected, cv::NORM_INF), 0);
        }
      }
    }
  }
  GlobalCameraMode = 0;
}

// The middle level's second step, after the first has narrowed the output to 8 pixels inside the
// thumbnail's width and 2 inside its height: warped, demosaicked and brought to the reference's
// exposure (two EVs up), and the ghost maps smoothed and enlarged, the highlight ghost first
// cleared inside the portrait except in the modes that keep it.
TEST(WarpDenoise, SecondStepScalesTheMiddleLevelAndSmoothsTheGhostMaps) {
  for (const int32_t mode : {424, 8201}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    GlobalCameraMode = mode;
    Levels levels(2.0f, false);
    RAW_HDR& hdr = *levels.hdr;
    cv::RNG rng(4);
    rng.fill(levels.raws[1], cv::RNG::UNIFORM, 0, 5000);
    const cv::Size thumb(hdr.thumb_w, hdr.thumb_h);
    const cv::Mat hl = randomImage(thumb, CV_8UC1, 0, 255, 5) > 128;
    const cv::Mat ghost = randomImage(thumb, CV_8UC1, 0, 255, 6);
    cv::Mat portrait(thumb, CV_8UC1, cv::Scalar(0));
    portrait(cv::Rect(4, 4, 8, 6)).setTo(60);  // any nonzero value counts
    cv::Mat hlGhost = hl.clone();
    hdr.hl_ghost = zvk::zvkView(hlGhost);
    hdr.ghost_mask = zvk::zvkView(ghost);
    hdr.portrait_mask = zvk::zvkView(portrait);

    OvraRect outRect = {0, 0, kSize.width, kSize.height};
    zvk::Mat scratch(kSize.height, kSize.width, zvk::k16SC1);
    raw_warp_denoise_demosaic(hdr, levels.frames, levels.mfarray, outRect, scratch);
    EXPECT_EQ(std::tuple(outRect.left, outRect.top, outRect.right, outRect.bottom),
              std::tuple(8, 2, kSize.width - 8, kSize.height - 2));

    cv::Mat warped(kSize, CV_16U);
    zvk::Mat warpedView = zvk::zvkView(warped);
    warp_rawimage_by_offsets(zvk::zvkView(levels.raws[1].clone()), warpedView, hdr.offsetX[1],
                             hdr.offsetY[1]);
    const _tag_RAWImage record = recordOf(warped, kDepth);
    zvk::Mat bgr(kSize.height, kSize.width, zvk::k16SC3);
    BayerRaw_demosaic(record, describeBgr(record, bgr));
    scale_bgr(bgr, bgr, kDepth, 4);

    cv::Mat refined = hl.clone();
    if (mode != 8201) {
      refined.setTo(0, portrait);
      cv::boxFilter(refined, refined, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
    }
    cv::Mat smoothed, onlyGhost(thumb, CV_8UC1, cv::Scalar(0)), map, mapOnly;
    cv::boxFilter(refined, smoothed, -1, {9, 9}, {-1, -1}, true, cv::BORDER_REFLECT_101);
    cv::resize(smoothed, map, kSize, 0, 0, cv::INTER_LINEAR);
    ghost.copyTo(onlyGhost, refined == 0);
    cv::boxFilter(onlyGhost, onlyGhost, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
    cv::resize(onlyGhost, mapOnly, kSize, 0, 0, cv::INTER_LINEAR);

    raw_warp_demosaic_preprocess(hdr, levels.frames, scratch);
    EXPECT_EQ(cv::norm(cvView(hdr.bgr16), cvView(bgr), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(cvView(hdr.hl_ghost), refined, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(cvView(hdr.ghost_map), map, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(cvView(hdr.ghost_map_only), mapOnly, cv::NORM_INF), 0);
  }
  GlobalCameraMode = 0;
}

// In camera state 3 the second step warps the middle level, brings it to 15 bits at the darkest
// level's exposure (ev -2 against -4 at 14 bits: a half), and blends it with the darkest level,
// already scaled by the first step, by the 0..128 weights enlarged from its thumbnail.
TEST(WarpDenoise, SingleExposureSecondStepBlendsEachLevelWithTheOneBefore) {
  Levels levels(2.0f, true);
  RAW_HDR& hdr = *levels.hdr;
  cv::RNG(8).fill(levels.raws[1], cv::RNG::UNIFORM, 0, 16384);
  const cv::Size thumb(hdr.thumb_w, hdr.thumb_h);
  cv::Mat weightThumbs[3];
  for (int i = 0; i < 3; ++i) {
    weightThumbs[i] = randomImage(thumb, CV_8UC1, 0, 128, 10 + i);
    hdr.thumb_match_grays.push_back(zvk::zvkView(weightThumbs[i]));
  }
  OvraRect outRect = {0, 0, kSize.width, kSize.height};
  zvk::Mat scratch(kSize.height, kSize.width, zvk::k16SC1);
  raw_warp_denoise_demosaic_se(hdr, levels.frames, levels.mfarray, outRect, scratch);
  const cv::Mat_<uint16_t> previous = levels.raws[0].clone();

  cv::Mat_<uint16_t> current(kSize);
  zvk::Mat currentView = zvk::zvkView(current);
  warp_rawimage_by_offsets(zvk::zvkView(levels.raws[1].clone()), currentView, hdr.offsetX[1],
                           hdr.offsetY[1]);
  scaleRaw(currentView, currentView, 15, 0.5f);
  cv::Mat_<uint8_t> weights;
  cv::resize(cvView(hdr.thumb_match_grays[1]), weights, kSize, 0, 0, cv::INTER_LINEAR);

  raw_warp_demosaic_preprocess_se(hdr, levels.frames, levels.mfarray, outRect, scratch);
  int faults = 0;
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) {
      const uint32_t w = weights(y, x);
      faults += levels.raws[1].at<uint16_t>(y, x) !=
                ((w * current(y, x) + (128 - w) * previous(y, x)) >> 7);
    }
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(cv::norm(levels.raws[0], previous, cv::NORM_INF), 0);  // the darkest level stays
}

// The output's tone curve passes through its telling points and never falls.
TEST(SingleFrame, ToneCurvePassesItsPointsAndRises) {
  const uint16_t* curve = YuvToneCurve();
  const std::pair<int, int> points[] = {
      {0, 0},     {1, 5},     {2, 10},    {4, 19},      {8, 35},     {16, 64},
      {32, 108},  {64, 176},  {128, 282}, {256, 441},   {384, 568},  {512, 678},
      {640, 775}, {768, 865}, {896, 947}, {1000, 1011}, {1023, 1023}};
  for (const auto& [index, value] : points) EXPECT_EQ(curve[index], value) << index;
  EXPECT_TRUE(std::is_sorted(curve, curve + 1024));
}

// The frame itself ends shaded and gained, as the maps of its own balance make it.
TEST(SingleFrame, LeavesTheCorrectedSamplesInTheFrame) {
  _tag_QEN_LenshadingTable table{1, 17, 13};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 17 * 13; ++i) table.flscTable[c][i] = 1 + 0.1f * c + 0.02f * (i % 17);
  }
  cv::Mat_<uint16_t> raw(12, 16);
  cv::RNG(2).fill(raw, cv::RNG::UNIFORM, 0, 4096);
  cv::Mat_<uint16_t> expected = raw.clone();
  _tag_RAWImage frame = recordOf(raw, 12, QBP_GBRG);
  frame.ispGain = 1.3f;
  std::ranges::fill(frame.black_level, 200);
  std::ranges::copy(std::array{2.0f, 1.0f, 1.5f}, frame.awb_gain);
  _tag_RAWImage copy = frame;
  copy.data = expected.data;
  const GainMaps maps(frame.size());
  lsc_rescale(&table, maps.planes(), 8, 6, QBP_GBRG, frame.awb_gain);
  apply_lsc_digitalgain(copy, maps.planes());

  cv::Mat_<int16_t> luma(12, 16), chroma(6, 16);
  OvraImage output{};
  output.i32Width = 16;
  output.i32Height = 12;
  output.ppu8Plane[0] = luma.data;
  output.ppu8Plane[1] = chroma.data;
  output.pi32Pitch[0] = static_cast<int32_t>(luma.step);
  output.pi32Pitch[1] = static_cast<int32_t>(chroma.step);
  EXPECT_EQ(single_frame_demosaic(&frame, &table, &output), kOk);
  EXPECT_EQ(cv::norm(raw, expected, cv::NORM_INF), 0);
}

// The demosaic follows edges: beside a vertical step, a site's missing samples come from above
// and below, so the columns next to the step keep the level of their side.
TEST(SingleFrame, DemosaicsAlongEdges) {
  cv::Mat_<uint16_t> raw(16, 16, uint16_t{400});
  raw(cv::Rect(8, 0, 8, 16)).setTo(3000);
  _tag_RAWImage frame = recordOf(raw, 12, QBP_GBRG);
  frame.ispGain = 1;
  std::ranges::fill(frame.black_level, 0);
  std::ranges::fill(frame.awb_gain, 1.0f);
  std::ranges::copy(std::array{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}, frame.ccm);
  const _tag_QEN_LenshadingTable table{0, 17, 13};
  cv::Mat_<int16_t> luma(16, 16), chroma(8, 16);
  OvraImage output{};
  output.i32Width = output.i32Height = 16;
  output.ppu8Plane[0] = luma.data;
  output.ppu8Plane[1] = chroma.data;
  output.pi32Pitch[0] = static_cast<int32_t>(luma.step);
  output.pi32Pitch[1] = static_cast<int32_t>(chroma.step);
  ASSERT_EQ(single_frame_demosaic(&frame, &table, &output), kOk);
  for (const int y : {6, 7, 8, 9}) {
    EXPECT_EQ(luma(y, 7), luma(y, 4)) << y;
    EXPECT_EQ(luma(y, 8), luma(y, 11)) << y;
    EXPECT_LT(luma(y, 7), luma(y, 8)) << y;
  }
}

}  // namespace
}  // namespace zephyl::test
