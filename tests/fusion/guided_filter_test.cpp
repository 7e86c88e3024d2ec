#include "fusion/guided_filter.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgcore/numeric.h"
#include "support/pictures.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

// The filter's integer steps written out: window sums with replicated edges, the fit in the given
// precision, the Q10 slope and Q4 offset truncated, and their window means truncated.
struct Means {
  cv::Mat_<int> slopes, offsets;
};

template <class Real>
Means exactMeans(const cv::Mat& guide, const cv::Mat& input, int radius, double epsilon,
                 int passThroughLevel) {
  const int side = 2 * radius + 1, n = side * side;
  const auto sum = [&](const cv::Mat& plane) {
    cv::Mat_<double> sums;  // exact: every sum is an integer well below 2^53
    cv::boxFilter(plane, sums, CV_64F, {side, side}, {-1, -1}, false, cv::BORDER_REPLICATE);
    return sums;
  };
  cv::Mat_<double> i, p;
  guide.convertTo(i, CV_64F);
  input.convertTo(p, CV_64F);
  const cv::Mat_<double> sumI = sum(i), sumP = sum(p), sumII = sum(i.mul(i)), sumIP = sum(i.mul(p));
  cv::Mat_<double> slopes(guide.size()), offsets(guide.size());
  const auto k = static_cast<Real>(1.0 / n);
  for (int y = 0; y < guide.rows; ++y) {
    for (int x = 0; x < guide.cols; ++x) {
      const auto sp = static_cast<int>(sumP(y, x));
      if (sp < 1 || sp >= passThroughLevel * n) {
        slopes(y, x) = 0;
        offsets(y, x) = 16 * sp / n;
        continue;
      }
      const Real mI = k * static_cast<Real>(static_cast<int>(sumI(y, x)));
      const Real mP = k * static_cast<Real>(sp);
      const Real mIP = k * static_cast<Real>(static_cast<int>(sumIP(y, x)));
      const Real mII = k * static_cast<Real>(static_cast<int>(sumII(y, x)));
      const Real a = (mIP - mI * mP) / (mII - mI * mI + static_cast<Real>(epsilon));
      const Real b = mP - mI * a;
      slopes(y, x) = static_cast<int>(std::clamp<Real>(a, -32, 32) * 1024);
      offsets(y, x) = static_cast<int>(std::clamp<Real>(b, -4096, 4096) * 16);
    }
  }
  const auto means = [&](const cv::Mat_<double>& plane) {
    cv::Mat_<int> truncated(plane.size());
    const cv::Mat_<double> sums = sum(plane);
    for (int y = 0; y < plane.rows; ++y) {
      for (int x = 0; x < plane.cols; ++x) {
        truncated(y, x) = static_cast<int>(sums(y, x)) / n;
      }
    }
    return truncated;
  };
  return {means(slopes), means(offsets)};
}

// The filtered value, Q10 slope times the guide plus the offset's mean in Q10, shifted down.
cv::Mat_<int> rebuild(const Means& means, const cv::Mat& guide) {
  cv::Mat_<int> out(guide.size());
  for (int y = 0; y < guide.rows; ++y) {
    for (int x = 0; x < guide.cols; ++x) {
      out(y, x) = (means.offsets(y, x) * 64 + means.slopes(y, x) * guide.at<uint8_t>(y, x)) >> 10;
    }
  }
  return out;
}

// The band filter's output: the low 16 bits of the rebuilt value.
cv::Mat formula(const cv::Mat& guide, const cv::Mat& input) {
  const cv::Mat_<int> full = rebuild(exactMeans<double>(guide, input, 2, 4.0, 510), guide);
  cv::Mat_<int16_t> out(full.size());
  std::transform(full.begin(), full.end(), out.begin(),
                 [](int v) { return static_cast<int16_t>(v); });
  return out;
}

OvraImage gray(const cv::Mat& plane) {
  return singlePlaneImage(OVRA_PAF_GRAY, plane.cols, plane.rows, plane.data,
                          static_cast<int>(plane.step));
}

// Noise, and a part where the guide barely changes, so that the slope runs into its limits.
cv::Mat makeGuide(cv::Size size) {
  cv::Mat guide = randomImage(size, CV_8UC1, 0, 256);
  cv::Mat calm = guide.colRange(0, size.width / 3);
  randomImage(calm.size(), CV_8UC1, 200, 204, 2).copyTo(calm);
  return guide;
}

// From negative means at the top to means above the pass-through level at the bottom, with a band
// in the middle whose windows sum to exactly zero (a period of five columns that does), which
// passes through.
cv::Mat makeGains(const cv::Mat& guide) {
  cv::Mat gains = randomImage(guide.size(), CV_16SC1, -40, 40, 3);
  gains.forEach<int16_t>([&](int16_t& gain, const int* at) {
    gain += 900 * at[0] / guide.rows - 200 + (guide.at<uint8_t>(at) % 4 - 1) * 200;
  });
  constexpr int16_t kPeriod[5] = {120, -30, -30, -30, -30};
  for (int y = guide.rows / 2 - 3; y < guide.rows / 2 + 3 && y >= 0; ++y) {
    for (int x = 0; x < guide.cols; ++x) gains.at<int16_t>(y, x) = kPeriod[x % 5];
  }
  return gains;
}

Status filterInBands(const cv::Mat& guide, const cv::Mat& input, cv::Mat& output,
                     const OvraRect* region = nullptr) {
  const OvraImage image = gray(guide);
  return GuidedFilter_MT(nullptr, &image, input.ptr<int16_t>(), 2, region, output.ptr<int16_t>(), 1,
                         input.cols, 4.0);
}

TEST(GuidedFilter, BandsMatchTheFormulaAlsoInPlace) {
  for (const cv::Size size : {cv::Size(67, 90), cv::Size(9, 3), cv::Size(3, 1)}) {
    SCOPED_TRACE(size);
    const cv::Mat guide = makeGuide(size);
    cv::Mat gains = makeGains(guide);
    cv::Mat filtered(size, CV_16SC1);
    ASSERT_EQ(filterInBands(guide, gains, filtered), kOk);
    EXPECT_EQ(maxDifference(filtered, formula(guide, gains)), 0);

    ASSERT_EQ(filterInBands(guide, gains, gains), kOk);
    EXPECT_EQ(maxDifference(gains, filtered), 0);
  }
}

TEST(GuidedFilter, ARegionIsACutFromTheWholeResult) {
  const cv::Mat guide = makeGuide({40, 30});
  const cv::Mat gains = makeGains(guide);
  cv::Mat whole(gains.size(), CV_16SC1);
  ASSERT_EQ(filterInBands(guide, gains, whole), kOk);

  // The second region reaches past the image on every side and is cut to it.
  for (const OvraRect region : {OvraRect{5, 7, 31, 22}, OvraRect{-3, -2, 45, 33}}) {
    cv::Mat part = gains.clone();
    ASSERT_EQ(filterInBands(guide, part, part, &region), kOk);
    cv::Mat expected = gains.clone();
    const cv::Rect inside =
        cv::Rect(region.left, region.top, region.right - region.left, region.bottom - region.top) &
        cv::Rect({}, gains.size());
    whole(inside).copyTo(expected(inside));
    EXPECT_EQ(maxDifference(part, expected), 0) << region.left;
  }
}

TEST(GuidedFilter, BandsWithoutAThreadAreStillFiltered) {
  const cv::Mat guide = makeGuide({30, 40});
  cv::Mat gains = makeGains(guide);
  const cv::Mat expected = formula(guide, gains);
  PlatformSpy spy;
  spy.failCall(Service::kThreadStart, 1);
  ASSERT_EQ(filterInBands(guide, gains, gains), kOk);
  EXPECT_EQ(spy.failedCalls(), 1);
  EXPECT_EQ(maxDifference(gains, expected), 0);
}

TEST(GuidedFilter, CoefficientsRebuildTheFormula) {
  // The second pair is fitted by a slope far above the limit, which must not wrap in 16 bits, the
  // third by one far below.
  const cv::Mat binary = randomImage({50, 40}, CV_8UC1, 0, 2);
  const std::pair<cv::Mat, cv::Mat> cases[] = {
      {makeGuide({50, 40}), randomImage({50, 40}, CV_8UC1, 0, 129, 5)},
      {binary, binary * 255},
      {binary, 255 - binary * 255}};
  for (const auto& [guide, input] : cases) {
    const OvraImage guideImage = gray(guide);
    const OvraImage inputImage = gray(input);
    cv::Mat_<int16_t> slopes(guide.size());
    cv::Mat_<int32_t> offsets(guide.size());
    ASSERT_EQ(GuidedFilter(nullptr, &guideImage, &inputImage, 8, nullptr, slopes[0], offsets[0], 1,
                           guide.cols, 1.0f),
              kOk);
    const Means expected = exactMeans<float>(guide, input, 8, 1.0, 510);
    EXPECT_EQ(maxDifference(slopes, cv::min(expected.slopes, INT16_MAX)), 0);
    EXPECT_EQ(maxDifference(offsets, expected.offsets * 64), 0);
  }
}

TEST(GuidedFilter, FiltersAnInterleavedByteChannelInPlace) {
  for (const int radius : {4, 90}) {
    const cv::Mat guide = makeGuide({60, 200});
    cv::Mat image = randomImage(guide.size(), CV_8UC3, 0, 256, 7);
    image.rowRange(20, 40).setTo(255);
    cv::Mat channel;
    cv::extractChannel(image, channel, 0);
    const cv::Mat expected = cv::max(
        cv::min(rebuild(exactMeans<double>(guide, channel, radius, 1e-6, 255), guide), 127), -128);

    const GuidedFilterJob job{.guide = {guide.data, guide.cols},
                              .input = {.data = image.data, .pitch = 3 * image.cols, .step = 3},
                              .width = guide.cols,
                              .height = guide.rows,
                              .radius = radius,
                              .epsilon = 1e-6,
                              .passThroughLevel = 255};
    const auto store = [&](int y, const int32_t* slopes, const int32_t* offsets) {
      for (int x = 0; x < guide.cols; ++x) {
        image.ptr<int8_t>(y)[3 * x] =
            saturateCast<int8_t>(applyCoefficients(slopes[x], offsets[x], guide.at<uint8_t>(y, x)));
      }
    };
    ASSERT_EQ(guidedFilterRows(nullptr, job, 0, guide.rows, store), kOk);
    cv::extractChannel(cv::Mat(image.size(), CV_8SC3, image.data), channel, 0);
    EXPECT_EQ(maxDifference(channel, expected), 0) << radius;
  }
}

}  // namespace
}  // namespace zephyl::test
