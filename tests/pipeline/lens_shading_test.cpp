#include "pipeline/lens_shading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cmath>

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

// Both forms of the gains for one table: the four quarter-size maps and the full-size mosaic.
struct ShadedGains {
  ShadedGains(const _tag_QEN_LenshadingTable& table, zvk::Size size, BayerPattern pattern,
              const float balance[3])
      : w2(size.width / 2), h2(size.height / 2), maps(size), mosaic(size, zvk::k16UC1) {
    lsc_rescale(&table, maps.planes(), w2, h2, pattern, balance);
    lsc_resize(&table, mosaic, pattern, balance);
  }
  int w2, h2;
  GainMaps maps;
  zvk::Mat mosaic;
};

TEST(LensShading, BothFormsFollowTheGrid) {
  const _tag_QEN_LenshadingTable table = slopedTable();
  const float balance[3] = {2, 1, 1.5f};
  for (const zvk::Size size : {zvk::Size{4, 2}, {22, 14}, {610, 460}}) {
    for (const BayerPattern pattern : kBayerPatterns) {
      const ShadedGains gains(table, size, pattern, balance);
      const int w2 = gains.w2, h2 = gains.h2;
      const GainMaps& maps = gains.maps;
      const zvk::Mat& mosaic = gains.mosaic;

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
      {10, 1024, 164, 1, 1, 107, 0},      // only the maps know black levels at 14-bit scale
      {12, 960, 1984, 1, 1, 1337, 1337},  // from 961 on: 960 is still the frame's own
      {10, 16368, 1023, 1, 1, 0, 0},      // black is white
      {16, 1024, 5096, 1, 1, 1066, 4135},
      {14, 0, 100, 70, 1, 6400, 7000},  // gains saturate where they would wrap
      {14, 0, 100, 1, 70, 6399, 3199},
      {14, 0, 16383, 1e9f, 1e9f, 16383, 16383},
      {14, 0, 16383, 1e9f, 1 / 64.0f, 1023, 16383},  // stretched to 65535, then shaded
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

// The grid enlarged as integers: each output's centre is placed on the grid, takes the node before
// it with a weight of 256 cut toward zero, the next node with the rest, and the products are cut
// by 16 bits. `channelOf` says which of the table's channels a map or mosaic position shows.
struct IntegerGrid {
  IntegerGrid(const _tag_QEN_LenshadingTable& table, int channel, float balance) {
    for (int i = 0; i < 17 * 13; ++i)
      nodes[i] = static_cast<int>(table.flscTable[channel][i] * 1024.0f * balance);
  }

  static std::pair<int, uint32_t> tap(int count, int outputs, int i) {
    const double s = static_cast<double>(count - 1) / outputs * (i + 0.5);
    const int node = static_cast<int>(std::floor(s));
    return {node, static_cast<uint32_t>((node + 1 - s) * 256)};
  }

  int at(int x, int y, int w2, int h2) const {
    const auto [ix, wx] = tap(17, w2, x);
    const auto [iy, wy] = tap(13, h2, y);
    const auto node = [&](int dx, int dy) { return uint32_t(nodes[(iy + dy) * 17 + ix + dx]); };
    return static_cast<int>((wy * wx * node(0, 0) + (256 - wy) * wx * node(0, 1) +
                             wy * (256 - wx) * node(1, 0) + (256 - wy) * (256 - wx) * node(1, 1)) >>
                            16);
  }

  std::array<int, 17 * 13> nodes;
};

TEST(LensShading, MapsAreTheIntegerEnlargementOfTheBalancedGrid) {
  const _tag_QEN_LenshadingTable table = slopedTable();
  const float balance[3] = {1.9f, 1.1f, 1.5f};
  // 4 x 2 puts the two columns' centres on grid nodes 4 and 12, with the whole weight there.
  for (const zvk::Size size : {zvk::Size{4, 2}, {22, 14}, {94, 62}}) {
    for (const BayerPattern pattern : kBayerPatterns) {
      const ShadedGains gains(table, size, pattern, balance);
      const int w2 = gains.w2, h2 = gains.h2;
      const GainMaps& maps = gains.maps;
      const zvk::Mat& mosaic = gains.mosaic;
      const BayerLayout layout(pattern);
      int mapFaults = 0, mosaicFaults = 0;
      for (int position = 0; position < 4; ++position) {
        const int channel = layout.channel(position);
        const float wb = balance[layout.rgbIndex(position)];
        // The maps give both greens the shading of the red rows' green.
        const IntegerGrid own(table, channel, wb);
        const IntegerGrid mapped(table, channel == kBayerGb ? kBayerGr : channel, wb);
        for (int y = 0; y < h2; ++y) {
          for (int x = 0; x < w2; ++x) {
            mapFaults += maps.planes()[position][y * w2 + x] != mapped.at(x, y, w2, h2);
            mosaicFaults += mosaic.at<uint16_t>(2 * y + position / 2, 2 * x + position % 2) !=
                            own.at(x, y, w2, h2);
          }
        }
      }
      EXPECT_EQ(mapFaults, 0) << size.width << " wide, pattern " << pattern;
      EXPECT_EQ(mosaicFaults, 0) << size.width << " wide, pattern " << pattern;
    }
  }

  // Without shading every gain is its colour's balance: rounded in the maps, cut in the mosaic.
  const _tag_QEN_LenshadingTable off;
  const GainMaps maps({8, 4});
  zvk::Mat mosaic(4, 8, zvk::k16UC1);
  lsc_rescale(&off, maps.planes(), 4, 2, QBP_GRBG, balance);
  lsc_resize(&off, mosaic, QBP_GRBG, balance);
  EXPECT_THAT(std::vector<int>(maps.planes()[1], maps.planes()[1] + 8), Each(1946));  // red
  EXPECT_THAT(std::vector<int>(maps.planes()[3], maps.planes()[3] + 8), Each(1126));  // green
  EXPECT_THAT(std::vector<int>(maps.planes()[2], maps.planes()[2] + 8), Each(1536));  // blue
  EXPECT_THAT(cellAt(zvk::cvView(mosaic), 4, 2), ElementsAre(1126, 1945, 1536, 1126));

  // Gains beyond a map's range saturate: below 64 in the maps, below 32 in the mosaic.
  _tag_QEN_LenshadingTable strong{1, 17, 13};
  for (auto& channel : strong.flscTable) std::fill_n(channel, 17 * 13, 40.0f);
  const float unity[3] = {1, 1, 1};
  lsc_rescale(&strong, maps.planes(), 4, 2, QBP_RGGB, unity);
  lsc_resize(&strong, mosaic, QBP_RGGB, unity);
  // The four planes share one block of 32 samples.
  EXPECT_THAT(std::vector<int>(maps.planes()[0], maps.planes()[0] + 32), Each(40960));
  EXPECT_THAT(std::vector<int>(mosaic.ptr<uint16_t>(0), mosaic.ptr<uint16_t>(0) + 32), Each(32767));
}

// Both appliers on maps that change from sample to sample, with a black level of its own at each
// position and a digital gain whose Q10 form has a fraction.
TEST(LensShading, EachSampleTakesItsOwnPositionsGainAndBlack) {
  const _tag_QEN_LenshadingTable table = slopedTable();
  const float balance[3] = {1.9f, 1.1f, 1.5f};
  const zvk::Size size{22, 14};
  const int w2 = size.width / 2, h2 = size.height / 2;
  const int blacks[4] = {64, 70, 80, 90};
  const int white = 1023;
  for (const BayerPattern pattern : {QBP_RGGB, QBP_BGGR}) {
    const GainMaps maps(size);
    zvk::Mat mosaic(size, zvk::k16UC1);
    lsc_rescale(&table, maps.planes(), w2, h2, pattern, balance);
    lsc_resize(&table, mosaic, pattern, balance);

    cv::Mat_<uint16_t> samples(size.height, size.width);
    cv::RNG(3).fill(samples, cv::RNG::UNIFORM, 0, white + 1);
    const auto corrected = [&](const auto& gains) {
      cv::Mat_<uint16_t> raw = samples.clone();
      _tag_RAWImage frame = recordOf(raw, 10, pattern);
      frame.ispGain = 1.3f;
      std::ranges::copy(blacks, frame.black_level);
      apply_lsc_digitalgain(frame, gains);
      return raw;
    };
    const cv::Mat_<uint16_t> byMaps = corrected(maps.planes()), byMosaic = corrected(mosaic);

    // The maps take the first black level everywhere and cut the gain; the mosaic rounds it.
    const auto stretch = [&](int black) { return 1.3f * float((white * 1024) / (white - black)); };
    const auto mapsGain = static_cast<int64_t>(stretch(blacks[0]));
    int faults = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int position = BayerLayout::positionAt(x, y);
        const int64_t signal = std::max(samples(y, x) - blacks[0], 0);
        const int64_t t = std::min<int64_t>(65535, (signal * mapsGain + 512) >> 10);
        const int64_t map = maps.planes()[position][y / 2 * w2 + x / 2];
        faults += byMaps(y, x) != std::min<int64_t>(white, t * map >> 10);

        const auto ownGain = static_cast<int64_t>(stretch(blacks[position]) + 0.5);
        const int64_t v =
            std::max(samples(y, x) - blacks[position], 0) * int64_t{mosaic.at<uint16_t>(y, x)} >>
            10;
        faults += byMosaic(y, x) != std::min<int64_t>(white, v * ownGain >> 10);
      }
    }
    EXPECT_EQ(faults, 0) << "pattern " << pattern;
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

// Every factor against the exact product: rounded to nearest for RAW, cut for BGR. Large factors
// clip to white and never wrap: 256 times 2^24 is 2^32.
TEST(Scaling, FollowsTheExactProductForAnyFactor) {
  const cv::Mat_<uint16_t> samples(
      {1, 12}, {0, 1, 3, 255, 256, 1000, 3355, 3356, 8191, 16383, 32767, 65535});
  struct Scaler {
    void (*function)(const zvk::Mat&, zvk::Mat&, int, float);
    int channels, rounding;
  };
  for (const Scaler& scaler :
       {Scaler{scaleRaw, 1, 512}, Scaler{scaleRawBGR, 3, 512}, Scaler{scale_bgr, 3, 0}}) {
    for (const int bits : {14, 15}) {
      for (const float factor : {0.0f, 0.5f, 256.5f / 1024, 1.0f, 2.0f, 5000.0f / 1024, 63.99f,
                                 256.0f, 1e6f, INFINITY}) {
        cv::Mat image = samples.clone().reshape(scaler.channels == 3 ? 3 : 1);
        if (scaler.channels == 3) image = cv::repeat(samples, 1, 3).reshape(3);
        zvk::Mat view = zvk::zvkView(image);
        scaler.function(view, view, bits, factor);
        const cv::Mat_<uint16_t> out = image.reshape(1);
        const double q10 = std::floor(static_cast<double>(factor) * 1024 + 0.5);
        for (int i = 0; i < out.cols; ++i) {
          const int sample = samples(0, i % samples.cols);
          const double exact = std::floor((sample * q10 + scaler.rounding) / 1024);
          ASSERT_EQ(out(0, i), sample == 0 ? 0 : std::min(exact, (1 << bits) - 1.0))
              << "sample " << sample << " factor " << factor << " bits " << bits;
        }
      }
    }
  }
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
    for (const _tag_RAWImage& frame : frames) {
      EXPECT_EQ(frame.depth, 14);
      blacks.push_back(frame.black_level[3]);
    }
    return blacks;
  };
  EXPECT_THAT(convert({{10, 64}, {12, 256}, {14, 1024}, {16, 400}}),
              ElementsAre(1024, 1024, 1024, 100));
  EXPECT_THAT(convert({{12, 1024}, {12, 950}}), ElementsAre(1024, 950));  // already at 14 bits
  EXPECT_THAT(convert({{14, 1024}, {10, 64}}), Each(1024));
  EXPECT_THAT(convert({{10, 960}, {10, 961}}), ElementsAre(15360, 15376));  // 960 is native

  // Only the first frame's first black level tells the scale.
  cv::Mat plane(2, 2, CV_16UC1, 100);
  Frames frames = {recordOf(plane, 10)};
  std::ranges::copy(std::array{100, 2000, 2000, 2000}, frames[0].black_level);
  batchConvertRawBits(frames, 14);
  EXPECT_THAT(frames[0].black_level, ElementsAre(1600, 32000, 32000, 32000));
}

}  // namespace
}  // namespace zephyl::test
