#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "pipeline/frames.h"
#include "pipeline/raw_hdr.h"

namespace zephyl::test {
namespace {

struct Levels {
  Levels() {
    for (int i = 0; i < 3; ++i) {
      frames.push_back(recordOf(raws[i], 14, QBP_GBRG));
      frames[i].ev = 2 * i - 4;
      frames[i].sensorGain = 8;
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
  const effect_param tuning{};
  const RAW_HDR hdr(levels.frames, 3, 1, 1, nullptr, 2, 3, &tuning);
  EXPECT_EQ(hdr.ref_id, 2);
  EXPECT_EQ(hdr.thumb_w, 10);
  EXPECT_EQ(hdr.thumb_h, 7);
  EXPECT_EQ(hdr.bayer, QBP_GBRG);
  EXPECT_FLOAT_EQ(hdr.low_total_gain, 32);
  EXPECT_FLOAT_EQ(hdr.ref_total_gain, 32.0f / 3);
  EXPECT_EQ(hdr.lux_index, 402);
  EXPECT_EQ(hdr.ev_list, (std::vector<float>{-4, -2, 0}));
  EXPECT_TRUE(hdr.openLow);
  ASSERT_EQ(hdr.frame_images.size(), 3u);
  const HomoMatrix identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hdr.frame_images[i].data, levels.raws[i].data);
    EXPECT_EQ(hdr.homo_matrix[i], identity);
    const OvraRect& crop = hdr.crop_rects[i];
    EXPECT_EQ(std::vector<int>({crop.left, crop.top, crop.right, crop.bottom}),
              std::vector<int>({0, 0, 10, 7}));
  }
  EXPECT_TRUE(hdr.thumb_grays.empty() && hdr.ghost_mask.empty() && hdr.bgr16.empty());
}

TEST(RawHdrDeathTest, RefusesAShorterListBeforeReadingIt) {
  Levels levels;
  levels.frames.resize(2);
  const effect_param tuning{};
  EXPECT_DEATH(RAW_HDR(levels.frames, 3, 1, 1, nullptr, 2, 0, &tuning),
               R"(hdrArray.size\(\) >= _fnum)");
}

}  // namespace
}  // namespace zephyl::test
