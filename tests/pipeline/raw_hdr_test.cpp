/*
 * Checks the set-up of the RAW HDR work object and the exposure weights of its thumbnails. The
 * first test builds the object from three synthetic frames and reads back what the constructor
 * derived from them; the last gives it one frame too few and expects the process to die. The
 * weight test needs no such object: it recomputes every pixel from the three Gauss tables and
 * compares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>

#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/raw_hdr.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

// The records in frames point into raws, so this object must outlive whatever is built from them.
// The pixels are never filled in; only their addresses and sizes matter here.
struct Levels {
  Levels() {
    for (int i = 0; i < 3; ++i) {
      frames.push_back(recordOf(raws[i], 14, QBP_GBRG));
      frames[i].ev = 2 * i - 4;
      frames[i].sensorGain = 8;
      // Gives 32, 16 and about 10.67, so the gain falls as the EV rises through -4, -2 and 0.
      frames[i].totalGain = 32.0f / static_cast<float>(i + 1);
      frames[i].lux_index = 400 + i;
    }
  }
  cv::Mat raws[3] = {cv::Mat(30, 42, CV_16UC1), cv::Mat(30, 42, CV_16UC1),
                     cv::Mat(30, 42, CV_16UC1)};
  Frames frames;
};

TEST(RawHdr, RecordsTheFramesAndLeavesTheWorkEmpty) {
  Levels levels;
  effect_param tuning{};
  tuning.red_mask_strength = 7;
  const faceInfo faces{};
  const RAW_HDR hdr(levels.frames, 3, 1, 1, &faces, 2, 3, &tuning);
  // The run's facts, which the later steps read from here.
  EXPECT_EQ(hdr.aiMode, 1u);
  EXPECT_EQ(hdr.notState3, 1u);
  EXPECT_EQ(hdr.faces, &faces);
  EXPECT_EQ(hdr.camera_state, 2u);
  EXPECT_EQ(hdr.tuning.red_mask_strength, 7);
  EXPECT_EQ(hdr.ref_id, 2);
  // A quarter of the 42 x 30 frame, rounded down: 42 / 4 gives 10 and 30 / 4 gives 7.
  EXPECT_EQ(hdr.thumb_w, 10);
  EXPECT_EQ(hdr.thumb_h, 7);
  EXPECT_EQ(hdr.bayer, QBP_GBRG);
  // The low gain comes from the first frame, 32 / 1; the reference gain from frame 2, 32 / 3.
  EXPECT_FLOAT_EQ(hdr.low_total_gain, 32);
  EXPECT_FLOAT_EQ(hdr.ref_total_gain, 32.0f / 3);
  EXPECT_EQ(hdr.lux_index, 402);
  EXPECT_EQ(hdr.ev_list, (std::vector<float>{-4, -2, 0}));
  EXPECT_TRUE(hdr.openLow);
  ASSERT_EQ(hdr.frame_images.size(), 3u);
  const HomoMatrix identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    // Equal addresses mean the frames are wrapped, not copied.
    EXPECT_EQ(hdr.frame_images[i].data, levels.raws[i].data);
    EXPECT_EQ(hdr.homo_matrix[i], identity);
    const OvraRect& crop = hdr.crop_rects[i];
    EXPECT_EQ(std::vector<int>({crop.left, crop.top, crop.right, crop.bottom}),
              std::vector<int>({0, 0, 10, 7}));
  }
  EXPECT_TRUE(hdr.thumb_grays.empty() && hdr.ghost_mask.empty() && hdr.bgr16.empty());
}

// Exposure weights of three thumbnails against their rule: each table's weight over the sum, cut
// to 8 bits; where no table gives weight, all goes to the brightest.
TEST(RawHdr, ExposureWeightsShareEachPixelByTheThreeTables) {
  const cv::Size size(23, 7);
  std::vector<cv::Mat> grays = {randomImage(size, CV_8UC1, 0, 255, 1),
                                randomImage(size, CV_8UC1, 0, 255, 2),
                                randomImage(size, CV_8UC1, 0, 255, 3)};
  grays[0].at<uint8_t>(0, 0) = 0;  // far below every centre: no weight anywhere
  grays[1].at<uint8_t>(0, 0) = 0;
  grays[2].at<uint8_t>(0, 0) = 255;
  std::vector<zvk::Mat> thumbs, weights;
  for (cv::Mat& gray : grays) {
    thumbs.push_back(zvk::zvkView(gray));
    weights.emplace_back(size.height, size.width, zvk::k8UC1);
  }
  calc_weight_samllmask(thumbs, weights, 0);

  float t0[256], t1[256], t2[256];
  calc_gauss_weight_table(t0, 138, 0, 28.0f);
  calc_gauss_weight_table(t1, 128, 1, 28.0f);
  calc_gauss_weight_table(t2, 118, 2, 28.0f);
  // The first table stays at exactly 1 from its centre up, so bright pixels of the first thumbnail
  // keep full weight.
  EXPECT_EQ(std::count(t0 + 138, t0 + 256, 1.0f), 256 - 138);
  int faults = 0;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const float a = t0[grays[0].at<uint8_t>(y, x)], b = t1[grays[1].at<uint8_t>(y, x)],
                  c = t2[grays[2].at<uint8_t>(y, x)];
      const float s = a + b + c;
      // The casts truncate, so the three need not add up to 255: weights 1, 1 and 0 give 127, 127
      // and 0.
      const std::array<int, 3> expected =
          s > 0.0001 ? std::array{static_cast<int>(a / s * 255), static_cast<int>(b / s * 255),
                                  static_cast<int>(c / s * 255)}
                     : std::array{0, 0, 255};
      for (int k = 0; k < 3; ++k) faults += cvView(weights[k]).at<uint8_t>(y, x) != expected[k];
    }
  }
  EXPECT_EQ(faults, 0);
  // The loop accepts whichever branch the tables lead to; this pins the prepared pixel to the
  // fallback's result.
  EXPECT_EQ(std::tuple(cvView(weights[0]).at<uint8_t>(0, 0), cvView(weights[1]).at<uint8_t>(0, 0),
                       cvView(weights[2]).at<uint8_t>(0, 0)),
            std::tuple(0, 0, 255));
}

TEST(RawHdrDeathTest, RefusesAShorterListBeforeReadingIt) {
  Levels levels;
  levels.frames.resize(2);
  const effect_param tuning{};
  // The pattern is a regular expression, so the parentheses are escaped to match literally.
  EXPECT_DEATH(RAW_HDR(levels.frames, 3, 1, 1, nullptr, 2, 0, &tuning),
               R"(hdrArray.size\(\) >= _fnum)");
}

}  // namespace
}  // namespace zephyl::test
