/*
 * Checks how purple fringe is lowered in two stages: rules that turn a capture's mode, gain, lux
 * index and model indices into three strengths, and filters that subtract strength times a
 * position weight from each sample. The weights come from a coarse grid that is heaviest at the
 * corners, one weight for each 2 x 2 cell. Expected pixels are computed here by an independent
 * integer model over the same grid and compared exactly, for mosaics as well as BGR images. The
 * filters work in place, so the tests keep an untouched copy of the input where they need it. The
 * last test joins both stages through the two entry functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"
#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/purple_fringe.h"

namespace zephyl::test {
namespace {

// The fringe weights of the 13 x 17 grid, 1024 = 1.
constexpr int kWeights[13][17] = {{2427, 2160, 1941, 1829, 1728, 1646, 1580, 1557, 1544, 1566, 1610,
                                   1667, 1771, 1850, 2008, 2260, 2523},
                                  {2229, 1965, 1814, 1701, 1593, 1509, 1447, 1412, 1399, 1420, 1462,
                                   1541, 1632, 1725, 1862, 2073, 2363},
                                  {2036, 1851, 1712, 1580, 1474, 1384, 1322, 1289, 1288, 1300, 1336,
                                   1413, 1509, 1631, 1756, 1920, 2176},
                                  {1912, 1754, 1622, 1489, 1371, 1288, 1239, 1205, 1201, 1214, 1256,
                                   1323, 1415, 1534, 1677, 1818, 2003},
                                  {1842, 1703, 1562, 1412, 1304, 1227, 1173, 1140, 1133, 1149, 1192,
                                   1257, 1337, 1463, 1607, 1758, 1916},
                                  {1837, 1676, 1516, 1370, 1268, 1189, 1134, 1108, 1100, 1109, 1153,
                                   1217, 1296, 1416, 1564, 1714, 1900},
                                  {1801, 1655, 1495, 1350, 1251, 1174, 1122, 1095, 1087, 1103, 1134,
                                   1199, 1278, 1397, 1546, 1699, 1867},
                                  {1824, 1663, 1507, 1362, 1260, 1186, 1131, 1107, 1095, 1112, 1147,
                                   1210, 1293, 1414, 1565, 1703, 1889},
                                  {1832, 1688, 1542, 1402, 1293, 1222, 1164, 1135, 1126, 1139, 1181,
                                   1246, 1321, 1442, 1596, 1736, 1914},
                                  {1901, 1738, 1607, 1465, 1349, 1270, 1218, 1187, 1182, 1196, 1234,
                                   1295, 1391, 1509, 1647, 1793, 1970},
                                  {1977, 1821, 1671, 1540, 1437, 1353, 1293, 1264, 1254, 1271, 1308,
                                   1377, 1474, 1594, 1717, 1876, 2098},
                                  {2165, 1918, 1763, 1661, 1548, 1459, 1402, 1365, 1359, 1373, 1422,
                                   1493, 1586, 1681, 1811, 2020, 2274},
                                  {2459, 2058, 1880, 1750, 1674, 1601, 1537, 1497, 1492, 1505, 1555,
                                   1611, 1684, 1810, 1951, 2210, 2454}};

// Rounds the loss to the nearest whole step, a half upwards, before subtracting: 512 is half of
// the 1024 that stands for 1. A strength of 4 at weight 1920 gives 7680, which is 7.5 steps, and
// so a loss of 8; without the 512 it would be 7. A loss above the value leaves 0 instead of
// wrapping round when stored as 16 bits.
int lowered(int value, int strength, int weight) {
  return std::max(value - ((512 + strength * weight) >> 10), 0);
}

// Samples low enough that the corners' amounts clamp some of them at 0.
cv::Mat samples(int rows, int cols, int channels) {
  // The values run from 0 to 149 and repeat exactly from call to call. x counts interleaved
  // channel values, not pixels, so the three channels of one pixel differ and a swapped channel
  // shows. At strength 25 the heaviest weight, 2523, takes 62, which is more than many of these
  // samples hold.
  cv::Mat m(rows, cols, CV_16UC(channels));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols * channels; ++x) m.ptr<uint16_t>(y)[x] = (x * 37 + y * 101) % 150;
  }
  return m;
}

// Each strength picked by the Part of the rule that decides it; the 1.3 and 1.2 factors and the
// caps show only where a truncation or a bound moves.
TEST(PurpleFringe, StrengthsOfEveryModeRule) {
  // rgb selects which of the two rule functions is asked, and model3 is the value placed at index
  // 3 of the model array. The expected strengths are in the order green, red, blue.
  struct Case {
    int32_t mode;
    float gain;
    int lux;
    bool rgb;
    int model3;
    PurpleStrengths expected;
  };
  // Many cases come in pairs on either side of a bound: mode 1533 at lux 470 gives nothing at gain
  // 95 and {6, 7, 6} at gain 96. Red there is 6 x 1.3 = 7.8 cut to 7, so rounding to nearest would
  // fail. The same mode stops at 25 however high the lux index goes, with red at 32.5 cut to 32.
  const Case cases[] = {
      // Night captures at their usual gains and lux.
      {1533, 100, 470, false, 0, {6, 7, 6}},
      {1533, 100, 300, false, 0, {2, 2, 2}},
      {1533, 95, 470, false, 0, {0, 0, 0}},
      {1175, 50, 520, false, 0, {15, 19, 15}},
      {1175, 128, 520, false, 0, {25, 37, 32}},
      {488, 10, 500, false, 0, {0, 12, 9}},
      {488, 10, 450, false, 0, {0, 8, 6}},
      {391, 10, 430, true, 35, {6, 19, 6}},
      {1173, 200, 500, false, 0, {0, 0, 0}},
      {1844, 128, 500, false, 0, {5, 6, 5}},
      {418, 10, 350, false, 0, {6, 7, 7}},
      {424, 10, 450, true, 0, {16, 20, 16}},
      {389, 10, 500, true, 0, {21, 27, 21}},
      {422, 10, 450, true, 0, {6, 7, 6}},
      {488, 10, 430, true, 0, {6, 7, 6}},
      // The lux index is the caller's: its extremes must not overflow.
      {1533, 100, INT32_MIN, false, 0, {2, 2, 2}},
      {1533, 100, INT32_MAX, false, 0, {25, 32, 25}},
      {418, 10, INT32_MIN, false, 0, {2, 2, 2}},
      {488, 10, INT32_MIN, false, 0, {0, 2, 1}},
      // Steps of the lux index from its base: 2 below 4, then one for every two.
      {1533, 100, 461, false, 0, {2, 2, 2}},
      {1533, 100, 463, false, 0, {2, 2, 2}},
      {1533, 100, 464, false, 0, {3, 3, 3}},
      {1533, 96, 470, false, 0, {6, 7, 6}},
      {1869, 200, 500, false, 0, {0, 0, 0}},
      {1174, 10, 490, false, 0, {6, 7, 6}},
      {4099, 96, 470, false, 0, {6, 8, 6}},
      {4099, 96, 520, false, 0, {25, 35, 25}},
      {4099, 95, 520, false, 0, {0, 0, 0}},
      {1825, 96, 500, false, 0, {11, 14, 11}},
      {1825, 96, 520, false, 0, {15, 19, 15}},
      {1825, 95, 520, false, 0, {0, 0, 0}},
      {1839, 256, 500, false, 0, {0, 0, 0}},
      {1839, 255, 500, false, 0, {21, 27, 21}},
      {1844, 128, 484, false, 0, {3, 3, 3}},
      {1844, 127, 500, false, 0, {21, 27, 21}},
      {1851, 128, 470, false, 0, {6, 9, 7}},
      {1851, 127, 470, false, 0, {6, 7, 6}},
      {1851, 128, 470, true, 0, {6, 9, 7}},
      {1175, 128, 520, true, 0, {25, 37, 32}},
      {1175, 127, 520, true, 0, {15, 19, 15}},
      {1844, 128, 500, true, 0, {5, 6, 5}},
      {1839, 256, 500, true, 0, {0, 0, 0}},
      // The sensor's own modes, on the mosaic only.
      {430, 10, 389, false, 0, {9, 11, 10}},
      {12292, 10, 400, false, 0, {10, 13, 12}},
      {12295, 10, 319, false, 0, {2, 2, 2}},
      {12295, 10, 320, false, 0, {3, 3, 3}},
      {418, 10, 400, true, 0, {0, 0, 0}},
      {484, 10, 442, false, 0, {0, 6, 4}},
      {484, 10, 441, false, 0, {0, 6, 4}},
      {484, 10, 440, false, 0, {0, 6, 4}},
      {484, 10, 439, false, 0, {0, 6, 4}},
      {484, 10, 434, false, 0, {0, 5, 4}},
      {12318, 10, 413, false, 0, {0, 2, 1}},
      {12318, 10, 414, false, 0, {0, 3, 2}},
      {488, 10, 484, false, 0, {0, 12, 9}},
      {488, 100, 470, false, 0, {0, 11, 8}},
      {484, 10, 500, true, 0, {0, 0, 0}},
      // The fused image's modes.
      {325, 10, 450, true, 0, {16, 20, 16}},
      {424, 10, 450, true, 35, {16, 20, 16}},
      {421, 10, 470, true, 0, {6, 7, 6}},
      {389, 10, 520, true, 0, {25, 32, 25}},
      {388, 10, 450, true, 0, {6, 7, 6}},
      {390, 10, 450, true, 0, {6, 7, 6}},
      {492, 10, 430, true, 35, {6, 19, 6}},
      {391, 10, 438, true, 35, {10, 33, 10}},
      {391, 10, 438, true, 34, {10, 13, 10}},
      {391, 10, 438, false, 35, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Only the record matters here: the expected strengths follow from mode, gain, lux index and
    // models, so the samples are left unset.
    cv::Mat raw(4, 4, CV_16UC1);
    _tag_RAWImage frame = recordOf(raw);
    frame.totalGain = c.gain;
    frame.lux_index = c.lux;
    // The third entry is one higher than the fourth, so a rule that read the wrong index would be
    // caught both ways: a model3 of 35 would lose its strong red, and a model3 of 34 would gain
    // it.
    const int32_t models[4] = {c.model3, c.model3, c.model3 + 1, c.model3};
    const int32_t others[4] = {c.model3, c.model3, c.model3, c.model3 + 1};
    // The mode alone does not settle the result. Mode 391 at lux 438 with model 35 gives {10, 33,
    // 10} for the colour image and zeros for the mosaic, while mode 418 acts on the mosaic and
    // gives zeros for the colour image.
    const PurpleStrengths s =
        c.rgb ? rgbPurpleStrengths(frame, c.mode, models) : rawPurpleStrengths(frame, c.mode);
    EXPECT_EQ(s, c.expected) << "mode " << c.mode << " gain " << c.gain << " lux " << c.lux << ": "
                             << s.sG << " " << s.sR << " " << s.sB;
    // Only the fourth model index makes red 3.3 times as strong.
    if (c.rgb && s.sR > 2 * s.sB) {
      // The condition above picks out the cases with the 3.3 factor, since the ordinary red
      // factors stay well below twice blue. The second array moves the 35 out of the fourth place
      // and puts 36 there, which must change the strengths.
      EXPECT_NE(rgbPurpleStrengths(frame, c.mode, others), s) << c.mode;
    }
  }
}

TEST(PurpleFringe, TakesMostAtTheCornersAndFromRed) {
  cv::Mat raw(26, 34, CV_16UC1, cv::Scalar(1000));
  // The view shares the samples of raw, which is why the results below are read from raw itself;
  // raw has to outlive the view.
  zvk::Mat image = zvk::zvkView(raw);
  reduce_purple(image, 14, QBP_GRBG, 10, 20, 5);
  // Red sits top right in each cell; the corner's weight (2427) is above the centre's (1087).
  const int cornerRed = 1000 - raw.at<uint16_t>(0, 1);
  const int centreRed = 1000 - raw.at<uint16_t>(12, 17);
  // 20 x 2427 + 512 is 49052, which shifts down to 47. Red at the centre loses 21 by the same sum
  // with 1087, and green in the corner loses 24 at its strength of 10.
  EXPECT_EQ(cornerRed, (512 + 20 * 2427) >> 10);
  EXPECT_GT(cornerRed, centreRed);
  EXPECT_LT(1000 - raw.at<uint16_t>(0, 0), cornerRed);  // green
}

// At a size of 26 x 34 cells and one more row and column, each cell takes its grid weight as it
// is; the odd row and column stay.
TEST(PurpleFringe, MosaicLosesTheGridAtEachPositionOfEveryPattern) {
  // The three strengths differ, so a colour taken at the wrong place in the cell gives a wrong
  // loss.
  const int sG = 4, sR = 25, sB = 12;  // 4 x 1920 and 12 x 2176 end exactly half way to a step
  struct Layout {
    BayerPattern pattern;
    int redRow, redCol;  // blue is at the other corner of the cell
  } layouts[] = {{QBP_RGGB, 0, 0}, {QBP_GRBG, 0, 1}, {QBP_GBRG, 1, 0}, {QBP_BGGR, 1, 1}};
  for (const Layout& l : layouts) {
    const cv::Mat before = samples(27, 35, 1);
    // The filter overwrites its input, and the expected values need the original samples.
    cv::Mat raw = before.clone();
    zvk::Mat image = zvk::zvkView(raw);
    EXPECT_EQ(reduce_purple(image, 14, l.pattern, sG, sR, sB), 0);
    int wrong = 0;
    for (int y = 0; y < raw.rows; ++y) {
      for (int x = 0; x < raw.cols; ++x) {
        const int v = before.at<uint16_t>(y, x);
        // Samples outside the whole cells keep this value, which is how the odd last row and
        // column are checked. The bounds test below also keeps y / 2 and x / 2 inside the 13 x 17
        // grid.
        int expected = v;
        if (y < 26 && x < 34) {
          const bool red = y % 2 == l.redRow && x % 2 == l.redCol;
          const bool blue = y % 2 != l.redRow && x % 2 != l.redCol;
          // Green is what remains when a position is neither red nor blue, so both greens of a
          // cell share one strength.
          expected = lowered(v, red ? sR : blue ? sB : sG, kWeights[y / 2][x / 2]);
        }
        // Every mismatch is counted, but only the first four are printed, so that a broken filter
        // does not flood the log.
        if (raw.at<uint16_t>(y, x) != expected && ++wrong < 5) {
          ADD_FAILURE() << "pattern " << l.pattern << " at " << x << "," << y << ": "
                        << raw.at<uint16_t>(y, x) << " for " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "pattern " << l.pattern;
  }
  // At a strength of 1024 a sample loses its cell's weight itself, which shows every weight.
  cv::Mat full(26, 34, CV_16UC1, cv::Scalar(65535));
  zvk::Mat image = zvk::zvkView(full);
  // With this strength the sum is (512 + 1024 x weight) >> 10, which is the weight exactly.
  // Starting from 65535 nothing can clamp, so the top left corner must end at 65535 - 2427 =
  // 63108.
  reduce_purple(image, 14, QBP_BGGR, 1024, 1024, 1024);
  int wrong = 0;
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 34; ++x) wrong += full.at<uint16_t>(y, x) != 65535 - kWeights[y / 2][x / 2];
  }
  EXPECT_EQ(wrong, 0);
}

// A larger frame takes the grid stretched bilinearly to one weight per cell.
TEST(PurpleFringe, GridIsStretchedToTheCells) {
  // The matrix wraps the constant array without copying it, and the cast only satisfies the
  // constructor. The array is never written, because the conversion puts its result in a matrix of
  // its own.
  cv::Mat grid(13, 17, CV_32S, const_cast<int*>(&kWeights[0][0])), weights;
  grid.convertTo(weights, CV_16U);
  // The size is given width first: 40 x 30 cells for 80 x 60 samples. Interpolating on 16-bit
  // values makes the stretched weights whole numbers before any strength is applied, so this
  // rounding is part of what the filter must match.
  cv::resize(weights, weights, cv::Size(40, 30), 0, 0, cv::INTER_LINEAR);
  // Raised to at least 200, no sample can reach 0, as the largest loss at strength 20 is 49. A
  // wrong weight therefore cannot hide behind the clamp.
  const cv::Mat before = samples(60, 80, 1) + 200;
  cv::Mat raw = before.clone();
  zvk::Mat image = zvk::zvkView(raw);
  reduce_purple(image, 14, QBP_RGGB, 20, 20, 20);
  // The second run reads the stretched weights directly. At strength 20 a weight that is off by
  // one often rounds to the same loss, so the first comparison alone could miss it.
  cv::Mat full(60, 80, CV_16UC1, cv::Scalar(65535));
  zvk::Mat fullImage = zvk::zvkView(full);
  reduce_purple(fullImage, 14, QBP_RGGB, 1024, 1024, 1024);  // loses the weight itself
  cv::Mat expected(60, 80, CV_16U);
  int wrongWeights = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      const int t = weights.at<uint16_t>(y / 2, x / 2);
      expected.at<uint16_t>(y, x) = lowered(before.at<uint16_t>(y, x), 20, t);
      wrongWeights += full.at<uint16_t>(y, x) != 65535 - t;
    }
  }
  EXPECT_EQ(cv::countNonZero(raw != expected), 0);
  EXPECT_EQ(wrongWeights, 0);
}

TEST(PurpleFringe, ColourImageLosesTheGridInEachPixelOfACell) {
  const int sG = 4, sR = 25, sB = 12;
  const cv::Mat before = samples(27, 35, 3);
  cv::Mat bgr = before.clone();
  zvk::Mat image = zvk::zvkView(bgr);
  EXPECT_EQ(reduce_purple_rgbdata(image, 14, sG, sR, sB), 0);
  int wrong = 0;
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      cv::Vec3w expected = before.at<cv::Vec3w>(y, x);
      if (y < 26 && x < 34) {
        // All four pixels of a cell share this weight, and each has all three of its channels
        // lowered.
        const int t = kWeights[y / 2][x / 2];
        // The channels are stored blue, green, red, the reverse of where red and blue stand among
        // the strength arguments.
        expected = {static_cast<uint16_t>(lowered(expected[0], sB, t)),
                    static_cast<uint16_t>(lowered(expected[1], sG, t)),
                    static_cast<uint16_t>(lowered(expected[2], sR, t))};
      }
      if (bgr.at<cv::Vec3w>(y, x) != expected && ++wrong < 5) {
        ADD_FAILURE() << "at " << x << "," << y << ": " << bgr.at<cv::Vec3w>(y, x) << " for "
                      << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // An image one pixel wide or high holds no whole cell. The call must still report success and
  // leave the samples alone.
  for (const cv::Size size : {cv::Size(1, 5), cv::Size(5, 1)}) {
    cv::Mat thin(size, CV_16UC3, cv::Scalar(100, 100, 100));
    zvk::Mat view = zvk::zvkView(thin);
    EXPECT_EQ(reduce_purple_rgbdata(view, 14, sG, sR, sB), 0);
    // countNonZero accepts a single channel only, so the image is viewed as one channel of three
    // times the width.
    EXPECT_EQ(cv::countNonZero(thin.reshape(1) != 100), 0) << size;
  }
}

// The two entries run the strengths of their rule over the frame's own size and pattern.
TEST(PurpleFringe, EntriesApplyTheirRulesStrengths) {
  const cv::Mat before = samples(26, 34, 1) + 100;
  cv::Mat raw = before.clone();
  _tag_RAWImage frame = recordOf(raw, 14, QBP_GBRG);
  frame.totalGain = 100;
  frame.lux_index = 470;  // sG 6, sR 7, sB 6
  EXPECT_EQ(reduce_raw_purple(frame, 1533), 0);
  int wrong = 0;
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 34; ++x) {
      // In this pattern red lies on odd rows and even columns. Green and blue both have strength 6
      // here, so two cases are enough.
      const int s = y % 2 == 1 && x % 2 == 0 ? 7 : 6;
      wrong +=
          raw.at<uint16_t>(y, x) != lowered(before.at<uint16_t>(y, x), s, kWeights[y / 2][x / 2]);
    }
  }
  EXPECT_EQ(wrong, 0);
  // A gain just under this mode's bound gives zero strengths, and the entry must then succeed
  // without changing a sample.
  frame.totalGain = 95;
  cv::Mat untouched = before.clone();
  // Only the pointer is exchanged; the record's size and row step still fit, because the clone has
  // the same layout as raw.
  frame.data = untouched.data;
  EXPECT_EQ(reduce_raw_purple(frame, 1533), 0);
  EXPECT_EQ(cv::countNonZero(untouched != before), 0);

  // The colour image: the fringe modes from 420 on, 3.3 times as red with the red-fringe model.
  const cv::Mat colours = samples(26, 34, 3) + cv::Scalar::all(100);
  cv::Mat bgr = colours.clone();
  zvk::Mat image = zvk::zvkView(bgr);
  frame.lux_index = 430;  // sG = sB = 6, sR 19
  // Only the fourth index names model 35. Together with mode 391 it turns the red strength into 6
  // x 3.3 = 19.8, cut to 19.
  const int32_t models[4] = {0, 0, 0, 35};
  EXPECT_EQ(reduce_rgb_purple(frame, image, 391, models), 0);
  wrong = 0;
  for (int y = 0; y < 26; ++y) {
    for (int x = 0; x < 34; ++x) {
      const cv::Vec3w v = colours.at<cv::Vec3w>(y, x), got = bgr.at<cv::Vec3w>(y, x);
      const int t = kWeights[y / 2][x / 2];
      wrong += got[0] != lowered(v[0], 6, t) || got[1] != lowered(v[1], 6, t) ||
               got[2] != lowered(v[2], 19, t);
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zephyl::test
