#include <gtest/gtest.h>

#include <optional>

#include <opencv2/core.hpp>

#include "fusion/yuv16.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/raw_hdr.h"
#include "pipeline/scaling.h"
#include "pipeline/single_frame.h"
#include "pipeline/warp_demosaic.h"
#include "raw/denoise.h"
#include "raw/warp.h"
#include "runstate/globals.h"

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

}  // namespace
}  // namespace zephyl::test
