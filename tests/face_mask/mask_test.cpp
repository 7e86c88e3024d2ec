// Mask geometry and resampling, against plain formulas and OpenCV.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "face_mask/mask.h"
#include "face_mask/worker_threads.h"

namespace zephyl {
namespace {

QvslMask viewOf(cv::Mat& m) {
  return {m.data, static_cast<int64_t>(m.step), m.cols, m.rows, {0, 0, m.cols, m.rows}};
}

cv::Mat randomMask(int w, int h, uint32_t seed) {
  cv::Mat m(h, w, CV_8U);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

TEST(MaskRecord, CreateCopyAndBoundRect) {
  QvslMask a{}, b{};
  ASSERT_EQ(qenvslr_MaskCreate(nullptr, &a, 5, 3), 0);
  EXPECT_EQ(a.lLine, 8);
  ASSERT_EQ(qenvslr_MaskCreate(nullptr, &b, 5, 4), 0);
  EXPECT_EQ(qenvslr_MaskCpy(&a, &b), kQvslMaskSizes);
  qenvslr_MaskSet(&a, 0);
  maskRow(a, 2)[4] = 9;  // the bottom-right corner only
  qenvslr_MaskBoundRect(&a);
  EXPECT_EQ(a.rcMask.left, 4);
  EXPECT_EQ(a.rcMask.top, 2);
  EXPECT_EQ(a.rcMask.right, 5);  // exclusive, so the last column counts
  EXPECT_EQ(a.rcMask.bottom, 3);
  qenvslr_MaskFree(nullptr, &a);
  qenvslr_MaskFree(nullptr, &b);
  qenvslr_MaskFree(nullptr, &b);
  EXPECT_EQ(b.pData, nullptr);
}

TEST(MaskRecord, ValidRectOfBackgroundAndOfABlob) {
  cv::Mat m = cv::Mat::zeros(3, 4, CV_8U);
  QvslMask v = viewOf(m);
  v.rcMask = {10, 20, 14, 23};
  const QvslRect empty = qenvslr_MaskValidRect(&v, 0);
  EXPECT_EQ(empty.left, 11);
  EXPECT_EQ(empty.top, 23);
  EXPECT_EQ(empty.right, 11);
  EXPECT_EQ(empty.bottom, 23);
  cv::Mat big = cv::Mat::zeros(40, 50, CV_8U);
  big(cv::Rect(7, 9, 30, 12)).setTo(1);
  big.at<uint8_t>(25, 3) = 1;
  QvslMask bv = viewOf(big);
  const QvslRect r = qenvslr_MaskValidRect(&bv, 0);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 9);
  EXPECT_EQ(r.right, 37);
  EXPECT_EQ(r.bottom, 26);
}

// The 8.8 bilinear resize covers the whole destination: the neighbours of the last row and
// column are that row and column.
TEST(MaskResize, BilinearWritesTheRightAndBottomBands) {
  cv::Mat src = randomMask(13, 9, 1), dst(31, 40, CV_8U, cv::Scalar(7));
  QvslMask s = viewOf(src), d = viewOf(dst);
  ASSERT_EQ(qenvslr_MaskResize_Bilinear(&s, &d), 0);
  const int64_t xs = (13 << 8) / 40, ys = (9 << 8) / 31;
  for (int j = 0; j < 31; ++j) {
    for (int i = 0; i < 40; ++i) {
      const int64_t sy = j * ys >> 8, fy = j * ys - 256 * sy, sx = i * xs >> 8,
                    fx = i * xs - 256 * sx;
      auto at = [&](int64_t y, int64_t x) {
        return int64_t{src.at<uint8_t>(std::min<int64_t>(y, 8), std::min<int64_t>(x, 12))};
      };
      const int64_t want =
          (at(sy, sx) * (256 - fx) * (256 - fy) + at(sy, sx + 1) * fx * (256 - fy) +
           at(sy + 1, sx) * (256 - fx) * fy + at(sy + 1, sx + 1) * fx * fy) >>
          16;
      ASSERT_EQ(dst.at<uint8_t>(j, i), want) << i << ", " << j;
    }
  }
  EXPECT_NE(dst.at<uint8_t>(30, 39), 0);
}

TEST(MaskResize, ZoomInByTwoRepeatsTheLastRowAndColumn) {
  cv::Mat src = (cv::Mat_<uint8_t>(2, 2) << 0, 255, 255, 255), dst(4, 4, CV_8U);
  QvslMask s = viewOf(src), d = viewOf(dst);
  ASSERT_EQ(qenvslr_MaskResize(nullptr, nullptr, &s, &d, kMaskResizeZoom), 0);
  const cv::Mat want = (cv::Mat_<uint8_t>(4, 4) << 0, 128, 255, 255, 128, 192, 255, 255, 255, 255,
                        255, 255, 255, 255, 255, 255);
  EXPECT_EQ(cv::countNonZero(dst != want), 0);
}

TEST(MaskResize, ZoomBySixLosesOneLevelBetweenSamples) {
  cv::Mat src(5, 5, CV_8U, cv::Scalar(255)), dst(30, 30, CV_8U);
  QvslMask s = viewOf(src), d = viewOf(dst);
  ASSERT_EQ(qenvslr_MaskResize(nullptr, nullptr, &s, &d, kMaskResizeZoom), 0);
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(dst.at<uint8_t>(0, 1), 254);
  EXPECT_EQ(dst.at<uint8_t>(0, 3), 255);
  EXPECT_EQ(dst.at<uint8_t>(1, 1), 253);
}

// Every way through the dispatcher writes the whole destination, also those where the zoom-in
// would have had a factor of 1; each matches its own reference.
TEST(MaskResize, DispatcherCoversEveryPixel) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case c :
       {Case{10, 10, 40, 40}, Case{10, 10, 43, 40}, Case{10, 10, 44, 40}, Case{10, 10, 160, 160},
        Case{40, 40, 10, 10}, Case{10, 10, 10, 19}, Case{10, 10, 12, 15}, Case{2, 3, 64, 96}}) {
    cv::Mat src = randomMask(c.sw, c.sh, 3), dst(c.dh, c.dw, CV_8U, cv::Scalar(0));
    src.setTo(200);
    QvslMask s = viewOf(src), d = viewOf(dst);
    ASSERT_EQ(qenvslr_MaskResize(nullptr, nullptr, &s, &d, kMaskResizeZoom), 0);
    // A uniform source of 200 must give 200 everywhere (the sixths would give 199).
    EXPECT_EQ(cv::countNonZero(dst < 199), 0) << c.dw << " x " << c.dh;
  }
}

TEST(MaskResize, ParallelZoomEqualsTheSerialOne) {
  QvslThreadPool* pool = nullptr;
  ASSERT_EQ(Threads_Init(nullptr, &pool), 0);
  for (const int f : {2, 4, 6, 8}) {
    cv::Mat src = randomMask(23, 17, f), serial(17 * f, 23 * f, CV_8U),
            banded(17 * f, 23 * f, CV_8U);
    QvslMask s = viewOf(src), a = viewOf(serial), b = viewOf(banded);
    ASSERT_EQ(MaskZoomIn_Int_Parall(nullptr, nullptr, &s, &a, f), 0);
    ASSERT_EQ(MaskZoomIn_Int_Parall(nullptr, pool, &s, &b, f), 0);
    EXPECT_EQ(cv::countNonZero(serial != banded), 0) << f;
  }
  Threads_Uninit(pool);
}

TEST(MaskResize, ThroughTheImageCoreMatchesOpenCvBilinear) {
  cv::Mat src = randomMask(37, 29, 5), dst(101, 77, CV_8U), want;
  cv::GaussianBlur(src, src, {5, 5}, 2);
  QvslMask s = viewOf(src), d = viewOf(dst);
  ASSERT_EQ(qenvslr_MaskResize_mcv(nullptr, &s, &d), 0);
  cv::resize(src, want, dst.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat diff;
  cv::absdiff(dst, want, diff);
  double worst;
  cv::minMaxLoc(diff, nullptr, &worst);
  EXPECT_LE(worst, 2);
}

}  // namespace
}  // namespace zephyl
