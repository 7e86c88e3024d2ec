#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "imgcore/imgproc.h"
#include "imgcore/mask_morphology.h"
#include "imgcore/plane_filters.h"
#include "imgcore/rotate.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using zvk::cvView;
using zvk::zvkView;

TEST(BoxFilter, FollowsOpenCvAlsoInPlace) {
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_16SC3, CV_32FC1}) {
    for (const zvk::Size window : {zvk::Size{3, 3}, {8, 1}, {31, 20}}) {
      for (const auto& [border, cvBorder] : {std::pair{4, 4}, {0, 1}, {1, 0}}) {
        const cv::Mat source =
            randomImage({45, 77}, type, -30, CV_MAT_DEPTH(type) == CV_8U ? 280 : 60000);
        cv::Mat expected;
        cv::boxFilter(source, expected, -1, {window.width, window.height}, {-1, -1}, true,
                      cvBorder);
        zvk::Mat image = zvkView(source).clone();
        zvk::boxFilter(image, image, -1, window, true, border);
        EXPECT_LE(maxDifference(cvView(image), expected), 1)
            << type << " " << window.width << " " << border;
      }
    }
  }
}

// OpenCV's 8-bit path differs by one at some sums (it gives 1 for a window of zeros with an even
// area), so the bytes are checked against the rule itself: the reflected window's sum times the
// single-precision reciprocal of its area, rounded to the nearest, ties to even.
TEST(BoxFilter, RoundsEightBitMeansToTheNearest) {
  // A bright plane under a window of 258 samples: its sums no longer fit 16 bits.
  for (const auto& [window, low] : {std::pair{zvk::Size{3, 3}, 0},
                                    {{8, 1}, 0},
                                    {{2, 4}, 0},
                                    {{31, 20}, 0},
                                    {{43, 6}, 254},
                                    {{16, 16}, 254}}) {
    const cv::Mat source = randomImage({45, 77}, CV_8UC1, low, 256, 13);
    zvk::Mat image = zvkView(source).clone();
    zvk::boxFilter(image, image, -1, window, true, 4);
    const float reciprocal = static_cast<float>(1.0 / (window.width * window.height));
    cv::Mat expected(source.size(), CV_8U);
    for (int y = 0; y < source.rows; ++y) {
      for (int x = 0; x < source.cols; ++x) {
        int sum = 0;
        for (int dy = -(window.height / 2); dy < window.height - window.height / 2; ++dy) {
          for (int dx = -(window.width / 2); dx < window.width - window.width / 2; ++dx) {
            sum += source.at<uint8_t>(cv::borderInterpolate(y + dy, source.rows, 4),
                                      cv::borderInterpolate(x + dx, source.cols, 4));
          }
        }
        expected.at<uint8_t>(y, x) =
            static_cast<uint8_t>(std::nearbyint(static_cast<float>(sum) * reciprocal));
      }
    }
    EXPECT_EQ(maxDifference(cvView(image), expected), 0) << window.width << " x " << window.height;
  }
}

TEST(BoxFilter, GivesTheSameFloatsOnAnyNumberOfThreads) {
  const cv::Mat source = randomImage({1024, 1025}, CV_32F, -1e6, 1e6);
  zvk::Mat parallel, serial;
  zvk::boxFilter(zvkView(source), parallel, -1, {9, 9});
  const ScopedCpuCount one(1);
  zvk::boxFilter(zvkView(source), serial, -1, {9, 9});
  EXPECT_EQ(maxDifference(cvView(parallel), cvView(serial)), 0);
}

TEST(PixelOperations, FollowOpenCv) {
  const cv::Mat bgr = randomImage({37, 21}, CV_8UC3, 0, 256);
  cv::Mat brightest;
  cv::reduce(bgr.reshape(1, 37 * 21), brightest, 1, cv::REDUCE_MAX);
  brightest = brightest.reshape(1, 21);
  zvk::Mat image = zvkView(bgr);
  zvk::cvtColorBGR2Max(image, image);
  EXPECT_EQ(maxDifference(cvView(image), brightest), 0);

  // Coordinates in 32nds, which both interpolate exactly.
  cv::Mat mapX, mapY, expected;
  randomImage({37, 21}, CV_32S, 0, 36 * 32, 2).convertTo(mapX, CV_32F, 1.0 / 32);
  randomImage({37, 21}, CV_32S, 0, 20 * 32, 3).convertTo(mapY, CV_32F, 1.0 / 32);
  cv::remap(brightest, expected, mapX, mapY, cv::INTER_LINEAR);
  zvk::warpBilinear(image, image, zvkView(mapX), zvkView(mapY));
  EXPECT_LE(maxDifference(cvView(image), expected), 1);
}

// 7-bit weights of the coordinates' own fractions about a base pixel held inside the image, mixed
// down the columns first; the byte is the low one of the sum shifted down by 14 bits.
cv::Mat warpedExactly(const cv::Mat& src, const cv::Mat& mapX, const cv::Mat& mapY) {
  cv::Mat out(src.size(), CV_8U);
  const auto tap = [](float coordinate, int length) {
    const int whole = static_cast<int>(coordinate);
    return std::pair{std::clamp(whole, 0, length - 2),
                     static_cast<int>((coordinate - static_cast<float>(whole)) * 128)};
  };
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const auto [xi, wx] = tap(mapX.at<float>(y, x), src.cols);
      const auto [yi, wy] = tap(mapY.at<float>(y, x), src.rows);
      const auto at = [&](int dy, int dx) { return int{src.at<uint8_t>(yi + dy, xi + dx)}; };
      const int left = at(0, 0) * 128 + (at(1, 0) - at(0, 0)) * wy;
      const int right = at(0, 1) * 128 + (at(1, 1) - at(0, 1)) * wy;
      out.at<uint8_t>(y, x) =
          static_cast<uint8_t>(static_cast<uint32_t>(left * 128 + (right - left) * wx) >> 14);
    }
  }
  return out;
}

TEST(PixelOperations, WarpFollowsItsFixedPointRuleAlsoPastTheEdges) {
  // Coordinates anywhere in [-3, cols + 3), with fractions that 128ths do not hold.
  const cv::Mat source = randomImage({37, 21}, CV_8U, 0, 256, 8);
  const cv::Mat mapX = randomImage({37, 21}, CV_32F, -3, 40, 9);
  const cv::Mat mapY = randomImage({37, 21}, CV_32F, -3, 24, 10);
  const cv::Mat expected = warpedExactly(source, mapX, mapY);
  zvk::Mat apart;
  zvk::warpBilinear(zvkView(source), apart, zvkView(mapX), zvkView(mapY));
  EXPECT_EQ(maxDifference(cvView(apart), expected), 0);
  zvk::Mat inPlace = zvkView(source).clone();
  zvk::warpBilinear(inPlace, inPlace, zvkView(mapX), zvkView(mapY));
  EXPECT_EQ(maxDifference(cvView(inPlace), expected), 0);

  // Between 100 and 200: 2.5 gives 150, 2.99 gives 100 + 100 x 126 / 128 cut off.
  cv::Mat ramp(2, 4, CV_8U, cv::Scalar(100));
  ramp.col(3) = 200;
  const cv::Mat xs = (cv::Mat_<float>(2, 4) << 2.5f, 2.99f, 0, 3);
  const cv::Mat ys = cv::Mat::zeros(2, 4, CV_32F);
  zvk::Mat out;
  zvk::warpBilinear(zvkView(ramp), out, zvkView(xs), zvkView(ys));
  EXPECT_EQ(cvView(out).at<uint8_t>(0, 0), 150);
  EXPECT_EQ(cvView(out).at<uint8_t>(0, 1), 198);
  EXPECT_EQ(cvView(out).at<uint8_t>(0, 3), 100);  // the base is held at column 2, the weight is 0
}

TEST(PlaneFilters, FollowOpenCv) {
  constexpr int kWidth = 53, kHeight = 19;
  const cv::Mat source = randomImage({kWidth, kHeight}, CV_8U, 0, 256);
  cv::Mat ours, expected, temp(source.size(), CV_8U);
  const auto inPlace = [&](auto filter) {
    ours = source.clone();
    EXPECT_EQ(filter(ours.data, ours.data, temp.data, 1, kHeight), -2);
    EXPECT_EQ(filter(ours.data, ours.data, temp.data, kWidth, kHeight), 0);
    return ours;
  };
  cv::dilate(source, expected, {});
  EXPECT_EQ(maxDifference(inPlace(Dilate3x3_U8), expected), 0);
  cv::erode(source, expected, {});
  EXPECT_EQ(maxDifference(inPlace(Erode3x3_U8), expected), 0);
  cv::GaussianBlur(source, expected, {5, 5}, 0);
  EXPECT_LE(maxDifference(interior(inPlace(Smooth5x5_U8), 2), interior(expected, 2)), 2);
  EXPECT_EQ(maxDifference(ours({0, 0, 2, 2}), source({0, 0, 2, 2})), 0);

  cv::medianBlur(source, temp, 3);
  expected = source.clone();
  interior(temp, 1).copyTo(interior(expected, 1));
  ASSERT_EQ(Median3x3_U8(source.data, ours.data, kWidth, kHeight), 0);
  EXPECT_EQ(maxDifference(ours, expected), 0);

  for (const int k : {3, 7, 25}) {
    std::vector<uint8_t> scratch(meanFilterScratchBytes(k, kWidth));
    ours = source.clone();
    EXPECT_EQ(MeanFilter(ours.data, ours.data, scratch.data(), k + 1, kWidth, kHeight, kWidth), -2);
    ASSERT_EQ(MeanFilter(ours.data, ours.data, scratch.data(), k, kWidth, kHeight, kWidth), 0);
    cv::boxFilter(source, expected, CV_32F, {k, k}, {-1, -1}, true, cv::BORDER_REPLICATE);
    EXPECT_LE(maxDifference(ours, expected - 0.5), 0.52) << k;
  }
}

// The binomial 1 4 6 4 1 down the columns, then along the rows, each pass cut off to a byte and
// leaving the two outer rows (columns) of each side as they were.
cv::Mat smoothedExactly(const cv::Mat& src) {
  const auto pass = [](const cv::Mat& in, bool down) {
    cv::Mat out = in.clone();
    const int extent = down ? in.rows : in.cols;
    for (int y = 0; y < in.rows; ++y) {
      for (int x = 0; x < in.cols; ++x) {
        const int i = down ? y : x;
        if (i < 2 || i >= extent - 2) continue;
        const auto at = [&](int d) {
          return int{down ? in.at<uint8_t>(y + d, x) : in.at<uint8_t>(y, x + d)};
        };
        out.at<uint8_t>(y, x) =
            static_cast<uint8_t>((at(-2) + 4 * at(-1) + 6 * at(0) + 4 * at(1) + at(2)) >> 4);
      }
    }
    return out;
  };
  return pass(pass(src, true), false);
}

// The k x k sum over replicated edges, times 2^23 / k^2 cut off, then shifted down by 23 bits.
cv::Mat meanExactly(const cv::Mat& src, int k) {
  cv::Mat out(src.size(), CV_8U);
  const uint32_t reciprocal = 0x800000u / static_cast<uint32_t>(k * k);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      uint32_t sum = 0;
      for (int dy = -k / 2; dy <= k / 2; ++dy) {
        for (int dx = -k / 2; dx <= k / 2; ++dx) {
          sum += src.at<uint8_t>(std::clamp(y + dy, 0, src.rows - 1),
                                 std::clamp(x + dx, 0, src.cols - 1));
        }
      }
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(sum * reciprocal >> 23);
    }
  }
  return out;
}

TEST(PlaneFilters, SmoothAndMeanFollowTheirFixedPointRules) {
  for (const cv::Size size : {cv::Size(53, 19), cv::Size(5, 4), cv::Size(4, 6), cv::Size(2, 3)}) {
    SCOPED_TRACE(testing::Message() << size);
    const cv::Mat source = randomImage(size, CV_8U, 0, 256, 4);
    cv::Mat ours(size, CV_8U), temp(size, CV_8U);
    ASSERT_EQ(Smooth5x5_U8(source.data, ours.data, temp.data, size.width, size.height), 0);
    EXPECT_EQ(maxDifference(ours, smoothedExactly(source)), 0);
  }

  // Windows held to the width (9 to 5 on a plane 6 wide) and windows taller than the plane.
  struct Case {
    cv::Size size;
    int k, used;
  };
  for (const Case& c : {Case{{53, 19}, 3, 3},
                        {{53, 19}, 7, 7},
                        {{53, 19}, 25, 25},
                        {{6, 9}, 9, 5},
                        {{7, 4}, 7, 7},
                        {{4, 4}, 3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.size << " k " << c.k);
    const cv::Mat source = randomImage(c.size, CV_8U, 0, 256, 5);
    const cv::Mat expected = meanExactly(source, c.used);
    std::vector<uint8_t> scratch(meanFilterScratchBytes(c.used, c.size.width) + 64);
    cv::Mat ours = source.clone();
    ASSERT_EQ(MeanFilter(ours.data, ours.data, scratch.data(), c.k, c.size.width, c.size.height,
                         c.size.width),
              0);
    EXPECT_EQ(maxDifference(ours, expected), 0);
    cv::Mat apart(c.size, CV_8U, cv::Scalar(7));
    ASSERT_EQ(MeanFilter(source.data, apart.data, scratch.data(), c.k, c.size.width, c.size.height,
                         c.size.width),
              0);
    EXPECT_EQ(maxDifference(apart, expected), 0);
  }
  // A flat plane comes out one lower, and 0 stays 0.
  std::vector<uint8_t> scratch(meanFilterScratchBytes(3, 8));
  for (const int value : {255, 1, 0}) {
    cv::Mat flat(8, 8, CV_8U, cv::Scalar(value));
    ASSERT_EQ(MeanFilter(flat.data, flat.data, scratch.data(), 3, 8, 8, 8), 0);
    EXPECT_EQ(maxDifference(flat, cv::Mat(8, 8, CV_8U, cv::Scalar(std::max(value - 1, 0)))), 0);
  }
}

TEST(PlaneFilters, RefuseNullsAndSmallSidesWithoutWriting) {
  cv::Mat plane = randomImage({8, 8}, CV_8U, 0, 256, 6), temp(8, 8, CV_8U);
  const cv::Mat before = plane.clone();
  std::vector<uint8_t> scratch(meanFilterScratchBytes(9, 8));
  using Filter = Status (*)(const uint8_t*, uint8_t*, uint8_t*, int, int);
  for (const Filter filter : {Smooth5x5_U8, Dilate3x3_U8, Erode3x3_U8}) {
    EXPECT_EQ(filter(plane.data, plane.data, nullptr, 8, 8), -1);
    EXPECT_EQ(filter(plane.data, plane.data, temp.data, 1, 8), -2);
    EXPECT_EQ(filter(plane.data, plane.data, temp.data, 8, 1), -2);
  }
  EXPECT_EQ(Median3x3_U8(plane.data, nullptr, 8, 8), -1);
  EXPECT_EQ(Median3x3_U8(plane.data, temp.data, 8, 1), -2);
  EXPECT_EQ(Median3x3_U8(plane.data, temp.data, 1, 8), -2);
  struct Mean {
    int k, width, height;
  };
  for (const Mean m : {Mean{4, 8, 8}, {1, 8, 8}, {2, 8, 8}, {3, 3, 8}, {3, 8, 3}}) {
    EXPECT_EQ(MeanFilter(plane.data, plane.data, scratch.data(), m.k, m.width, m.height, 8), -2)
        << m.k << " " << m.width << " " << m.height;
  }
  EXPECT_EQ(MeanFilter(plane.data, plane.data, nullptr, 3, 8, 8, 8), -1);
  EXPECT_EQ(maxDifference(plane, before), 0);
}

TEST(MaskMorphology, MovesTheOutlineOneCrossAnIteration) {
  cv::Mat blobs = cv::Mat::zeros(40, 60, CV_8U);
  cv::resize(randomImage({6, 4}, CV_8U, 0, 256) > 120, interior(blobs, 4), {52, 32}, 0, 0,
             cv::INTER_NEAREST);
  blobs({20, 0, 15, 6}) = 255;  // touches the edge, which is not background
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, {3, 3});
  for (const auto& [ours, operation] :
       {std::pair{&MaskErode, cv::MORPH_ERODE}, {&MaskGrow, cv::MORPH_DILATE}}) {
    cv::Mat mask = blobs.clone(), expected;
    ours(mask.data, 60, 60, 40, 2);
    cv::morphologyEx(blobs, expected, operation, cross, {-1, -1}, 2);
    EXPECT_EQ(maxDifference(mask, expected), 0);
  }
}

// One pass as the rule is written: corners, then the top and bottom rows, the left and right
// columns and the interior, each test reading the marks made before it; then the marks settle.
void maskPassByTheRule(cv::Mat& m, bool grow) {
  const int w = m.cols, h = m.rows;
  const auto at = [&](int y, int x) -> int { return m.at<uint8_t>(y, x); };
  const uint8_t mark = grow ? 1 : 254, candidate = grow ? 0 : 255;
  const auto corner = [&](int y, int x, int beside, int across, bool top) {
    if (grow ? beside + across >= (top ? 2 : 1) : beside == 0 || across == 0) {
      m.at<uint8_t>(y, x) = mark;
    }
  };
  // Erosion marks below 3 x 254 or 4 x 254, growth from 4 or 5.
  const auto edge = [&](int y, int x, int sum) {
    if (at(y, x) == candidate && (grow ? sum >= 4 : sum <= 761)) m.at<uint8_t>(y, x) = mark;
  };
  for (const int y : {0, h - 1}) {
    const int inner = y == 0 ? 1 : h - 2;
    corner(y, 0, at(y, 1), at(inner, 0), y == 0);
    corner(y, w - 1, at(y, w - 2), at(inner, w - 1), y == 0);
    for (int x = 1; x < w - 1; ++x) edge(y, x, at(y, x - 1) + at(y, x + 1) + at(inner, x));
  }
  for (const int x : {0, w - 1}) {
    const int inner = x == 0 ? 1 : w - 2;
    for (int y = 1; y < h - 1; ++y) edge(y, x, at(y - 1, x) + at(y + 1, x) + at(y, inner));
  }
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int sum = at(y, x - 1) + at(y, x + 1) + at(y - 1, x) + at(y + 1, x);
      if (at(y, x) == candidate && (grow ? sum >= 5 : sum <= 1015)) m.at<uint8_t>(y, x) = mark;
    }
  }
  m.forEach<uint8_t>(
      [&](uint8_t& v, const int*) { v = grow ? (v ? 255 : 0) : (v == 254 ? 0 : v); });
}

TEST(MaskMorphology, FollowsItsMarkingRuleOnAnyValues) {
  // Values next to the marks' own, so that every bound of a sum shows.
  // Erosion sees values near its candidates and marks, growth small ones, so that sums land on
  // the bounds; planes two wide or two high make the edges each other's inner neighbours.
  const std::array<uint8_t, 12> values[] = {{0, 1, 2, 3, 100, 252, 253, 254, 255, 255, 255, 255},
                                            {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 3, 255}};
  for (const cv::Size size :
       {cv::Size(23, 17), cv::Size(2, 2), cv::Size(3, 5), cv::Size(2, 9), cv::Size(9, 2)}) {
    for (const bool grow : {false, true}) {
      const cv::Mat picks = randomImage(size, CV_8U, 0, values[grow].size(), 12 + grow);
      cv::Mat mask(size, CV_8U), expected;
      picks.forEach<uint8_t>([&](uint8_t& pick, const int* at) {
        mask.at<uint8_t>(at[0], at[1]) = values[grow][pick];
      });
      // Pass by pass, since a later pass may hide what an earlier one got wrong.
      expected = mask.clone();
      cv::Mat stepped = mask.clone();
      for (int pass = 0; pass < 3; ++pass) {
        maskPassByTheRule(expected, grow);
        (grow ? MaskGrow : MaskErode)(stepped.data, size.width, size.width, size.height, 1);
        EXPECT_EQ(maxDifference(stepped, expected), 0)
            << size << (grow ? " growing" : " eroding") << " pass " << pass;
      }
      (grow ? MaskGrow : MaskErode)(mask.data, size.width, size.width, size.height, 3);
      EXPECT_EQ(maxDifference(mask, expected), 0) << size << (grow ? " growing" : " eroding");
      const cv::Mat untouched = mask.clone();
      (grow ? MaskGrow : MaskErode)(mask.data, size.width, size.width, size.height, 0);
      EXPECT_EQ(maxDifference(mask, untouched), 0);
    }
  }
}

// Corners with neighbours that sum to 1: growth marks the bottom ones and not the top ones.
TEST(MaskMorphology, GrowsCornersByTheirOwnSums) {
  cv::Mat mask = (cv::Mat_<uint8_t>(3, 3) << 0, 1, 0, 0, 0, 0, 0, 1, 0);
  MaskGrow(mask.data, 3, 3, 3, 1);
  const cv::Mat expected = (cv::Mat_<uint8_t>(3, 3) << 0, 255, 0, 0, 0, 0, 255, 255, 255);
  EXPECT_EQ(maxDifference(mask, expected), 0) << mask;
}

TEST(Rotation, FollowsOpenCvForBytesAndPairs) {
  for (const int bytes : {1, 2}) {
    const cv::Mat source = interior(randomImage({47, 15}, CV_8UC(bytes), 0, 256), 1);
    for (const int angle : {90, 180, 270}) {
      cv::Mat expected;
      cv::rotate(source, expected, angle / 90 - 1);
      cv::Mat ours(expected.size(), expected.type());
      (bytes == 1 ? RotatePlane_U8 : RotatePlane_U8x2)(angle, source.data, 47 * bytes, 45 * bytes,
                                                       13, ours.data, ours.cols * bytes,
                                                       ours.cols * bytes, ours.rows);
      EXPECT_EQ(maxDifference(ours, expected), 0) << angle;
    }
  }
  // Other angles, a missing plane and an empty source leave the destination alone.
  const cv::Mat source = randomImage({6, 4}, CV_8U, 0, 256, 11);
  cv::Mat ours(6, 6, CV_8U, cv::Scalar(9));
  for (const int angle : {0, 45, -90, 360}) {
    RotatePlane_U8(angle, source.data, 6, 6, 4, ours.data, 6, 6, 6);
    RotatePlane_U8x2(angle, source.data, 6, 6, 4, ours.data, 6, 6, 6);
  }
  RotatePlane_U8(90, nullptr, 6, 6, 4, ours.data, 6, 6, 6);
  RotatePlane_U8x2(180, source.data, 6, 6, 4, nullptr, 6, 6, 6);
  RotatePlane_U8x2(270, source.data, 6, 1, 4, ours.data, 6, 6, 6);
  RotatePlane_U8(180, source.data, 6, 6, 0, ours.data, 6, 6, 6);
  EXPECT_EQ(maxDifference(ours, cv::Mat(6, 6, CV_8U, cv::Scalar(9))), 0);
}

}  // namespace
}  // namespace zephyl::test
