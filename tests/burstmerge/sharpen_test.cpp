#include <gtest/gtest.h>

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
                  const uint32_t* white = kWhite) {
  cv::Mat out(frame.raw.size(), CV_16UC1, cv::Scalar(7));
  const OvraImage src = frame.image();
  OvraImage dst = {frame.format, out.cols, out.rows, {out.data}, {static_cast<int>(out.step)}};
  const Status status = QHelvar_RawSharpen(nullptr, &src, &dst, strength, strength, selector,
                                           kGains, kBlack, 1.0f, white, 92, 64, 128, 0, 1);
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

}  // namespace
}  // namespace zephyl::test
