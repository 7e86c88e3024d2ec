// Mask geometry and resampling, against plain formulas and OpenCV.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

#include "face_mask/mask.h"
#include "face_mask/worker_threads.h"
#include "support/platform_spy.h"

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
  maskRow(a, 2)[4] = 0;
  maskRow(a, 0)[1] = maskRow(a, 0)[2] = 1;  // the top-left pixels of the first row only
  qenvslr_MaskBoundRect(&a);
  EXPECT_EQ(a.rcMask.left, 1);
  EXPECT_EQ(a.rcMask.top, 0);
  EXPECT_EQ(a.rcMask.right, 3);
  EXPECT_EQ(a.rcMask.bottom, 1);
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
  // Enlarging, and shrinking by steps whose truncation matters (1280 / 3 is 426.67).
  for (const auto& [from, to] :
       {std::pair{cv::Size(13, 9), cv::Size(40, 31)}, {cv::Size(5, 5), cv::Size(3, 3)}}) {
    cv::Mat src = randomMask(from.width, from.height, 1), dst(to, CV_8U, cv::Scalar(7));
    QvslMask s = viewOf(src), d = viewOf(dst);
    ASSERT_EQ(qenvslr_MaskResize_Bilinear(&s, &d), 0);
    const int64_t xs = (from.width << 8) / to.width, ys = (from.height << 8) / to.height;
    for (int j = 0; j < to.height; ++j) {
      for (int i = 0; i < to.width; ++i) {
        const int64_t sy = j * ys >> 8, fy = j * ys - 256 * sy, sx = i * xs >> 8,
                      fx = i * xs - 256 * sx;
        auto at = [&, last = from - cv::Size(1, 1)](int64_t y, int64_t x) {
          return int64_t{
              src.at<uint8_t>(std::min<int64_t>(y, last.height), std::min<int64_t>(x, last.width))};
        };
        const int64_t want =
            (at(sy, sx) * (256 - fx) * (256 - fy) + at(sy, sx + 1) * fx * (256 - fy) +
             at(sy + 1, sx) * (256 - fx) * fy + at(sy + 1, sx + 1) * fx * fy) >>
            16;
        ASSERT_EQ(dst.at<uint8_t>(j, i), want) << i << ", " << j;
      }
    }
    EXPECT_NE(dst.at<uint8_t>(to.height - 1, to.width - 1), 7);
  }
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

// The zoom-in by f written out: rows interpolated into a temporary, then columns; past the last
// sample a row repeats its last source pixel, and the rows past the last sample row repeat the
// temporary's last row.
int interpolated(int a, int b, int k, int f) {
  if (k == 0) return a;
  switch (f) {
    case 2:
      return (a + b + 1) >> 1;
    case 4:
      return ((4 - k) * a + k * b + 2) >> 2;
    case 8:
      return ((8 - k) * a + k * b + 4) >> 3;
    default: {
      const int wa[6] = {0, 213, 170, 0, 85, 42}, wb[6] = {0, 42, 85, 0, 170, 213};
      return k == 3 ? (a + b + 1) >> 1 : (wa[k] * a + wb[k] * b + 128) >> 8;
    }
  }
}

cv::Mat zoomedByRule(const cv::Mat& s, cv::Size to, int f) {
  const int sw = s.cols, sh = s.rows;
  cv::Mat t(to.height / f + 1, to.width, CV_8U), r(to, CV_8U);
  for (int row = 0; row < t.rows; ++row) {
    const uint8_t* in = s.ptr<uint8_t>(std::min(row, sh - 1));
    for (int x = 0; x < to.width; ++x) {
      t.at<uint8_t>(row, x) =
          uint8_t(x < f * (sw - 1) ? interpolated(in[x / f], in[x / f + 1], x % f, f) : in[sw - 1]);
    }
  }
  const int y1 = std::min(f * (to.height / f), f * (sh - 1));
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      r.at<uint8_t>(y, x) = uint8_t(
          y < y1 ? interpolated(t.at<uint8_t>(y / f, x), t.at<uint8_t>(y / f + 1, x), y % f, f)
                 : t.at<uint8_t>(t.rows - 1, x));
    }
  }
  return r;
}

TEST(MaskResize, ZoomInFollowsItsInterpolationTableForEveryFactor) {
  for (const int f : {2, 4, 6, 8}) {
    // Also a result lower than f times the source: its last row repeats the temporary's last
    // row, which holds a source row above the last.
    for (const auto& [size, to] : {std::pair{cv::Size(7, 5), cv::Size(7 * f, 5 * f)},
                                   {cv::Size(6, 4), cv::Size(6 * f + f - 1, 4 * f + 3)},
                                   {cv::Size(6, 4), cv::Size(6 * f, 3 * f + 1)}}) {
      const cv::Mat src = randomMask(size.width, size.height, f);
      cv::Mat dst(to, CV_8U);
      QvslMask s = viewOf(const_cast<cv::Mat&>(src)), d = viewOf(dst);
      ASSERT_EQ(MaskZoomIn_Int_Parall(nullptr, nullptr, &s, &d, f), 0);
      EXPECT_EQ(cv::countNonZero(dst != zoomedByRule(src, to, f)), 0) << f << " to " << to;
    }
  }
}

// Each way through the dispatcher gives what its own route gives: a zoom-in (in one or two
// stages), point samples, the nearest gray resize, or the bilinear resize of the image core.
TEST(MaskResize, DispatcherTakesTheRouteOfItsFactors) {
  enum Route { kZoom, kTwoStages, kPoints, kNearest, kBilinear };
  struct Case {
    int sw, sh, dw, dh, mode;
    Route route;
    int f;
  };
  const Case cases[] = {
      {10, 10, 40, 40, kMaskResizeZoom, kZoom, 4},
      {10, 10, 43, 40, kMaskResizeZoom, kZoom, 4},
      {10, 10, 44, 40, kMaskResizeZoom, kBilinear, 0},
      {8, 8, 48, 48, kMaskResizeZoom, kZoom, 6},
      {5, 5, 80, 80, kMaskResizeZoom, kTwoStages, 16},
      {3, 3, 192, 192, kMaskResizeZoom, kTwoStages, 64},
      {2, 2, 256, 256, kMaskResizeZoom, kBilinear, 0},
      {5, 5, 15, 15, kMaskResizeZoom, kBilinear, 0},
      {40, 40, 10, 10, kMaskResizeZoom, kPoints, 4},
      {43, 42, 10, 10, kMaskResizeZoom, kPoints, 4},
      {44, 44, 10, 10, kMaskResizeZoom, kBilinear, 0},
      {13, 9, 31, 20, kMaskResizeGray, kNearest, 0},
      // Every mode besides the bilinear and the zoom samples the nearest pixel, also where the
      // factors would allow a zoom.
      {10, 10, 40, 40, 3, kNearest, 0},
      {10, 10, 40, 40, -1, kNearest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    cv::Mat src = randomMask(c.sw, c.sh, c.dw), dst(c.dh, c.dw, CV_8U), want(c.dh, c.dw, CV_8U);
    QvslMask s = viewOf(src), d = viewOf(dst), w = viewOf(want);
    ASSERT_EQ(qenvslr_MaskResize(nullptr, nullptr, &s, &d, c.mode), 0);
    switch (c.route) {
      case kZoom:
        want = zoomedByRule(src, want.size(), c.f);
        break;
      case kTwoStages: {
        const cv::Mat first = zoomedByRule(src, src.size() * (c.f / 8), c.f / 8);
        want = zoomedByRule(first, want.size(), 8);
        break;
      }
      case kPoints:
        for (int y = 0; y < c.dh; ++y) {
          for (int x = 0; x < c.dw; ++x) want.at<uint8_t>(y, x) = src.at<uint8_t>(c.f * y, c.f * x);
        }
        break;
      case kNearest:
        qenvslr_GrayResize(src.data, src.step, c.sw, c.sh, want.data, want.step, c.dw, c.dh,
                           kGrayNearest);
        break;
      case kBilinear:
        ASSERT_EQ(qenvslr_MaskResize_mcv(nullptr, &s, &w), 0);
        break;
    }
    EXPECT_EQ(cv::countNonZero(dst != want), 0);
  }
  // Two records over the same pixels, of different sizes: nothing is done.
  cv::Mat shared = randomMask(16, 16, 3);
  const cv::Mat before = shared.clone();
  QvslMask small{shared.data, 16, 4, 4, {}}, whole = viewOf(shared);
  EXPECT_EQ(qenvslr_MaskResize(nullptr, nullptr, &small, &whole, kMaskResizeZoom), 0);
  EXPECT_EQ(cv::countNonZero(shared != before), 0);
}

void expectRect(const QvslRect& r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

TEST(MaskRecord, RectanglesOfCreationCopiesViewsAndImages) {
  QvslMask a{}, b{};
  a.rcMask = b.rcMask = {1, 2, 3, 4};
  ASSERT_EQ(qenvslr_MaskCreate(nullptr, &a, 6, 4), 0);
  ASSERT_EQ(qenvslr_MaskCreate(nullptr, &b, 6, 4), 0);
  expectRect(a.rcMask, 0, 0, 0, 0);
  qenvslr_MaskSet(&a, 3);
  a.rcMask = {1, 1, 5, 3};
  ASSERT_EQ(qenvslr_MaskCpy(&a, &b), 0);
  expectRect(b.rcMask, 1, 1, 5, 3);
  EXPECT_EQ(maskRow(b, 3)[5], 3);
  QvslMask alias = a;  // the same pixels: nothing to do, not even the rectangle
  alias.rcMask = {};
  ASSERT_EQ(qenvslr_MaskCpy(&a, &alias), 0);
  expectRect(alias.rcMask, 0, 0, 0, 0);

  const QvslMask view = qenvslr_MaskView(&a, 2, 1, 5, 4);
  EXPECT_EQ(view.pData, a.pData + a.lLine + 2);
  EXPECT_EQ(view.dwWidth, 3);
  expectRect(view.rcMask, 0, 0, 3, 3);
  QvslImage asImage{};
  qenvslr_MaskToImg(&view, &asImage);  // the view's own row length, not its width
  EXPECT_EQ(asImage.pixelArray.chunky.dwImgLine, 8u);
  EXPECT_EQ(asImage.pixelArray.chunky.pPixel, view.pData);
  EXPECT_EQ(asImage.dwWidth, 3u);
  EXPECT_EQ(asImage.fmtImg, FORMAT_GRAY);
  qenvslr_MaskSet(&b, 0);
  qenvslr_MaskBoundRect(&b);  // nothing set: the empty rectangle
  expectRect(b.rcMask, 0, 0, 0, 0);
  qenvslr_MaskFree(nullptr, &a);
  qenvslr_MaskFree(nullptr, &b);

  const QvslRect p{2, 3, 9, 8}, q{4, 1, 7, 12};
  const QvslRect both = qenvslr_RectIntersect(&p, &q);
  expectRect(both, 4, 3, 7, 8);
  QvslRect clamped{-2, 5, 20, 9};
  qenvslr_RectClamp(&clamped, 0, 6, 10, 7);
  expectRect(clamped, 0, 6, 10, 7);

  for (const uint32_t fmt : {FORMAT_GRAY, FORMAT_YUV420PLANAR, FORMAT_YUV420_LP, FORMAT_YUV420_VUVU,
                             FORMAT_YUV422PLANAR, FORMAT_BGR}) {
    QvslImage img{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &img, fmt, 6, 4), 0);
    QvslImage planes = img;
    ASSERT_EQ(qenvslr_ImgSetPlanes(&planes), 0);
    const QvslMask m = qenvslr_ImgToMask(&planes);
    const bool known = fmt != FORMAT_YUV422PLANAR && fmt != FORMAT_BGR;
    EXPECT_EQ(m.pData, known ? img.pixelArray.chunky.pPixel : nullptr) << std::hex << fmt;
    EXPECT_EQ(m.lLine, known ? 8 : 0);
    expectRect(m.rcMask, 0, 0, known ? 6 : 0, known ? 4 : 0);
    qenvslr_ImgFree(nullptr, &img);
  }
}

TEST(MaskRecord, ValidRectWidensOverEveryRowAndNearestResizeScalesTheRectangle) {
  cv::Mat m = cv::Mat::zeros(6, 8, CV_8U);
  m.at<uint8_t>(1, 4) = 1, m.at<uint8_t>(3, 0) = 1, m.at<uint8_t>(4, 7) = 1;
  QvslMask v = viewOf(m);
  v.rcMask = {10, 20, 18, 26};
  expectRect(qenvslr_MaskValidRect(&v, 0), 10, 21, 18, 25);
  // A later row reaching one column left of the first row's leftmost pixel.
  m.at<uint8_t>(3, 0) = 0, m.at<uint8_t>(2, 3) = 1;
  expectRect(qenvslr_MaskValidRect(&v, 0), 13, 21, 18, 25);

  // Steps in 16.16 truncate (a third lands just short of whole pixels); the rectangle's corners
  // scale with truncation too.
  for (const auto& [from, to] : {std::pair{cv::Size(7, 5), cv::Size(3, 3)}, {{4, 3}, {6, 9}}}) {
    cv::Mat src = randomMask(from.width, from.height, 8), dst(to, CV_8U);
    QvslMask s = viewOf(src), d = viewOf(dst);
    s.rcMask = {1, 2, 3, 3};
    ASSERT_EQ(qenvslr_MaskResize_NN(&s, &d), 0);
    const int64_t xs = (int64_t{from.width} << 16) / to.width;
    const int64_t ys = (int64_t{from.height} << 16) / to.height;
    for (int y = 0; y < to.height; ++y) {
      for (int x = 0; x < to.width; ++x)
        EXPECT_EQ(dst.at<uint8_t>(y, x), src.at<uint8_t>(int(y * ys >> 16), int(x * xs >> 16)));
    }
    expectRect(d.rcMask, 1 * to.width / from.width, 2 * to.height / from.height,
               3 * to.width / from.width, 3 * to.height / from.height);
  }
}

// The valid rectangle against the plain bounding box of the pixels that differ from the
// background, moved by the mask's place in its frame, for pixels at every edge and corner.
TEST(MaskRecord, ValidRectIsTheBoundingBoxOfWhatDiffers) {
  struct Case {
    std::vector<cv::Point> pixels;
    uint8_t background;
  };
  const Case cases[] = {
      {{{0, 0}}, 0}, {{{6, 4}}, 0},         {{{0, 4}, {6, 0}}, 0},   {{{3, 0}}, 0},
      {{{0, 2}}, 0}, {{{6, 2}, {2, 3}}, 0}, {{{1, 1}, {5, 3}}, 255}, {{{4, 4}, {0, 1}}, 7},
  };
  for (const Case& c : cases) {
    // The row below the mask differs everywhere: nothing of it may be read.
    cv::Mat buffer(6, 7, CV_8U, cv::Scalar(c.background));
    buffer.row(5).setTo(c.background + 1);
    cv::Mat m = buffer.rowRange(0, 5);
    int left = 7, top = 5, right = -1, bottom = -1;
    for (const cv::Point& p : c.pixels) {
      m.at<uint8_t>(p) = static_cast<uint8_t>(c.background + 1);
      left = std::min(left, p.x), top = std::min(top, p.y);
      right = std::max(right, p.x + 1), bottom = std::max(bottom, p.y + 1);
    }
    QvslMask v = viewOf(m);
    v.rcMask = {30, 40, 37, 45};
    const QvslRect r = qenvslr_MaskValidRect(&v, c.background);
    EXPECT_EQ(r.left, 30 + left) << c.pixels[0];
    EXPECT_EQ(r.top, 40 + top) << c.pixels[0];
    EXPECT_EQ(r.right, 30 + right) << c.pixels[0];
    EXPECT_EQ(r.bottom, 40 + bottom) << c.pixels[0];
  }
  // All background, with a different row below: the empty rectangle of the frame's last row.
  cv::Mat buffer(6, 7, CV_8U, cv::Scalar(0));
  buffer.row(5).setTo(1);
  cv::Mat m = buffer.rowRange(0, 5);
  QvslMask v = viewOf(m);
  v.rcMask = {30, 40, 37, 45};
  expectRect(qenvslr_MaskValidRect(&v, 0), 31, 45, 31, 45);
}

TEST(MaskRecord, CreationViewsAndBlockCopies) {
  {
    test::PlatformSpy spy;
    QvslMask m{};
    ASSERT_EQ(qenvslr_MaskCreate(nullptr, &m, 5, 3), 0);
    ASSERT_EQ(spy.count(test::Service::kMemAlloc), 1);
    EXPECT_EQ(spy.calls(test::Service::kMemAlloc)[0].arguments[0], 24);
    EXPECT_EQ(m.dwWidth, 5);
    EXPECT_EQ(m.dwHeight, 3);
    qenvslr_MaskFree(nullptr, &m);
    qenvslr_MaskFree(nullptr, nullptr);
    EXPECT_EQ(spy.liveBlocks(), 0);
    spy.failCall(test::Service::kMemAlloc);
    EXPECT_EQ(qenvslr_MaskCreate(nullptr, &m, 5, 3), kQvslNoMemory);
    EXPECT_EQ(m.pData, nullptr);
    EXPECT_EQ(qenvslr_MaskCreate(nullptr, nullptr, 5, 3), kQvslBadParam);
    spy.stopFailing();
    ASSERT_EQ(qenvslr_MaskCreate(nullptr, &m, 1, 1), 0);  // the smallest mask
    EXPECT_EQ(m.lLine, 4);
    qenvslr_MaskFree(nullptr, &m);
    EXPECT_EQ(qenvslr_ImgToMask(nullptr).pData, nullptr);
  }
  cv::Mat big = randomMask(12, 9, 4), small = cv::Mat::zeros(6, 8, CV_8U);
  QvslMask b = viewOf(big), s = viewOf(small);
  const QvslMask view = qenvslr_MaskView(&b, 3, 2, 10, 8);
  EXPECT_EQ(view.pData, big.ptr(2) + 3);
  EXPECT_EQ(view.lLine, 12);
  EXPECT_EQ(view.dwWidth, 7);
  EXPECT_EQ(view.dwHeight, 6);
  expectRect(view.rcMask, 0, 0, 7, 6);
  const QvslMask none = qenvslr_MaskView(nullptr, 3, 2, 10, 8);
  EXPECT_EQ(none.pData, nullptr);
  EXPECT_EQ(none.dwWidth | none.dwHeight | none.lLine, 0);
  // A 4 x 3 block from (5, 2) of the big mask to (3, 1) of the small one.
  ASSERT_EQ(qenvslr_MaskCpyEx(&b, 5, 2, &s, 3, 1, 4, 3), 0);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 1 && y < 4;
      EXPECT_EQ(small.at<uint8_t>(y, x), inside ? big.at<uint8_t>(y + 1, x + 2) : 0)
          << x << "," << y;
    }
  }
}

TEST(MaskRecordDeathTest, CreateNeedsASizeAndAnEmptyRecord) {
  QvslMask m{};
  EXPECT_DEATH(qenvslr_MaskCreate(nullptr, &m, 0, 3), "qenvslr_JMemLength");
  EXPECT_DEATH(qenvslr_MaskCreate(nullptr, &m, 4, 0), "qenvslr_JMemLength");
  ASSERT_EQ(qenvslr_MaskCreate(nullptr, &m, 4, 3), 0);
  EXPECT_DEATH(qenvslr_MaskCreate(nullptr, &m, 4, 3), "MNull");
  qenvslr_MaskFree(nullptr, &m);
}

// The two fixed-point resizes refuse empty masks, serve masks of one row or column, and write
// only the destination's pixels (here a view with a column and a row of the buffer beyond it).
TEST(MaskResize, EmptyAndThinMasks) {
  using Resize = QvslResult (*)(const QvslMask*, QvslMask*);
  for (const Resize resize : {Resize{qenvslr_MaskResize_NN}, Resize{qenvslr_MaskResize_Bilinear}}) {
    struct Sizes {
      int sw, sh, dw, dh;
      bool served;
    };
    for (const Sizes c :
         {Sizes{0, 4, 3, 3, false}, Sizes{4, 0, 3, 3, false}, Sizes{4, 4, 0, 3, false},
          Sizes{4, 4, 3, 0, false}, Sizes{1, 1, 3, 2, true}, Sizes{5, 4, 1, 1, true},
          Sizes{1, 4, 5, 1, true}, Sizes{6, 1, 1, 5, true}, Sizes{7, 5, 4, 3, true}}) {
      cv::Mat src = randomMask(std::max(c.sw, 1), std::max(c.sh, 1), 3);
      cv::Mat buffer(c.dh + 1, c.dw + 1, CV_8U, cv::Scalar(77));
      QvslMask s = viewOf(src), d{buffer.data, static_cast<int64_t>(buffer.step), c.dw, c.dh, {}};
      s.dwWidth = c.sw, s.dwHeight = c.sh;
      EXPECT_EQ(resize(&s, &d), c.served ? 0 : kQvslBadParam) << c.sw << "x" << c.sh;
      EXPECT_EQ(cv::countNonZero(buffer.row(c.dh) != 77), 0) << c.sw << "x" << c.sh;
      EXPECT_EQ(cv::countNonZero(buffer.col(c.dw) != 77), 0) << c.sw << "x" << c.sh;
      if (!c.served) {
        EXPECT_EQ(cv::countNonZero(buffer != 77), 0);
      }
    }
    cv::Mat a = randomMask(4, 4, 1);
    QvslMask m = viewOf(a);
    EXPECT_EQ(resize(nullptr, &m), kQvslBadParam);
    EXPECT_EQ(resize(&m, nullptr), kQvslBadParam);
  }
  cv::Mat a = randomMask(8, 6, 2), b(12, 9, CV_8U, cv::Scalar(5));
  QvslMask s = viewOf(a), d = viewOf(b);
  test::PlatformSpy spy;
  spy.failCall(test::Service::kMemAlloc);
  EXPECT_EQ(qenvslr_MaskResize_mcv(nullptr, &s, &d), kQvslNoMemory);
  EXPECT_EQ(cv::countNonZero(b != 5), 0);
}

}  // namespace
}  // namespace zephyl
