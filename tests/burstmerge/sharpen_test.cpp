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

// The sharpening of a 12-bit RGGB frame with unit gains, zero black, white 4095, no flat-area step
// and one strength table everywhere, written out from the rule: brightness per Bayer cell, its
// 5 x 5 mean, the activity between them, a weight from the strength table and the bright boost,
// and a same-colour unsharp mask held to +-150. The frame's sides are multiples of the tile, so
// every tile's window is the frame with its border repeated in Bayer phase.
cv::Mat sharpenedByTheRule(const cv::Mat& raw, int first, int second) {
  const int W = raw.cols, H = raw.rows, pad = 4;
  const auto phase = [](int v, int size) {
    return v < 0 ? (v & 1) : v >= size ? size - 2 + ((v - size) & 1) : v;
  };
  cv::Mat padded(H + 2 * pad, W + 2 * pad, CV_32S);
  for (int y = 0; y < padded.rows; ++y)
    for (int x = 0; x < padded.cols; ++x)
      padded.at<int>(y, x) = raw.at<uint16_t>(phase(y - pad, H), phase(x - pad, W));

  // The brightness curve, its bright boost table and the strength table.
  const int knots[64] = {0,   12,  25,  40,  55,  69,  81,  91,  101, 110, 119, 127, 134,
                         141, 148, 154, 160, 165, 170, 174, 179, 182, 186, 190, 193, 196,
                         199, 202, 205, 207, 210, 212, 214, 216, 218, 220, 222, 224, 226,
                         227, 229, 231, 232, 234, 235, 237, 238, 239, 241, 242, 243, 244,
                         245, 246, 247, 248, 249, 250, 250, 251, 252, 253, 253, 254};
  const auto curve = [&](double t) {
    const double k = std::clamp(t, 0.0, 1.0) * 63;
    const int i = std::min(static_cast<int>(k), 62);
    return (knots[i] + (k - i) * (knots[i + 1] - knots[i])) / 255;
  };
  std::vector<int> boost(4096);
  for (int i = 0; i < 4096; ++i) {
    const double y = curve(i / 4095.0);
    boost[i] = y < 0.5    ? 1024
               : y >= 0.7 ? 1536
                          : static_cast<int>(((y - 0.5) / 0.2 * 0.5 + 1) * 1024 + 0.5);
  }
  const auto effective = [](int s) { return s < 70 ? s : 5 * s - 280; };
  const int S1 = effective(first), S2 = effective(second);
  std::array<int, 128> table{};
  for (int i = 0; i < 92; ++i) {
    const float near = std::exp(-static_cast<float>(i * i) / 50.0f);
    const double far = std::exp(-static_cast<double>((102 - i) * (102 - i)) / 800);
    table[i] = i <= 92 - 34 ? static_cast<int>((1 - near) * static_cast<float>(S1) + 0.5f)
                            : static_cast<int>((1 - far - 0.113) * (S1 - S2) + S2 + 0.5);
  }
  std::fill(table.begin() + 92, table.end(), table[91]);

  // Per cell of the padded frame: brightness P, its 5 x 5 mean Q, and the weight.
  const int cw = padded.cols / 2, ch = padded.rows / 2;
  cv::Mat P(ch, cw, CV_32S), weight(ch, cw, CV_32S, cv::Scalar(0));
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const auto at = [&](int dx, int dy) { return padded.at<int>(2 * y + dy, 2 * x + dx) * 512; };
      const int64_t sum = 216LL * at(0, 0) + 117LL * at(1, 0) + 117LL * at(0, 1) + 62LL * at(1, 1);
      P.at<int>(y, x) = static_cast<int>(std::clamp<int64_t>((sum + 131072) >> 18, 0, 4095));
    }
  }
  const int bucketEnds[6] = {406, 481, 594, 706, 1044, 1456};
  const int factors[7] = {12, 10, 8, 6, 4, 2, 1};
  for (int y = 2; y < ch - 2; ++y) {
    for (int x = 2; x < cw - 2; ++x) {
      int64_t box = 0;
      for (int v = -2; v <= 2; ++v)
        for (int u = -2; u <= 2; ++u) box += P.at<int>(y + v, x + u);
      const int Q = static_cast<int>(std::min<int64_t>((box * 163 + 2048) >> 12, 4095));
      const int bucket =
          static_cast<int>(std::upper_bound(bucketEnds, bucketEnds + 6, Q) - bucketEnds);
      const int m = factors[bucket] * std::abs(P.at<int>(y, x) - Q);
      const int j = m >= 510 ? 127 : (m + 2) >> 2;
      int w = table[j];
      if (((m + 2) >> 2) < 60) w += ((boost[Q] * 96) >> 10) - 96;
      weight.at<int>(y, x) = w;
    }
  }

  cv::Mat out(H, W, CV_16UC1);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int py = y + pad, px = x + pad;
      int box = 0;
      for (int v = -2; v <= 2; v += 2)
        for (int u = -2; u <= 2; u += 2) box += padded.at<int>(py + v, px + u);
      const int v = padded.at<int>(py, px);
      const int mean = std::min((box * 455 + 2048) >> 12, 4095);
      const int d = std::clamp(v - mean, -150, 150);
      const int w = weight.at<int>(py / 2, px / 2);
      out.at<uint16_t>(y, x) = static_cast<uint16_t>(std::clamp((d * w + 128 * v) >> 7, 0, 4095));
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
    EXPECT_EQ(maxDifference(sharp.raw, sharpenedByTheRule(frame.raw, first, second)), 0)
        << first << " " << second;
  }
}

}  // namespace
}  // namespace zephyl::test
