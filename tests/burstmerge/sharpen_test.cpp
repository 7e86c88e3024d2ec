#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "burstmerge/helvar.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

const float kGains[4] = {1, 1, 1, 1};
const uint32_t kBlack[4] = {0, 0, 0, 0};
const uint32_t kWhite[4] = {4095, 4095, 4095, 4095};

struct Sharpened {
  Status status;
  cv::Mat raw;
};

// As the night pipeline calls it.
Sharpened sharpen(const Frame& frame, int strength, int selector = 92,
                  const uint32_t* white = kWhite, int regions = 1, int second = -1) {
  cv::Mat out(frame.raw.size(), CV_16UC1, cv::Scalar(7));
  const OvraImage src = frame.image();
  OvraImage dst = {frame.format, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
  const Status status =
      QHelvar_RawSharpen(nullptr, &src, &dst, strength, second < 0 ? strength : second, selector,
                         kGains, kBlack, 1.0f, white, 92, 64, 128, 0, regions);
  return {status, out};
}

// The steepest step between neighbours of one colour across the scene's vertical edge.
double edgeSlope(const cv::Mat& raw, const cv::Rect& edge) {
  cv::Mat row;
  cv::reduce(raw(edge), row, 0, cv::REDUCE_AVG, CV_32F);
  double steepest = 0;
  for (int x = 2; x < row.cols; ++x) {
    steepest = std::max<double>(steepest, std::abs(row.at<float>(x) - row.at<float>(x - 2)));
  }
  return steepest;
}

TEST(RawSharpen, SteepensEdgesWithinItsLimitAndLeavesFlatAreas) {
  const Scene scene({1000, 700});
  const Camera camera{.depth = 12, .blackLevel = 0};
  const Frame frame = shoot(scene, camera, {.blur = 1.5f});
  const Sharpened sharp = sharpen(frame, 92);
  ASSERT_EQ(sharp.status, kOk);
  EXPECT_GT(edgeSlope(sharp.raw, scene.edge), 1.2 * edgeSlope(frame.raw, scene.edge));
  // Gains of 1 hold the difference from the local mean to 150 at 12 bits, which the largest
  // weight (255 and the bright boost of 48, in 128ths) scales.
  EXPECT_LE(maxDifference(sharp.raw, frame.raw), 150 * 303 / 128);
  const cv::Rect flat = scene.greys[3].area;
  EXPECT_LE(maxDifference(sharp.raw(flat), frame.raw(flat)), 2);
}

TEST(RawSharpen, WritesEveryTileOfFramesOfAnySize) {
  const Camera camera{.depth = 10, .blackLevel = 0};
  for (const cv::Size size : {cv::Size(100, 60), cv::Size(4001, 260), cv::Size(129, 131)}) {
    const Frame frame = shoot(Scene::textured(size), camera, {.blur = 1.0f});
    const Sharpened sharp = sharpen(frame, 60);
    ASSERT_EQ(sharp.status, kOk) << size;
    // The output started at 7: a sample left unwritten would stay far from the input.
    EXPECT_LE(maxDifference(sharp.raw, frame.raw), 150 / 4 + 1) << size;
  }
}

TEST(RawSharpen, HoldsStrongStrengthsToItsTablesAndRefusesWhatOverrunsThem) {
  const Scene scene({400, 300});
  const Frame frame = shoot(scene, {.depth = 12, .blackLevel = 0}, {.blur = 1.5f});
  // Above 107 the strength asks for more than a table entry holds, which must not turn it weak.
  double previous = 0;
  for (const int strength : {60, 107, 150}) {
    const double slope = edgeSlope(sharpen(frame, strength).raw, scene.edge);
    EXPECT_GE(slope, previous) << strength;
    previous = slope;
  }
  const uint32_t tooWhite[4] = {4095, 4096, 4095, 4095};
  for (const Sharpened& refused : {sharpen(frame, 92, 129), sharpen(frame, 92, 92, tooWhite)}) {
    EXPECT_EQ(refused.status, kBadArgument);
    EXPECT_EQ(cv::countNonZero(refused.raw != 7), 0);
  }
}

// What a call passes besides the frame and the strengths.
struct Levels {
  std::array<float, 4> gains = {1, 1, 1, 1};
  std::array<uint32_t, 4> black = {0, 0, 0, 0};
  std::array<uint32_t, 4> white = {4095, 4095, 4095, 4095};
  int regions = 0;
  int flatLevel = 0;
  int toneAmount = 92, toneSlope = 64;  // the pipeline's, which give a tone gain of 1
};

int rescaled(int v, int from, int to) {
  if (from == to) return v;
  const int d = std::abs(from - to), half = 1 << (d - 1);
  return std::min(to > from ? (v << d) + half : (v + half) >> d, (1 << to) - 1);
}

// How far a cell at frame position x (even) lies out in the border zone along one axis: 0 inside
// [low, high), 1 beyond the band before low or after high, and a linear step across the band,
// which is clipped to the part [begin, end) that the tile writes and made even.
float bandPosition(int x, int low, int high, int before, int after, int begin, int end) {
  if (x < low) {
    const int outer = std::max(low - before, begin) & ~1;
    if (x < outer || low <= outer) return 1;
    return std::clamp(static_cast<float>(low - x) / static_cast<float>(low - outer), 0.0f, 1.0f);
  }
  if (x >= high) {
    const int outer = std::min(high + after, end) & ~1;
    if (x >= outer || outer <= high) return 1;
    return std::clamp(static_cast<float>(x - high + 1) / static_cast<float>(outer - high), 0.0f,
                      1.0f);
  }
  return 0;
}

// The tiles along one axis: which one writes position x, and the part each writes. The last
// reaches back a full tile from the end, and the one before stops where it starts.
struct Axis {
  int side, tiles;
  int last() const { return std::max(side - 128, 0); }
  // The first sample of the tile's window of 136: even, so that its cells keep the mosaic.
  int window(int t) const { return t == tiles - 1 ? (side - 132) & ~1 : 128 * t - 4; }
  int tileOf(int x) const { return tiles > 1 && x >= last() ? tiles - 1 : x / 128; }
  int begin(int t) const { return t == tiles - 1 ? last() : 128 * t; }
  int end(int t) const { return t == tiles - 1 ? side : std::min(128 * (t + 1), last()); }
};

// The sharpening written out from the rule, for one strength table everywhere (regions 0) or the
// centre's and the border's blended by tile: samples at 12 bits; brightness per Bayer cell from
// the black-subtracted, balanced, clipped samples; its 5 x 5 mean, the activity between them, a
// weight from the strength tables and the bright boost; and a same-colour unsharp mask held to
// +-150 / gain. Every window is the frame with its border repeated in Bayer phase; the 5 x 5 mean
// of the last tile of an odd side reaches past its window and repeats the window's edge cells.
cv::Mat sharpenedByTheRule(const cv::Mat& raw, uint32_t format, int first, int second,
                           const Levels& levels = {}, int selector = 92) {
  const int W = raw.cols, H = raw.rows, pad = 4;
  const int bits = format >= 0xD41 ? 14 : format >= 0xD11 ? 12 : 10;
  const int code = static_cast<int>((format - 1) & 3u);  // RGGB, GRBG, GBRG, BGGR
  const int red = code, blue = 3 - code;
  const int g1 = code == 0 || code == 3 ? 1 : 0, g2 = 3 - g1;
  const auto phase = [](int v, int size) {
    return v < 0 ? (v & 1) : v >= size ? size - 2 + ((v - size) & 1) : v;
  };
  cv::Mat padded(H + 2 * pad, W + 2 * pad, CV_32S);
  for (int y = 0; y < padded.rows; ++y)
    for (int x = 0; x < padded.cols; ++x)
      padded.at<int>(y, x) =
          rescaled(raw.at<uint16_t>(phase(y - pad, H), phase(x - pad, W)), bits, 12);

  // The brightness curve, its bright boost by the green levels, and the strength tables.
  const int knots[64] = {0,   12,  25,  40,  55,  69,  81,  91,  101, 110, 119, 127, 134,
                         141, 148, 154, 160, 165, 170, 174, 179, 182, 186, 190, 193, 196,
                         199, 202, 205, 207, 210, 212, 214, 216, 218, 220, 222, 224, 226,
                         227, 229, 231, 232, 234, 235, 237, 238, 239, 241, 242, 243, 244,
                         245, 246, 247, 248, 249, 250, 250, 251, 252, 253, 253, 254};
  const int gb = static_cast<int>(levels.black[size_t(g1)]);
  const int gw = static_cast<int>(levels.white[size_t(g1)]);
  // The curve as the library reads its knots, in single precision, and its inverse.
  const auto knotCurve = [&](float v) {
    v = std::min(v, 1.0f);
    int k = 0;
    while (k < 63 && static_cast<float>(k) / 63.0f < v) ++k;
    if (k == 0) return knots[0] / 255.0f;
    const float x0 = static_cast<float>(k - 1) / 63.0f, x1 = static_cast<float>(k) / 63.0f;
    const float t = (v - x0) / (x1 - x0);
    return (knots[k] / 255.0f) * t + (knots[k - 1] / 255.0f) * (1 - t);
  };
  const auto inverseCurve = [&](float v) {
    int k = 0;
    while (k < 64 && knots[k] / 255.0f < v) ++k;
    if (k == 64) return 1.0f;
    if (k == 0) return 0.0f;
    const float y0 = knots[k - 1] / 255.0f, y1 = knots[k] / 255.0f;
    const float t = (v - y0) / (y1 - y0);
    return (static_cast<float>(k) / 63.0f) * t + (static_cast<float>(k - 1) / 63.0f) * (1 - t);
  };
  // The tone table: the identity for a tone gain of 1, else each level through the curve, the
  // gain's logarithm and back.
  const float span = static_cast<float>(gw - gb);
  const double gain = ((levels.toneSlope * 1.2 / 100) - 1) / 70 * levels.toneAmount + 1;
  const float g = static_cast<float>(std::max(gain, 1.0));
  std::vector<int> tone(4100);
  for (int i = 0; i <= gw + 1; ++i) tone[size_t(i)] = std::min(i, gw);
  if (std::abs(g - 1) >= 1e-6f) {
    for (int i = std::max(gb, 1); i <= gw; ++i) {
      const float x = std::min(static_cast<float>(i - gb) / span, 1.0f);
      const float z = std::clamp(std::log((g - 1) * knotCurve(x) + 1) / std::log(g), 0.0f, 1.0f);
      const float u = std::clamp(inverseCurve(z), 0.0f, 1.0f);
      tone[size_t(i)] = static_cast<int>(u * span + static_cast<float>(gb) + 0.5f);
    }
    tone[0] = tone[1];
    tone[size_t(gw + 1)] = tone[size_t(gw)];
  }
  const auto toned = [&](int i) {
    return knotCurve(static_cast<float>(tone[size_t(i)] - gb) / span);
  };
  std::vector<int> boost(4096, 1024);
  for (int i = gb; i <= gw; ++i) {
    const float y = toned(i);
    boost[size_t(i)] = y < 0.5f ? 1024
                       : y >= 0.7f
                           ? 1536
                           : static_cast<int>((((y - 0.5f) / 0.2f) * 0.5f + 1) * 1024 + 0.5f);
  }
  int boostFirst = 0;
  while (boostFirst <= gw && boost[size_t(boostFirst)] == 1024) ++boostFirst;
  int boostEnd = boostFirst;
  while (boostEnd <= gw && boost[size_t(boostEnd)] < 1536) ++boostEnd;
  const auto boostAt = [&](int level) {
    return level < boostFirst ? 1024 : level >= boostEnd ? 1536 : boost[size_t(level)];
  };
  const auto effective = [](int s) { return s < 70 ? s : 5 * s - 280; };
  const int S1 = effective(selector != 0 ? first : second), S2 = effective(second);
  const int n = std::max(selector, 1);
  const auto strengths = [&](float sigma) {
    std::array<int, 128> table{};
    for (int i = 0; i < n; ++i) {
      const float near = std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma));
      const double far = std::exp(-static_cast<double>((n + 10 - i) * (n + 10 - i)) / 800);
      table[size_t(i)] = std::clamp(
          n >= 34 && i <= n - 34 ? static_cast<int>((1 - near) * static_cast<float>(S1) + 0.5f)
                                 : static_cast<int>((1 - far - 0.113) * (S1 - S2) + S2 + 0.5),
          0, 255);
    }
    std::fill(table.begin() + n, table.end(), table[size_t(n - 1)]);
    return table;
  };
  const std::array<int, 128> centre = strengths(5), border = strengths(20);

  // Each sample black-subtracted, balanced and clipped at its white, in Q9.
  const auto balanced = [&](int v, int position) {
    const auto p = size_t(position);
    if (v <= static_cast<int>(levels.black[p])) return int64_t{0};
    const float b =
        std::min(levels.gains[p] * static_cast<float>(v - static_cast<int>(levels.black[p])),
                 static_cast<float>(levels.white[p] - levels.black[p]));
    return static_cast<int64_t>(static_cast<double>(b * 512) + 0.5);
  };
  const int cw = padded.cols / 2, ch = padded.rows / 2;
  // The brightness of a cell from its four balanced samples, at the 12-bit scale above the green
  // black level.
  const auto brightnessOf = [&](int cy, int cx) {
    const auto at = [&](int position) {
      return balanced(padded.at<int>(2 * cy + position / 2, 2 * cx + position % 2), position);
    };
    const int64_t sum = 216 * at(red) + 117 * at(g1) + 117 * at(g2) + 62 * at(blue);
    return static_cast<int>(std::clamp<int64_t>(gb + ((sum + 131072) >> 18), 0, 4095));
  };

  // The dark-area step: cells whose brightness lies in the flat record's range move towards a
  // grey of that brightness, by the record's entry. The curve is read as the library's knots are,
  // in single precision.
  if (levels.flatLevel > 0) {
    const int p = std::max(levels.flatLevel, 1);
    float limit = p > 79 ? (static_cast<float>(p - 80) * 0.6f + 20) / 255 : 0.078431375f;
    const float factor = p > 79 ? 1.0f : static_cast<float>(p) * 0.01f + 0.2f;
    const auto dark = toned;
    int end = gb;
    while (end < gw && dark(end) <= limit) ++end;
    if (end > gb + 126) {
      end = gb + 126;
      limit = dark(gb + 126);
    }
    std::array<int, 4> k{};
    for (size_t q = 0; q < 4; ++q) k[q] = static_cast<int>(512 / levels.gains[q] + 0.5f);
    int moved = 0;
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        const int L = brightnessOf(cy, cx);
        if (L < gb || L >= end) continue;
        ++moved;
        const int f = static_cast<int>(factor * (1 - dark(L) / limit) * 1024 + 0.5f);
        for (int q = 0; q < 4; ++q) {
          int& v = padded.at<int>(2 * cy + q / 2, 2 * cx + q % 2);
          const int target =
              static_cast<int>(levels.black[size_t(q)]) + (((L - gb) * k[size_t(q)] + 256) >> 9);
          v += ((target - v) * f + 512) >> 10;
        }
      }
    }
    EXPECT_GT(moved, 20);
  }
  cv::Mat P(ch, cw, CV_32S);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) P.at<int>(y, x) = brightnessOf(y, x);

  // The centre of the frame in pixels and in tiles.
  const Axis ax{W, (W + 127) / 128}, ay{H, (H + 127) / 128};
  const int x1 = W / 8, x2 = W / 8 * 8 - W / 8, y1 = H / 8, y2 = H / 8 * 8 - H / 8;
  const int cx1 = x1 / 128, cx2 = x2 / 128, cy1 = y1 / 128, cy2 = y2 / 128;
  const auto blend = [&](int x, int y) {
    if (levels.regions == 0) return 0.0f;
    const int c = ax.tileOf(x), r = ay.tileOf(y);
    if (r > cy1 && r < cy2 && c > cx1 && c < cx2) return 0.0f;
    if (r < cy1 || r > cy2 || c < cx1 || c > cx2) return 1.0f;
    const int fx = x & ~1, fy = y & ~1;  // the cell's first sample
    return std::max(bandPosition(fy, y1, y2, 48, 48, ay.begin(r), ay.end(r)),
                    bandPosition(fx, x1, x2, 64, 64, ax.begin(c), ax.end(c)));
  };
  const int bucketEnds[6] = {406, 481, 594, 706, 1044, 1456};
  const int factors[7] = {12, 10, 8, 6, 4, 2, 1};
  std::array<int, 4> limit{};
  for (size_t p = 0; p < 4; ++p) limit[p] = static_cast<int>(150 / levels.gains[p] + 0.5f);

  cv::Mat out(H, W, CV_16UC1);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int py = y + pad, px = x + pad;
      // The 5 x 5 mean of the brightness, with the cells outside the tile's window repeating its
      // edge cells.
      const int wx = (ax.window(ax.tileOf(x)) + pad) / 2, wy = (ay.window(ay.tileOf(y)) + pad) / 2;
      int64_t brightness = 0;
      for (int v = -2; v <= 2; ++v)
        for (int u = -2; u <= 2; ++u)
          brightness +=
              P.at<int>(std::clamp(py / 2 + v, wy, wy + 67), std::clamp(px / 2 + u, wx, wx + 67));
      const int q = static_cast<int>(std::min<int64_t>((brightness * 163 + 2048) >> 12, 4095));
      const int bucket =
          static_cast<int>(std::upper_bound(bucketEnds, bucketEnds + 6, q) - bucketEnds);
      const int m = factors[bucket] * std::abs(P.at<int>(py / 2, px / 2) - q);
      const int j = m >= 510 ? 127 : (m + 2) >> 2;
      const float t = blend(x, y);
      int w = static_cast<int>((1 - t) * static_cast<float>(centre[size_t(j)]) +
                               t * static_cast<float>(border[size_t(j)]));
      if (((m + 2) >> 2) < 60) w += ((boostAt(q) * 96) >> 10) - 96;
      int box = 0;
      for (int v = -2; v <= 2; v += 2)
        for (int u = -2; u <= 2; u += 2) box += padded.at<int>(py + v, px + u);
      const int v = padded.at<int>(py, px);
      const int mean = std::min((box * 455 + 2048) >> 12, 4095);
      const int L = limit[size_t((y & 1) * 2 + (x & 1))];
      const int d = std::clamp(v - mean, -L, L);
      out.at<uint16_t>(y, x) =
          static_cast<uint16_t>(rescaled(std::clamp((d * w + 128 * v) >> 7, 0, 4095), 12, bits));
    }
  }
  return out;
}

TEST(RawSharpen, FollowsItsTileRuleExactly) {
  const Camera camera{.depth = 12, .blackLevel = 0};
  const Frame frame = shoot(Scene::textured({256, 384}), camera, {.blur = 0.7f});
  for (const auto& [first, second] : {std::pair{60, 60}, std::pair{92, 92}, std::pair{100, 64}}) {
    const Sharpened sharp = sharpen(frame, first, 92, kWhite, 0, second);
    ASSERT_EQ(sharp.status, kOk);
    EXPECT_EQ(maxDifference(sharp.raw, sharpenedByTheRule(frame.raw, frame.format, first, second)),
              0)
        << first << " " << second;
  }
}

// The same rule at 10 and 14 bits, in the other Bayer layouts, with black and white levels and
// gains of their own for each position, and with the border zone: on frames whose grids hold
// tiles inside the centre, outside it, on its edges and at its corners, with bands that fit in
// their tile and bands that their tile clips, and sides that are not multiples of 8.
TEST(RawSharpen, FollowsItsRuleAtEveryDepthLayoutAndRegion) {
  struct Case {
    cv::Size size;
    QEN_BAYER_PATITEMN pattern;
    int depth;
    int first, second, selector, flatLevel, toneSlope;
  };
  Levels levels;
  levels.gains = {1.9f, 1.0f, 1.05f, 1.6f};
  levels.black = {64, 60, 61, 70};
  levels.white = {4000, 4095, 4090, 3900};
  levels.regions = 1;
  // 1650 wide: both bands across fit in their tiles and the centre's edges are even; 400 x 1650
  // the same downwards; 257 rows: a last tile row of one row; 700 wide: a centre edge at an odd
  // column; the selectors at and below the bound of the first formula, and 0, which takes the
  // first strength from the second, and 1, where the second formula alone fills the table from
  // two strengths of their own; the dark-area step at the least level, at the last level of its
  // first rule, just beyond it with a range short of the cap, and where its range reaches the cap
  // of 126 levels.
  for (const Case& c : {Case{{1650, 400}, QBP_GRBG, 14, 100, 64, 92, 0, 64},
                        Case{{400, 1650}, QBP_RGGB, 10, 92, 64, 1, 90, 150},
                        Case{{301, 257}, QBP_GBRG, 12, 60, 80, 0, 79, 64},
                        Case{{1035, 142}, QBP_BGGR, 14, 140, 40, 34, 120, 120},
                        Case{{700, 400}, QBP_RGGB, 12, 140, 40, 33, 1, 64},
                        // The largest selector, whose tables end in two entries of their own.
                        Case{{300, 260}, QBP_GRBG, 12, 140, 40, 128, 0, 64},
                        // A dark range that ends by itself exactly at the cap.
                        Case{{300, 260}, QBP_RGGB, 12, 92, 92, 92, 90, 92}}) {
    const Camera camera{.pattern = c.pattern, .depth = c.depth, .blackLevel = 1 << (c.depth - 6)};
    Frame frame = shoot(Scene::textured(c.size, 3), camera, {.blur = 0.7f});
    frame.raw(cv::Rect(40, 30, 30, 20)).setTo(camera.whiteLevel());  // white past the 12-bit top
    // A dark ramp, for the dark-area step.
    for (int y = 60; y < 100; ++y)
      for (int x = 0; x < 120; ++x)
        frame.raw.at<uint16_t>(y, x) =
            static_cast<uint16_t>((1 << (c.depth - 6)) + (x * 3 + y) * (1 << (c.depth - 10)) % 400);
    // Samples one above their black level, where the balanced value first leaves 0 (exact at 12
    // and 14 bits).
    for (int y = 100; y < 108; ++y)
      for (int x = 0; x < 8; ++x)
        frame.raw.at<uint16_t>(y, x) = static_cast<uint16_t>(
            (levels.black[size_t((y & 1) * 2 + (x & 1))] + 1) << c.depth >> 12);
    levels.flatLevel = c.flatLevel;
    levels.toneSlope = c.toneSlope;
    cv::Mat out(frame.raw.size(), CV_16UC1, cv::Scalar(7));
    const OvraImage src = frame.image();
    OvraImage dst = {frame.format, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
    ASSERT_EQ(QHelvar_RawSharpen(nullptr, &src, &dst, c.first, c.second, c.selector,
                                 levels.gains.data(), levels.black.data(), 1.0f,
                                 levels.white.data(), 92, c.toneSlope, 128, c.flatLevel, 1),
              kOk);
    const cv::Mat expected =
        sharpenedByTheRule(frame.raw, frame.format, c.first, c.second, levels, c.selector);
    cv::Mat differs = out != expected;
    const int count = cv::countNonZero(differs);
    if (count != 0) {
      cv::Point where;
      cv::minMaxLoc(differs, nullptr, nullptr, nullptr, &where);
      ADD_FAILURE() << count << " samples differ, the first at " << where << ": "
                    << out.at<uint16_t>(where) << " for " << expected.at<uint16_t>(where);
    }
  }
}

}  // namespace
}  // namespace zephyl::test
