#include "raw/demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using namespace raw_engine;

constexpr int kMethods[] = {kDemosaicBilinear, kDemosaicPpg, kDemosaicAhd, kDemosaicRcd};

cv::Mat develop(const cv::Mat& raw, BayerPattern pattern, int method) {
  cv::Mat rgb(raw.size(), CV_16UC3, cv::Scalar::all(12345));
  zvk::Mat view = zvk::zvkView(rgb);
  demosaic(zvk::zvkView(raw), view, pattern, method);
  return rgb;
}

cv::Mat mosaicOf(const cv::Mat_<cv::Vec3w>& rgb, BayerPattern pattern) {
  cv::Mat_<uint16_t> raw(rgb.size());
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) raw(y, x) = rgb(y, x)[BayerLayout(pattern).rgbIndexAt(x, y)];
  }
  return raw;
}

// Slightly soft discs and bars of muted colours: edges at every angle.
cv::Mat edgeChart(cv::Size size) {
  cv::Mat rgb(size, CV_16UC3, cv::Scalar::all(4000));
  cv::RNG random(7);
  for (int i = 0; i < size.area() / 1500; ++i) {
    const double level = random.uniform(1000, 12000);
    const cv::Scalar colour(level * random.uniform(0.8, 1.2), level,
                            level * random.uniform(0.8, 1.2));
    const cv::Point at(random.uniform(0, size.width), random.uniform(0, size.height));
    if (i % 2 == 0) {
      cv::circle(rgb, at, random.uniform(5, 30), colour, cv::FILLED);
    } else {
      cv::rectangle(rgb, cv::Rect(at, cv::Size(random.uniform(4, 60), 20)), colour, cv::FILLED);
    }
  }
  cv::GaussianBlur(rgb, rgb, {5, 5}, 0.7);
  return rgb;
}

// The rounded mean of the samples of one colour around a site, or the site's own.
int meanAround(const cv::Mat_<uint16_t>& raw, BayerLayout layout, cv::Point site, int colour) {
  if (layout.rgbIndexAt(site.x, site.y) == colour) return raw(site);
  double sum = 0, count = 0;
  for (int i = 0; i < 9; ++i) {
    const cv::Point p = site + cv::Point(i % 3 - 1, i / 3 - 1);
    if (!p.inside({{}, raw.size()}) || layout.rgbIndexAt(p.x, p.y) != colour) continue;
    sum += raw(p);
    ++count;
  }
  return static_cast<int>(sum / count + 0.5);
}

// Patterned pixel grouping, one pixel and one pass at a time.
cv::Mat plainPpg(const cv::Mat_<uint16_t>& raw, BayerLayout layout) {
  cv::Mat_<cv::Vec3w> rgb(raw.size());
  const auto inside = [&](int margin, const auto& body) {
    for (int y = margin; y < raw.rows - margin; ++y) {
      for (int x = margin; x < raw.cols - margin; ++x)
        body(cv::Point(x, y), layout.rgbIndexAt(x, y));
    }
  };
  inside(0, [&](cv::Point p, int) {
    for (int c = 0; c < 3; ++c) rgb(p)[c] = meanAround(raw, layout, p, c);
  });
  inside(3, [&](cv::Point p, int own) {
    if (own == 1) return;
    int best = INT_MAX;
    for (const cv::Point d : {cv::Point(1, 0), cv::Point(0, 1)}) {
      const auto s = [&](int k) -> int { return raw(p + k * d); };
      const int difference = (abs(s(-2) - s(0)) + abs(s(2) - s(0)) + abs(s(-1) - s(1))) * 3 +
                             (abs(s(3) - s(1)) + abs(s(-3) - s(-1))) * 2;
      if (difference >= best) continue;
      best = difference;
      rgb(p)[1] = std::clamp(((s(-1) + s(0) + s(1)) * 2 - s(-2) - s(2)) >> 2, std::min(s(-1), s(1)),
                             std::max(s(-1), s(1)));
    }
  });
  inside(1, [&](cv::Point p, int own) {
    const auto green = [&](cv::Point d) -> int { return rgb(p + d)[1]; };
    const auto guess = [&](cv::Point d) {
      return raw(p - d) + raw(p + d) + 2 * green({}) - green(-d) - green(d);
    };
    const auto difference = [&](cv::Point d) {
      return abs(raw(p - d) - raw(p + d)) + abs(green(-d) - green({})) + abs(green(d) - green({}));
    };
    const auto set = [&](int c, int value) { rgb(p)[c] = cv::saturate_cast<uint16_t>(value); };
    const cv::Point a(1, 1), b(-1, 1);
    if (own == 1) {
      set(layout.rgbIndexAt(p.x + 1, p.y), guess({1, 0}) >> 1);
      set(layout.rgbIndexAt(p.x, p.y + 1), guess({0, 1}) >> 1);
    } else if (difference(a) == difference(b)) {
      set(2 - own, (guess(a) + guess(b)) >> 2);
    } else {
      set(2 - own, guess(difference(a) > difference(b) ? b : a) >> 1);
    }
  });
  return rgb;
}

TEST(Demosaic, BilinearIsOpenCvsInsideTheOuterRing) {
  // OpenCV names a pattern by the second row's second and third samples.
  constexpr int kCodes[] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGR2RGB,
                            cv::COLOR_BayerRG2RGB};
  const cv::Mat raw = randomImage({50, 36}, CV_16UC1, 0, 65536);
  for (const BayerPattern pattern : kBayerPatterns) {
    cv::Mat expected;
    cv::cvtColor(raw, expected, kCodes[pattern]);
    const cv::Mat rgb = develop(raw, pattern, kDemosaicBilinear);
    EXPECT_LE(maxDifference(interior(rgb, 1), interior(expected, 1)), 1) << pattern;

    // Exactly: the same-colour neighbours' mean, cut off rather than rounded.
    const cv::Mat_<uint16_t> samples = raw;
    const BayerLayout layout(pattern);
    cv::Mat_<cv::Vec3w> truncated(raw.size(), cv::Vec3w::all(0));
    for (int y = 1; y < raw.rows - 1; ++y) {
      for (int x = 1; x < raw.cols - 1; ++x) {
        for (int colour = 0; colour < 3; ++colour) {
          int sum = 0, count = 0;
          for (int i = 0; i < 9; ++i) {
            const int u = x + i % 3 - 1, v = y + i / 3 - 1;
            if (i == 4 || layout.rgbIndexAt(u, v) != colour) continue;
            sum += samples(v, u);
            ++count;
          }
          truncated(y, x)[colour] = static_cast<uint16_t>(
              layout.rgbIndexAt(x, y) == colour ? samples(y, x) : sum / count);
        }
      }
    }
    EXPECT_EQ(maxDifference(interior(rgb, 1), interior(truncated, 1)), 0) << pattern;
  }
}

TEST(Demosaic, PpgEqualsItsPlainFormToTheLastPixel) {
  // Few levels make ties; the full range makes clipping.
  for (const double levels : {3.0, 65536.0}) {
    for (const cv::Size size : {cv::Size(2, 2), {4, 12}, {6, 6}, {8, 8}, {30, 4}, {62, 70}}) {
      const cv::Mat raw = randomImage(size, CV_16UC1, 0, levels);
      for (const BayerPattern pattern : kBayerPatterns) {
        EXPECT_EQ(
            maxDifference(develop(raw, pattern, kDemosaicPpg), plainPpg(raw, BayerLayout(pattern))),
            0)
            << size << " pattern " << pattern;
      }
    }
  }
}

TEST(Demosaic, DirectionalMethodsBeatBilinearOnEdges) {
  const cv::Mat truth = edgeChart({300, 120});
  for (const BayerPattern pattern : kBayerPatterns) {
    const cv::Mat raw = mosaicOf(truth, pattern);
    const auto quality = [&](int method) {
      return psnr(interior(develop(raw, pattern, method), 9), interior(truth, 9), 16383);
    };
    const double bilinear = quality(kDemosaicBilinear);
    for (const int method : {kDemosaicPpg, kDemosaicAhd, kDemosaicRcd}) {
      EXPECT_GT(quality(method), bilinear + 5) << "method " << method << " pattern " << pattern;
    }
  }
}

TEST(Demosaic, ShowsNoSeamsBetweenTilesOrThreads) {
  // A crop puts the same pixels into one tile that the whole image spreads over four.
  const cv::Mat raw =
      mosaicOf(edgeChart({1000, 780}), QBP_GRBG) + randomImage({1000, 780}, CV_16UC1, 0, 200);
  const cv::Rect crop(160, 170, 180, 160);
  for (const int method : kMethods) {
    const cv::Mat whole = develop(raw, QBP_GRBG, method);
    const cv::Mat part = develop(raw(crop), QBP_GRBG, method);
    // RCD's chain of estimates reaches one pixel further than its tiles overlap.
    const double tolerance = method == kDemosaicRcd ? 1 : 0;
    EXPECT_LE(maxDifference(interior(whole(crop), 12), interior(part, 12)), tolerance) << method;

    const ScopedCpuCount serial(1);
    EXPECT_EQ(maxDifference(develop(raw, QBP_GRBG, method), whole), 0) << method;
  }
}

TEST(Demosaic, KeepsAFlatColourAtEverySize) {
  for (const cv::Size size : {cv::Size(2, 2), {4, 20}, {10, 12}, {18, 20}, {20, 22}, {260, 24}}) {
    const cv::Mat flat(size, CV_16UC3, cv::Scalar(65535, 900, 3));
    for (const int method : kMethods) {
      EXPECT_EQ(maxDifference(develop(mosaicOf(flat, QBP_GBRG), QBP_GBRG, method), flat), 0)
          << size << " method " << method;
    }
  }
}

TEST(Demosaic, BordersRoundExceptInRcd) {
  const cv::Mat raw = (cv::Mat_<uint16_t>(2, 2) << 10, 1, 2, 30);
  EXPECT_EQ(develop(raw, QBP_RGGB, kDemosaicAhd).at<cv::Vec3w>(0, 0), cv::Vec3w(10, 2, 30));
  EXPECT_EQ(develop(raw, QBP_RGGB, kDemosaicRcd).at<cv::Vec3w>(0, 0), cv::Vec3w(10, 1, 30));
}

TEST(Demosaic, FillsASignedDestinationInPlaceAndCreatesAMissingOne) {
  const cv::Mat raw(8, 8, CV_16SC1, cv::Scalar(77));
  zvk::Mat given(8, 8, zvk::k16SC3), missing;
  const uint8_t* buffer = given.data;
  for (zvk::Mat* dst : {&given, &missing}) {
    demosaic(zvk::zvkView(raw), *dst, QBP_RGGB, kDemosaicPpg);
    EXPECT_EQ(dst->at<uint16_t>(7, 23), 77);
  }
  EXPECT_EQ(given.data, buffer);
  EXPECT_EQ(given.type(), zvk::k16SC3);
}

TEST(Demosaic, LabOfWhiteIsFullLightnessWithoutColour) {
  const uint16_t white[3] = {65535, 65535, 65535};
  int16_t lab[3];
  AHD_Demosaic::cielab(white, lab);
  EXPECT_NEAR(lab[0], 100 * 64, 1);
  EXPECT_NEAR(lab[1], 0, 1);
  EXPECT_NEAR(lab[2], 0, 1);
}

}  // namespace
}  // namespace zephyl::test
