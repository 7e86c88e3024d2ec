// Both demosaics against plain per-pixel formulas, on signed samples that reach both limits.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpuburst/step_rig.h"
#include "imgcore/bayer.h"
#include "support/pictures.h"

namespace zephyl::gpuburst {
namespace {

using Point = cv::Point;
const cv::Size kSize(70, 50);
const Point kRight(1, 0), kDown(0, 1);
constexpr int kGreen = 1;

int hold(int value) { return std::clamp(value, -kFullScale, kFullScale); }

class Formulas {
 public:
  Formulas(cv::Mat1i mosaic, BayerPattern pattern) : raw_(std::move(mosaic)), layout_(pattern) {}

  cv::Mat3i ppg() const {
    cv::Mat3i image = borderMeans();
    each(3, [&](Point p) {
      const Point d = roughness(p, kRight) > roughness(p, kDown) ? kDown : kRight;
      if (colour(p) != kGreen) image(p)[kGreen] = green(p, d);
    });
    each(1, [&](Point p) {
      if (colour(p) == kGreen) return chromaAtGreen(image, p);
      const int c = 2 - colour(p);
      int diff[2], guess[2];
      for (int i = 0; i < 2; ++i) {
        const Point d(1 - 2 * i, 1);
        diff[i] = std::abs(raw_(p - d) - raw_(p + d)) + std::abs(image(p - d)[1] - image(p)[1]) +
                  std::abs(image(p + d)[1] - image(p)[1]);
        guess[i] = excess(image, p, d) + 2 * image(p)[kGreen];
      }
      image(p)[c] =
          hold(diff[0] == diff[1] ? (guess[0] + guess[1]) >> 2 : guess[diff[0] > diff[1]] >> 1);
    });
    return image;
  }

  cv::Mat3i ahd(bool ycc) const {
    const cv::Mat3i candidates[] = {ahdCandidate(kRight), ahdCandidate(kDown)};
    const auto contrast = [&](int direction, Point p, Point d) {
      const auto convert = ycc ? toYcc : toLab;
      const cv::Vec3d e = convert(candidates[direction](p + d)) - convert(candidates[direction](p));
      return cv::Vec2d(std::abs(e[0]), e[1] * e[1] + e[2] * e[2]);
    };
    cv::Mat1f lean(raw_.size(), 0.0f);
    each(4, [&](Point p) {
      cv::Vec2d limit;
      for (int k = 0; k < 2; ++k) {
        limit[k] = std::min(std::max(contrast(0, p, kRight)[k], contrast(0, p, -kRight)[k]),
                            std::max(contrast(1, p, kDown)[k], contrast(1, p, -kDown)[k]));
      }
      for (int direction = 0; direction < 2; ++direction) {
        for (const Point d : {kRight, -kRight, kDown, -kDown}) {
          const cv::Vec2d c = contrast(direction, p, d);
          if (c[0] <= limit[0] && c[1] <= limit[1]) lean(p) += direction ? 1 : -1;
        }
      }
    });
    cv::boxFilter(lean, lean, -1, {3, 3}, {-1, -1}, false);
    cv::Mat3i image = borderMeans();
    each(5, [&](Point p) {
      for (int c = 0; c < 3; ++c) {
        image(p)[c] = lean(p) == 0 ? (candidates[0](p)[c] + candidates[1](p)[c]) >> 1
                                   : candidates[lean(p) > 0](p)[c];
      }
    });
    return image;
  }

 private:
  int colour(Point p) const { return layout_.bgrIndexAt(p.x, p.y); }

  template <typename Action>
  void each(int margin, Action action) const {
    for (int y = margin; y < raw_.rows - margin; ++y) {
      for (int x = margin; x < raw_.cols - margin; ++x) action(Point(x, y));
    }
  }

  cv::Mat3i borderMeans() const {
    cv::Mat3i image(raw_.size());
    each(0, [&](Point p) {
      cv::Vec3d sum, count;
      for (int i = 0; i < 9; ++i) {
        const Point q = p + Point(i % 3 - 1, i / 3 - 1);
        if (!q.inside({{}, raw_.size()})) continue;
        sum[colour(q)] += raw_(q);
        ++count[colour(q)];
      }
      for (int c = 0; c < 3; ++c) image(p)[c] = cvFloor(sum[c] / count[c] + 0.5);
      image(p)[colour(p)] = raw_(p);
    });
    return image;
  }

  int green(Point p, Point d) const {
    const int a = raw_(p - d), b = raw_(p + d);
    const int guess = (a + raw_(p) + b) * 2 - raw_(p - 2 * d) - raw_(p + 2 * d);
    return std::clamp(guess >> 2, std::min(a, b), std::max(a, b));
  }

  int roughness(Point p, Point d) const {
    const auto gap = [&](int i, int j) { return std::abs(raw_(p + i * d) - raw_(p + j * d)); };
    return (gap(-2, 0) + gap(2, 0) + gap(-1, 1)) * 3 + (gap(3, 1) + gap(-3, -1)) * 2;
  }

  int excess(const cv::Mat3i& image, Point p, Point d) const {
    return raw_(p - d) + raw_(p + d) - image(p - d)[kGreen] - image(p + d)[kGreen];
  }

  void chromaAtGreen(cv::Mat3i& image, Point p) const {
    for (const Point d : {kRight, kDown}) {
      image(p)[colour(p + d)] = hold((excess(image, p, d) + 2 * raw_(p)) >> 1);
    }
  }

  cv::Mat3i ahdCandidate(Point direction) const {
    cv::Mat3i image = borderMeans();
    each(2, [&](Point p) {
      if (colour(p) != kGreen) image(p)[kGreen] = green(p, direction);
    });
    each(3, [&](Point p) {
      if (colour(p) == kGreen) return chromaAtGreen(image, p);
      const int diagonals = excess(image, p, {1, 1}) + excess(image, p, {-1, 1});
      image(p)[2 - colour(p)] = hold(image(p)[kGreen] + ((diagonals + 1) >> 2));
    });
    return image;
  }

  static cv::Vec3d toLab(cv::Vec3i bgr) {
    const cv::Matx33d matrix(0.680609882, 0.0351537615, 0.284236223, 0.248334274, 0.71661061,
                             0.0350551084, 0.107790127, -0.50595957, 1.39844835);
    cv::Vec3d f = matrix * cv::Vec3d(bgr[2], bgr[1], bgr[0]);
    for (double& value : f.val) {
      const double r = std::max(std::trunc(value + 0.5), 0.0) / 65535;
      value = r > 0.008856 ? std::cbrt(r) : 7.787 * r + 16.0 / 116;
    }
    return {std::trunc((116 * f[1] - 16) * 64), std::trunc((f[0] - f[1]) * 32000),
            std::trunc((f[1] - f[2]) * 12800)};
  }

  static cv::Vec3d toYcc(cv::Vec3i bgr) {
    const cv::Matx33d matrix(4898, 9617, 1867, -2763, -5428, 8192, 8192, -6859, -1332);
    cv::Vec3d ycc = matrix * cv::Vec3d(bgr[2], bgr[1], bgr[0]) / 16384 + cv::Vec3d(0, 8192, 8192);
    for (double& value : ycc.val) value = hold(cvFloor(value + 0.5));
    return ycc;
  }

  cv::Mat1i raw_;
  BayerLayout layout_;
};

// 14-bit noise around a black level of 8191. The gain makes the position gains exactly 2.
struct SignedMosaic {
  explicit SignedMosaic(BayerPattern pattern)
      : rig(kSize, rawFormatCode(14, pattern), 8191), formulas(corrected(), pattern) {
    rig.param.ispGain = 16384.0f / kFullScale;
  }
  cv::Mat1i corrected() const {
    cv::Mat1i samples;
    raw.convertTo(samples, CV_32S, 2, -2 * 8191);
    return cv::Mat1i(cv::min(samples, kFullScale));
  }
  cv::Mat demosaic() {
    EXPECT_EQ(rig.process(raw, true), 0);
    return rig.normalize(1);
  }

  cv::Mat raw = test::randomImage(kSize, CV_16UC1, 0, 16384);
  StepRig rig;
  Formulas formulas;
};

TEST(GpuDemosaic, PpgIsExactInEveryPattern) {
  for (const BayerPattern pattern : kBayerPatterns) {
    SignedMosaic mosaic(pattern);
    EXPECT_EQ(test::maxDifference(mosaic.demosaic(), mosaic.formulas.ppg()), 0) << pattern;
  }
}

TEST(GpuDemosaic, AhdFollowsItsFormulaInEveryPattern) {
  for (const BayerPattern pattern : kBayerPatterns) {
    SignedMosaic mosaic(pattern);
    mosaic.rig.param.demosaicMode = kDemosaicAhd;
    cv::Mat wrong;
    cv::compare(cv::Mat3i(mosaic.demosaic()).reshape(1), mosaic.formulas.ahd(false).reshape(1),
                wrong, cv::CMP_NE);
    // Single precision may tip a comparison of two all but equal CIELab distances.
    EXPECT_LE(cv::countNonZero(wrong), 12) << pattern;
  }
}

TEST(GpuDemosaic, AhdInYccAndWithItsMedian) {
  SignedMosaic mosaic(QBP_GRBG);
  mosaic.rig.param.demosaicMode = kDemosaicAhd;
  mosaic.rig.param.ahdUsesYcc = true;
  const cv::Mat3i plain = mosaic.formulas.ahd(true);
  EXPECT_EQ(test::maxDifference(mosaic.demosaic(), plain), 0);

  std::vector<cv::Mat> planes;
  cv::split(cv::Mat3f(plain), planes);
  for (const int c : {0, 2}) {
    cv::Mat median;
    cv::medianBlur(planes[c] - planes[kGreen], median, 3);
    median = cv::max(cv::min(median + planes[kGreen], kFullScale), -kFullScale);
    test::interior(median, 1).copyTo(test::interior(planes[c], 1));
  }
  cv::Mat filtered;
  cv::merge(planes, filtered);
  mosaic.rig.param.ahdMedian = true;
  EXPECT_EQ(test::maxDifference(mosaic.demosaic(), filtered), 0);
}

}  // namespace
}  // namespace zephyl::gpuburst
