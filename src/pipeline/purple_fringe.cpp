/*
 * Subtracts a position-dependent amount from red, green and blue samples, either in the Bayer
 * mosaic or in a fused BGR image. An entry point first turns the frame's gain and lux index and
 * the camera mode into three strengths; if all are zero it leaves the pixels untouched. Raw and
 * RGB strengths start from one shared rule, and mode-specific rules then replace its results, so
 * the order of the steps decides which one wins. The fringe map is stretched to one weight for
 * each 2 x 2 cell, and strength times weight gives the amount. Nothing is kept between calls.
 */
#include "pipeline/purple_fringe.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <span>

#include "imgcore/bayer.h"
#include "imgcore/cv_view.h"
#include "imgcore/parallel.h"
#include "runstate/globals.h"

namespace zephyl {
namespace {

// How much fringe to expect at each point of a 17 x 13 grid over the frame, 1024 = 1.
constexpr uint16_t kFringeMap[13][17] = {{2427, 2160, 1941, 1829, 1728, 1646, 1580, 1557, 1544,
                                          1566, 1610, 1667, 1771, 1850, 2008, 2260, 2523},
                                         {2229, 1965, 1814, 1701, 1593, 1509, 1447, 1412, 1399,
                                          1420, 1462, 1541, 1632, 1725, 1862, 2073, 2363},
                                         {2036, 1851, 1712, 1580, 1474, 1384, 1322, 1289, 1288,
                                          1300, 1336, 1413, 1509, 1631, 1756, 1920, 2176},
                                         {1912, 1754, 1622, 1489, 1371, 1288, 1239, 1205, 1201,
                                          1214, 1256, 1323, 1415, 1534, 1677, 1818, 2003},
                                         {1842, 1703, 1562, 1412, 1304, 1227, 1173, 1140, 1133,
                                          1149, 1192, 1257, 1337, 1463, 1607, 1758, 1916},
                                         {1837, 1676, 1516, 1370, 1268, 1189, 1134, 1108, 1100,
                                          1109, 1153, 1217, 1296, 1416, 1564, 1714, 1900},
                                         {1801, 1655, 1495, 1350, 1251, 1174, 1122, 1095, 1087,
                                          1103, 1134, 1199, 1278, 1397, 1546, 1699, 1867},
                                         {1824, 1663, 1507, 1362, 1260, 1186, 1131, 1107, 1095,
                                          1112, 1147, 1210, 1293, 1414, 1565, 1703, 1889},
                                         {1832, 1688, 1542, 1402, 1293, 1222, 1164, 1135, 1126,
                                          1139, 1181, 1246, 1321, 1442, 1596, 1736, 1914},
                                         {1901, 1738, 1607, 1465, 1349, 1270, 1218, 1187, 1182,
                                          1196, 1234, 1295, 1391, 1509, 1647, 1793, 1970},
                                         {1977, 1821, 1671, 1540, 1437, 1353, 1293, 1264, 1254,
                                          1271, 1308, 1377, 1474, 1594, 1717, 1876, 2098},
                                         {2165, 1918, 1763, 1661, 1548, 1459, 1402, 1365, 1359,
                                          1373, 1422, 1493, 1586, 1681, 1811, 2020, 2274},
                                         {2459, 2058, 1880, 1750, 1674, 1601, 1537, 1497, 1492,
                                          1505, 1555, 1611, 1684, 1810, 1951, 2210, 2454}};

// Modes that the high-gain rule leaves alone, and modes with a gentler rule at any gain.
constexpr int32_t kUnreducedModes[] = {1869, 1173};
constexpr int32_t kGentleModes[] = {1174, 1175};
// Only the raw strengths consult this list and the next; in the RGB pass these modes keep what the
// shared rule gives.
constexpr int32_t kSensorPurpleModes[] = {418, 430, 12292, 12295};
constexpr int32_t kOffsetPurpleModes[] = {484, 12318};

// Modes whose fused BGR image loses as much in green and blue as the lux index gives from `base`
// on, and 1.3 times that in red; 3.3 times for the last group when the fourth RGB denoiser model
// index is this one.
constexpr int32_t kEvenFrom420Modes[] = {424, 325};
constexpr int32_t kEvenFrom460Modes[] = {389, 421};
constexpr int32_t kEvenFrom440Modes[] = {388, 390, 422};
constexpr int32_t kRedderFrom420Modes[] = {391, 492, 488};
constexpr int32_t kRedFringeModel = 35;
struct EvenRgbRule {
  std::span<const int32_t> modes;
  int base;
  bool redderWithModel;
};
// No mode stands in more than one group, so the order of the groups does not matter.
constexpr EvenRgbRule kEvenRgbRules[] = {{kEvenFrom420Modes, 420, false},
                                         {kEvenFrom460Modes, 460, false},
                                         {kEvenFrom440Modes, 440, false},
                                         {kRedderFrom420Modes, 420, true}};

int trunc(double v) { return static_cast<int>(v); }

// Rises by one for every two lux above the base, from 2, up to the cap.
int stepped(int lux, int base, int cap) {
  const int64_t d = int64_t{lux} - base;  // the lux index is the caller's, of any value
  // Below base + 4, negative differences included, the answer is 2. With base 460 and cap 25, lux
  // 463 gives 2, 464 gives 3, 471 gives 11 / 2 + 1 = 6, and 508 reaches the cap.
  return static_cast<int>(std::min<int64_t>(d < 4 ? 2 : d / 2 + 1, cap));
}

// The steps both rules share. False when a mode's own rule has decided everything.
struct Shared {
  PurpleStrengths s;
  // The strength for green and blue, which the callers copy into s unless done is set. Red is
  // already in s.
  int b = 0;
  bool done = false;
};

Shared sharedRule(const _tag_RAWImage& frame, int32_t mode) {
  const float g = frame.totalGain;
  const int lux = frame.lux_index;
  Shared r;
  // At gain 96 and lux 480, b is 20 / 2 + 1 = 11 and red is 1.3 * 11 = 14.3, cut to 14. Below gain
  // 96 both stay 0 unless a later step sets them.
  if (g >= 96) {
    r.b = stepped(lux, 460, 25);
    r.s.sR = trunc(1.3 * r.b);
  }
  // Has to follow the general rule, whose result it clears.
  if (isModeIn(mode, kUnreducedModes)) r.b = r.s.sR = 0;
  if (isModeIn(mode, kGentleModes)) {
    r.b = stepped(lux, 480, 15);
    r.s.sR = trunc(1.3 * r.b);
  }
  // Same b as the general rule, but more red: 15 instead of 14 when b is 11.
  if (mode == 4099 && g >= 96) {
    r.b = stepped(lux, 460, 25);
    r.s.sR = trunc(1.4 * r.b);
  } else if (mode == 1825 && g >= 96) {
    r.b = stepped(lux, 480, 15);
    r.s.sR = trunc(1.3 * r.b);
  } else if (mode == 1839 && g >= 256) {
    // b still holds the general rule's value, at least 2, so done must be set or the callers would
    // copy it over these zeros. From gain 96 up to 256 this mode follows the general rule.
    r.s = {};
    r.done = true;
  } else if (mode == 1844 && g >= 128) {
    r.b = stepped(lux, 480, 5);
    // Fills all three strengths, so the callers have nothing to add. From lux 488 on they stay at
    // 5 for green and blue and 6 for red.
    r.s = {r.b, trunc(1.3 * r.b), r.b};
    r.done = true;
  }
  return r;
}

// Replaces all three strengths. From lux 508 on they are 25 for green, 37 for red (37.5 cut) and
// 32 for blue (32.5 cut).
void strongRule(PurpleStrengths& s, int lux) {
  s.sG = stepped(lux, 460, 25);
  s.sR = trunc(1.5 * s.sG);
  s.sB = trunc(1.3 * s.sG);
}

// Weights of the fringe map, one for each 2 x 2 cell.
zvk::Mat cellWeights(int rows, int cols) {
  // Wraps the constant table without copying it; the cast is needed because cv::Mat takes a plain
  // pointer, and resize only reads from it.
  cv::Mat grid(13, 17, CV_16UC1, const_cast<uint16_t*>(&kFringeMap[0][0]));
  zvk::Mat cells(rows / 2, cols / 2, zvk::k16UC1);
  cv::Mat out = zvk::cvView(cells);
  // The output already has the requested size and type, so resize writes into the cells' own
  // buffer instead of allocating another.
  cv::resize(grid, out, out.size(), 0, 0, cv::INTER_LINEAR);
  return cells;
}

// Strength times weight / 1024, rounded to nearest. Strength 11 takes 26 off at the map's top left
// corner (weight 2427) but 12 where the weight is 1087. The comparison stops dark samples at 0,
// where the unsigned subtraction would wrap to a huge value.
uint16_t lowered(uint16_t v, int strength, uint32_t t) {
  const uint32_t amount = (512 + static_cast<uint32_t>(strength) * t) >> 10;
  return static_cast<uint16_t>(v > amount ? v - amount : 0);
}

}  // namespace

PurpleStrengths rawPurpleStrengths(const _tag_RAWImage& frame, int32_t mode) {
  const float g = frame.totalGain;
  const int lux = frame.lux_index;
  Shared r = sharedRule(frame, mode);
  PurpleStrengths& s = r.s;
  if (!r.done) {
    s.sG = s.sB = r.b;
    if (mode == 1851 && g >= 128) strongRule(s, lux);
    // Below gain 128 this mode keeps the gentle rule's strengths.
    if (mode == 1175 && g >= 128) {
      strongRule(s, lux);
      return s;
    }
  }
  // Applies at any gain and replaces the shared result. Green rises by one for every ten lux: lux
  // 350 gives 50 / 10 + 1 = 6, with red and blue both 7 after cutting 7.8 and 7.2.
  if (isModeIn(mode, kSensorPurpleModes)) {
    const int64_t d = int64_t{lux} - 300;
    s.sG = d < 20 ? 2 : d < 100 ? static_cast<int>(d / 10) + 1 : 10;
    s.sR = trunc(1.3 * s.sG);
    s.sB = trunc(1.2 * s.sG);
  }
  if (isModeIn(mode, kOffsetPurpleModes) || mode == 488) {
    const int64_t d = int64_t{lux} - 400;
    const int top = mode == 488 ? 12 : 6;
    // The last difference at which one step per seven lux still gives the top: 83 / 7 + 1 is 12
    // and 41 / 7 + 1 is 6 in whole steps.
    const int over = mode == 488 ? 83 : 41;
    // Green is left alone in these modes. For mode 488 at lux 450, red is 7 + 1 = 8 and blue 6.
    s.sG = 0;
    s.sR = d > over ? top : d < 14 ? 2 : static_cast<int>(std::floor(d / 7.0)) + 1;
    s.sB = trunc(0.8 * s.sR);
  }
  return s;
}

PurpleStrengths rgbPurpleStrengths(const _tag_RAWImage& frame, int32_t mode,
                                   const int32_t ai_model_index_rgb[4]) {
  const float g = frame.totalGain;
  const int lux = frame.lux_index;
  Shared r = sharedRule(frame, mode);
  PurpleStrengths& s = r.s;
  if (!r.done) {
    s.sG = s.sB = r.b;
    if (mode == 1851 && g >= 128) strongRule(s, lux);
    if (mode == 1175 && g >= 128) {
      strongRule(s, lux);
      return s;
    }
  }
  // Overrides the shared result at any gain. Mode 391 at lux 440 gets 11 for green and blue, and
  // 36 for red with the matching model index or 14 without.
  for (const EvenRgbRule& rule : kEvenRgbRules) {
    if (!isModeIn(mode, rule.modes)) continue;
    const bool redder = rule.redderWithModel && ai_model_index_rgb[3] == kRedFringeModel;
    s.sB = s.sG = stepped(lux, rule.base, 25);
    s.sR = trunc(s.sB * (redder ? 3.3 : 1.3));
  }
  return s;
}

// Works cell by cell, and a cell row touches only its own two image rows, so the rows can run in
// parallel. An odd last row or column belongs to no cell and stays unchanged.
int reduce_purple(zvk::Mat& img, int /*depth*/, BayerPattern bayer, int sG, int sR, int sB) {
  if (img.rows < 2 || img.cols < 2) return 0;
  const zvk::Mat cells = cellWeights(img.rows, img.cols);
  const BayerLayout layout(bayer);
  const int red = layout.position(kBayerR), blue = layout.position(kBayerB);
  const auto rows = [&](const zvk::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      uint16_t* rowsOf[2] = {img.ptr<uint16_t>(2 * r), img.ptr<uint16_t>(2 * r + 1)};
      const uint16_t* t = cells.ptr<uint16_t>(r);
      for (int x = 0; x < cells.cols; ++x) {
        for (int p = 0; p < 4; ++p) {
          // p counts the cell's samples row by row: its high bit picks the row, its low bit the
          // column. Both green positions fall through to sG.
          uint16_t& v = rowsOf[p >> 1][2 * x + (p & 1)];
          v = lowered(v, p == red ? sR : p == blue ? sB : sG, t[x]);
        }
      }
    }
  };
  zvk::parallel_for({0, cells.rows}, rows, static_cast<double>(img.rows) * img.cols / 262144);
  return 0;
}

int reduce_purple_rgbdata(zvk::Mat& img, int /*depth*/, int sG, int sR, int sB) {
  if (img.rows < 2 || img.cols < 2) return 0;
  const zvk::Mat cells = cellWeights(img.rows, img.cols);
  // In the channel order of the BGR pixels, not that of the parameters.
  const int strengths[3] = {sB, sG, sR};
  const auto rows = [&](const zvk::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      const uint16_t* t = cells.ptr<uint16_t>(r);
      for (int half = 0; half < 2; ++half) {
        // Both rows and both columns of a cell share one weight, hence t[x / 2] below.
        uint16_t* row = img.ptr<uint16_t>(2 * r + half);
        for (int x = 0; x < 2 * cells.cols; ++x) {
          for (int c = 0; c < 3; ++c)
            row[3 * x + c] = lowered(row[3 * x + c], strengths[c], t[x / 2]);
        }
      }
    }
  };
  zvk::parallel_for({0, cells.rows}, rows, static_cast<double>(img.rows) * img.cols / 262144);
  return 0;
}

int reduce_raw_purple(_tag_RAWImage& frame, int32_t cameraMode) {
  const PurpleStrengths s = rawPurpleStrengths(frame, cameraMode);
  if (!s.any()) return 0;
  // A header over the frame's own buffer with no row step given, so rows must be packed and the
  // change lands in the frame.
  zvk::Mat image(frame.i32Height, frame.i32Width, zvk::k16UC1, frame.data);
  return reduce_purple(image, frame.depth, frame.bayer, s.sG, s.sR, s.sB);
}

int reduce_rgb_purple(const _tag_RAWImage& frame, zvk::Mat& bgr, int32_t cameraMode,
                      const int32_t ai_model_index_rgb[4]) {
  const PurpleStrengths s = rgbPurpleStrengths(frame, cameraMode, ai_model_index_rgb);
  if (!s.any()) return 0;
  // The frame supplies size, gain and lux index, and bgr only the buffer, which must hold that
  // many packed 16-bit three-channel pixels.
  zvk::Mat image(frame.i32Height, frame.i32Width, zvk::makeType(zvk::k16U, 3), bgr.data);
  return reduce_purple_rgbdata(image, frame.depth, s.sG, s.sR, s.sB);
}

}  // namespace zephyl
