// Fills, filters and the library's two labellings, against OpenCV.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>
#include <random>
#include <vector>

#include "face_mask/mask_combine.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

QvslMask viewOf(cv::Mat& m) {
  return {m.data, static_cast<int64_t>(m.step), m.cols, m.rows, {0, 0, m.cols, m.rows}};
}

// Blobs of 255 on 0 with a clear border, and thin strokes that touch only at corners.
cv::Mat blobs(uint32_t seed, int w = 160, int h = 120) {
  std::mt19937 random(seed);
  cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
  for (int i = 0; i < 10; ++i) {
    const cv::Point c(random() % w, random() % h);
    cv::ellipse(m, c, cv::Size(2 + random() % 20, 2 + random() % 15), random() % 180, 0, 360, 255,
                -1);
    cv::line(m, c, cv::Point(random() % w, random() % h), 255, 1);
  }
  m.row(0).setTo(0), m.row(h - 1).setTo(0), m.col(0).setTo(0), m.col(w - 1).setTo(0);
  return m;
}

// Same partition of the pixels, whatever the numbering.
template <typename Ours>
void expectSamePartition(const cv::Mat& theirs, Ours ours) {
  std::map<int, int> map, back;
  for (int y = 0; y < theirs.rows; ++y) {
    for (int x = 0; x < theirs.cols; ++x) {
      const int t = theirs.at<int>(y, x), o = ours(x, y);
      ASSERT_EQ(t == 0, o == 0) << x << ", " << y;
      ASSERT_EQ(map.emplace(t, o).first->second, o) << x << ", " << y;
      ASSERT_EQ(back.emplace(o, t).first->second, t) << x << ", " << y;
    }
  }
}

TEST(FloodFill, MatchesOpenCvsFourConnectedFill) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    cv::Mat ours = blobs(seed), theirs = ours.clone();
    std::vector<cv::Point> seeds;
    cv::findNonZero(ours, seeds);
    const cv::Point s = seeds[seeds.size() / 2];
    std::vector<int64_t> stack(3 * 4096);
    QvslMask m = viewOf(ours);
    const int64_t count = qenvslr_MaskFloodFill(&m, s.x, s.y, 255, 100, stack.data(), stack.size());
    cv::Rect box;
    const int want = cv::floodFill(theirs, s, 100, &box, 0, 0, 4);
    EXPECT_EQ(count, want);
    EXPECT_EQ(cv::countNonZero(ours != theirs), 0) << seed;
    EXPECT_EQ(m.rcMask.left, box.x);
    EXPECT_EQ(m.rcMask.top, box.y);
    EXPECT_EQ(m.rcMask.right, box.x + box.width);
    EXPECT_EQ(m.rcMask.bottom, box.y + box.height);

    // The stack-of-pixels fill finds the same area.
    cv::Mat again = blobs(seed);
    QvslMask a = viewOf(again);
    EXPECT_EQ(qenvslr_MaskFillBySeed(nullptr, &a, s.x, s.y, nullptr, 255, nullptr, 100), want);
    EXPECT_EQ(cv::countNonZero(again != theirs), 0) << seed;
  }
}

TEST(FloodFill, EndsAndStaysInsideItsStack) {
  cv::Mat m = cv::Mat::zeros(40, 40, CV_8U);
  m(cv::Rect(2, 2, 10, 10)).setTo(7);
  m(cv::Rect(12, 12, 10, 10)).setTo(7);  // touches the first square only at a corner
  QvslMask v = viewOf(m);
  std::vector<int64_t> stack(3 * 64);
  EXPECT_EQ(qenvslr_MaskFloodFill(&v, 5, 5, 7, 7, stack.data(), stack.size()), 0);  // value is ref
  EXPECT_EQ(qenvslr_MaskFloodFill(&v, 5, 5, 7, 9, stack.data(), stack.size()), 100);
  EXPECT_EQ(cv::countNonZero(m == 7), 100);  // no step across the corner

  // A comb needs many spans at once: a stack too small says so instead of overrunning.
  cv::Mat comb = cv::Mat::zeros(30, 64, CV_8U);
  comb.row(28).setTo(1);
  for (int x = 0; x < 64; x += 2) comb.col(x).rowRange(0, 29).setTo(1);
  QvslMask c = viewOf(comb);
  std::vector<int64_t> small(3 * 4 + 1, -7);
  EXPECT_EQ(qenvslr_MaskFloodFill(&c, 0, 28, 1, 2, small.data(), 3 * 4), kQvslNoMemory);
  EXPECT_EQ(small.back(), -7);
}

TEST(MaskDrawing, LinesDiscsEllipsesPolygonsAndHulls) {
  cv::Mat m = cv::Mat::zeros(10, 10, CV_8U);
  MaskDrawLine(m.data, 10, 0, 0, 3, 1, nullptr, 9);
  EXPECT_EQ(cv::countNonZero(m), 4);
  EXPECT_EQ(m.at<uint8_t>(0, 2), 9);  // 2/3 truncates to row 0
  EXPECT_EQ(m.at<uint8_t>(1, 3), 9);
  m.setTo(0);
  QvslMask v = viewOf(m);
  const int32_t centre[2] = {5, 5};
  ASSERT_EQ(qenvslr_MaskDrawCircle(&v, centre, 1, 1), 0);
  EXPECT_EQ(cv::countNonZero(m), 5);

  const int32_t square[8] = {2, 2, 6, 2, 6, 6, 2, 6};
  m.setTo(0);
  ASSERT_EQ(qenvslr_MaskFillPolygon(nullptr, &v, square, 4, 1), 0);
  EXPECT_EQ(cv::countNonZero(m), 16);
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(2, 3, 4, 4))), 16);
  EXPECT_EQ(v.rcMask.left, 1);
  EXPECT_EQ(v.rcMask.bottom, 8);

  cv::Mat e = cv::Mat::zeros(60, 80, CV_8U), want = e.clone();
  QvslMask ev = viewOf(e);
  const int32_t axes[6] = {10, 30, 40, 45, 70, 30};  // major along x, radius 30; minor 15
  ASSERT_EQ(qenvslr_MaskDrawEllipse(&ev, axes, 1), 0);
  cv::ellipse(want, {40, 30}, {30, 15}, 0, 0, 360, 1, -1);
  // The truncated focal distance makes it a little fuller than the exact one, never smaller.
  EXPECT_GT(double(cv::countNonZero(e & want)) / cv::countNonZero(e | want), 0.8);
  EXPECT_LT(cv::countNonZero(want & ~e), 40);

  cv::Mat hull = cv::Mat::zeros(20, 20, CV_8U);
  hull(cv::Rect(4, 5, 8, 6)).setTo(3);
  QvslMask hv = viewOf(hull);
  qenvslr_MaskDrawHull(&hv, nullptr, 3, nullptr, 7);
  EXPECT_EQ(cv::countNonZero(hull == 7), 2 * 8 + 2 * 4);  // the rectangle's outline
  EXPECT_EQ(hull.at<uint8_t>(7, 7), 3);
}

TEST(Labelling, RegionsAgreeWithOpenCvEightConnected) {
  for (uint32_t seed = 11; seed <= 15; ++seed) {
    cv::Mat m = blobs(seed);
    QvslMask v = viewOf(m);
    std::vector<int32_t> labels(m.total(), 0);
    QvslRegion* regions = nullptr;
    const int64_t count = ConnectLable(nullptr, &v, 0, labels.data(), &regions);
    cv::Mat theirs, stats, centroids;
    const int n = cv::connectedComponentsWithStats(m, theirs, stats, centroids, 8) - 1;
    ASSERT_EQ(count, n);
    expectSamePartition(theirs, [&](int x, int y) { return labels[y * m.cols + x]; });
    int64_t area = 0;
    for (int64_t k = 0; k < count; ++k) area += regions[k].area;
    EXPECT_EQ(area, cv::countNonZero(m));
    MMemFree(nullptr, regions);
  }
}

TEST(Labelling, ComponentTableAgreesWithOpenCvFourConnected) {
  for (uint32_t seed = 21; seed <= 25; ++seed) {
    cv::Mat m = blobs(seed);
    std::vector<int16_t> labels(m.total());
    std::vector<QvslLabelItem> items(m.total());
    qenvslr_MaskColor(m.data, m.cols, m.rows, m.step, nullptr, 255, labels.data(), items.data(),
                      items.size());
    cv::Mat theirs, stats, centroids;
    cv::connectedComponentsWithStats(m, theirs, stats, centroids, 4);
    auto rootOf = [&](int x, int y) {
      const int16_t l = labels[y * m.cols + x];
      return l == 0 ? 0 : (items[l - 1].sLink & kRootBits) + 1;
    };
    expectSamePartition(theirs, rootOf);
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        const int l = labels[y * m.cols + x];
        if (l == 0) continue;
        ASSERT_EQ(items[l - 1].wCount, stats.at<int>(theirs.at<int>(y, x), cv::CC_STAT_AREA));
      }
    }
  }
}

TEST(Labelling, ComponentSizeSaturates) {
  cv::Mat m(300, 300, CV_8U, cv::Scalar(1));
  std::vector<int16_t> labels(m.total());
  std::vector<QvslLabelItem> items(16);
  qenvslr_MaskColor(m.data, 300, 300, 300, nullptr, 1, labels.data(), items.data(), items.size());
  EXPECT_EQ(items[labels.back() - 1].wCount, 65535);
  EXPECT_NE(items[0].sLink & kBorderFlag, 0);
}

TEST(MaskFilters, SquareAndCrossMatchOpenCvAwayFromTheBorder) {
  cv::Mat src(60, 70, CV_8U);
  cv::RNG(9).fill(src, cv::RNG::UNIFORM, 0, 256);
  for (const int size : {2, 3, 5, 8}) {
    const int r = size / 2;
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {2 * r + 1, 2 * r + 1});
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, {2 * r + 1, 2 * r + 1});
    const cv::Rect inner(r, r, src.cols - 2 * r, src.rows - 2 * r);
    struct Case {
      QvslResult (*filter)(void*, QvslMask*, QvslMask*, int64_t);
      int64_t argument;
      bool dilate;
      const cv::Mat* kernel;
    };
    for (const Case c : {Case{qenvslr_MaskMaxFilter, size, true, &square},
                         Case{qenvslr_MaskMinFilter, size, false, &square},
                         Case{qenvslr_MaskMaxCross, r, true, &cross},
                         Case{qenvslr_MaskMinCross, r, false, &cross}}) {
      cv::Mat ours = src.clone(), want;
      QvslMask m = viewOf(ours);
      ASSERT_EQ(c.filter(nullptr, &m, &m, c.argument), 0);  // in place
      if (c.dilate) {
        cv::dilate(src, want, *c.kernel);
      } else {
        cv::erode(src, want, *c.kernel);
      }
      EXPECT_EQ(cv::countNonZero(ours(inner) != want(inner)), 0) << size;
    }
  }
}

TEST(MaskFilters, UnequalSizesAreRefused) {
  cv::Mat a(10, 10, CV_8U, cv::Scalar(5)), b(11, 10, CV_8U, cv::Scalar(3)),
      d(10, 10, CV_8U, cv::Scalar(1));
  QvslMask ma = viewOf(a), mb = viewOf(b), md = viewOf(d);
  EXPECT_EQ(qenvslr_MaskSubtract(&ma, &mb, &md), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskMaxFilter(nullptr, &mb, &md, 3), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskMinFilter(nullptr, &ma, &mb, 3), kQvslBadParam);
  EXPECT_EQ(cv::countNonZero(d != 1), 0);
  cv::Mat s(10, 10, CV_8U, cv::Scalar(2));
  QvslMask ms = viewOf(s);
  ASSERT_EQ(qenvslr_MaskSubtract(&ma, &ms, &md), 0);
  EXPECT_EQ(cv::countNonZero(d != 3), 0);
}

}  // namespace
}  // namespace zephyl
