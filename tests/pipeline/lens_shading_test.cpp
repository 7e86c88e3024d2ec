#include "pipeline/lens_shading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frames.h"
#include "pipeline/scaling.h"

namespace zephyl::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// Each channel is a plane of its own slope, which bilinear interpolation must reproduce.
double slope(int channel, double u, double v) { return 1 + 0.3 * (channel + 1) * u + 0.5 * v; }

_tag_QEN_LenshadingTable slopedTable() {
  _tag_QEN_LenshadingTable table{1, 17, 13};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 17 * 13; ++i)
      table.flscTable[c][i] = slope(c, i % 17 / 16.0, i / 17 / 12.0);
  }
  return table;
}

TEST(LensShading, BothFormsFollowTheGrid) {
  const _tag_QEN_LenshadingTable table = slopedTable();
  const float balance[3] = {2, 1, 1.5f};
  for (const zvk::Size size : {zvk::Size{4, 2}, {22, 14}, {610, 460}}) {
    for (const BayerPattern pattern : kBayerPatterns) {
      const int w2 = size.width / 2, h2 = size.height / 2;
      const GainMaps maps(size);
      zvk::Mat mosaic(size, zvk::k16UC1);
      lsc_rescale(&table, maps.planes(), w2, h2, pattern, balance);
      lsc_resize(&table, mosaic, pattern, balance);

      const BayerLayout layout(pattern);
      double worst = 0;
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          const auto expected = [&](int channel) {
            return 1024 * balance[layout.rgbIndexAt(x, y)] *
                   slope(channel, (x / 2 + 0.5) / w2, (y / 2 + 0.5) / h2);
          };
          const int channel = layout.channelAt(x, y);
          const int mapped = maps.planes()[BayerLayout::positionAt(x, y)][y / 2 * w2 + x / 2];
          worst = std::max({worst, std::abs(mosaic.at<uint16_t>(y, x) - expected(channel)),
                            std::abs(mapped - expected(channel == kBayerGb ? kBayerGr : channel))});
        }
      }
      EXPECT_LT(worst, 2) << size.width << " wide, pattern " << pattern;
    }
  }
}

struct Correction {
  int depth, black, sample;
  float ispGain, balance;
  int byMaps, byMosaic;
};

TEST(LensShading, BlackLevelAndGainsAtTheirLimits) {
  const Correction cases[] = {
      {10, 64, 1023, 1, 1, 1023, 1022},
      {10, 64, 60, 1, 1, 0, 0},
      {10, 64, 164, 2, 1.9f, 404, 403},
      {10, 1024, 164, 1, 1, 107, 0},  // only the maps know black levels at 14-bit scale
      {10, 16368, 1023, 1, 1, 0, 0},  // black is white
      {16, 1024, 5096, 1, 1, 1066, 4135},
      {14, 0, 100, 70, 1, 6400, 7000},  // gains saturate where they would wrap
      {14, 0, 100, 1, 70, 6399, 3199},
      {14, 0, 16383, 1e9f, 1e9f, 16383, 16383},
  };
  const _tag_QEN_LenshadingTable off;
  for (const Correction& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    const float balance[3] = {c.balance, c.balance, c.balance};
    const auto correct = [&](const auto& gains) {
      const cv::Mat raw(4, 70, CV_16UC1, c.sample);
      _tag_RAWImage frame = recordOf(raw, c.depth);
      frame.ispGain = c.ispGain;
      std::ranges::fill(frame.black_level, c.black);
      apply_lsc_digitalgain(frame, gains);
      return std::vector<int>(raw.begin<uint16_t>(), raw.end<uint16_t>());
    };
    const GainMaps maps({70, 4});
    lsc_rescale(&off, maps.planes(), 35, 2, QBP_RGGB, balance);
    EXPECT_THAT(correct(maps.planes()), Each(c.byMaps));
    zvk::Mat mosaic(4, 70, zvk::k16UC1);
    lsc_resize(&off, mosaic, QBP_RGGB, balance);
    EXPECT_THAT(correct(mosaic), Each(c.byMosaic));
  }
}

TEST(Scaling, RoundsClipsAndNeverOverflows) {
  const auto scaled = [](auto function, int bits, float factor) {
    cv::Mat image = cv::repeat(cv::Mat_<uint16_t>({1, 3}, {3, 100, 32767}), 2, 23).reshape(3);
    zvk::Mat view = zvk::zvkView(image);
    function(view, view, bits, factor);
    const auto first = image.at<cv::Vec3w>(0, 0);
    EXPECT_EQ(first, image.at<cv::Vec3w>(1, 22));
    return std::array<int, 3>{first[0], first[1], first[2]};
  };
  EXPECT_THAT(scaled(scaleRawBGR, 14, 0.5f), ElementsAre(2, 50, 16383));
  EXPECT_THAT(scaled(scaleRaw, 15, 2), ElementsAre(6, 200, 32767));
  EXPECT_THAT(scaled(scale_bgr, 14, 0.5f), ElementsAre(1, 50, 16383));
  EXPECT_THAT(scaled(scale_bgr, 14, 256), ElementsAre(768, 16383, 16383));
  EXPECT_THAT(scaled(scale_bgr, 14, INFINITY), Each(16383));
  EXPECT_THAT(scaled(scale_bgr, 14, 0), Each(0));
}

TEST(Scaling, BlackLevelsFollowTheSamplesToFourteenBits) {
  const auto convert = [](std::initializer_list<std::pair<int, int>> depthsAndBlacks) {
    std::vector<cv::Mat> planes;
    Frames frames;
    for (const auto& [depth, black] : depthsAndBlacks) {
      frames.push_back(recordOf(planes.emplace_back(2, 2, CV_16UC1, 1 << (depth - 1)), depth));
      std::ranges::fill(frames.back().black_level, black);
    }
    batchConvertRawBits(frames, 14);
    std::vector<int> blacks;
    for (const cv::Mat& plane : planes) EXPECT_THAT(cellAt(plane), Each(8192));
    for (const _tag_RAWImage& frame : frames) blacks.push_back(frame.black_level[3]);
    return blacks;
  };
  EXPECT_THAT(convert({{10, 64}, {12, 256}, {14, 1024}, {16, 400}}),
              ElementsAre(1024, 1024, 1024, 100));
  EXPECT_THAT(convert({{12, 1024}, {12, 950}}), ElementsAre(1024, 950));  // already at 14 bits
  EXPECT_THAT(convert({{14, 1024}, {10, 64}}), Each(1024));
}

}  // namespace
}  // namespace zephyl::test
