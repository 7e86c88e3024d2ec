// Fills, filters and the library's two labellings, against OpenCV.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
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
  // A run from the seed out to both edges of the region.
  m.row(30).setTo(4);
  v = viewOf(m);
  EXPECT_EQ(qenvslr_MaskFloodFill(&v, 20, 30, 4, 5, stack.data(), stack.size()), 40);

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

// The ellipse's rule written out: inside the minor circle, or inside the major circle with the
// truncated focal distances summing to at most the major axis.
cv::Mat ellipseByRule(cv::Size size, const int32_t p[6]) {
  cv::Mat m = cv::Mat::zeros(size, CV_8U);
  const auto len = [](int64_t dx, int64_t dy) {
    return int64_t(std::sqrt(double(dx * dx + dy * dy)));
  };
  const int64_t cx = (p[0] + p[4]) / 2, cy = (p[1] + p[5]) / 2;
  const int64_t a = len(p[0] - cx, p[1] - cy), b = len(p[2] - cx, p[3] - cy);
  if (a == 0 || b == 0) return m;  // a degenerate axis draws nothing
  const int64_t major = std::max(a, b), minor = std::min(a, b);
  const int64_t ex = b > a ? p[2] : p[0], ey = b > a ? p[3] : p[1];
  const int64_t c = int64_t(std::sqrt(double(major * major - minor * minor)));
  const int64_t ox = (ex - cx) * c / major, oy = (ey - cy) * c / major;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 > major * major) continue;
      if (d2 <= minor * minor ||
          len(x - cx - ox, y - cy - oy) + len(x - cx + ox, y - cy + oy) <= 2 * major) {
        m.at<uint8_t>(y, x) = 1;
      }
    }
  }
  return m;
}

TEST(MaskDrawing, LinesAndEllipsesPixelByPixel) {
  // Lines: one pixel per step of the longer axis, the other coordinate from the truncated
  // quotient of the line through both ends.
  for (const auto& [a, b] : {std::pair{cv::Point(0, 0), cv::Point(1, 3)},
                             {{7, 1}, {2, 8}},
                             {{1, 6}, {8, 2}},
                             {{0, 5}, {9, 5}},
                             {{3, 3}, {3, 3}}}) {
    cv::Mat m = cv::Mat::zeros(10, 10, CV_8U), want = m.clone();
    MaskDrawLine(m.data, 10, a.x, a.y, b.x, b.y, nullptr, 9);
    if (std::abs(b.y - a.y) >= std::abs(b.x - a.x)) {
      const auto [p, q] = a.y < b.y ? std::pair{a, b} : std::pair{b, a};
      for (int y = p.y; y <= q.y && p.y != q.y; ++y)
        want.at<uint8_t>(y, (y * (p.x - q.x) + q.x * p.y - p.x * q.y) / (p.y - q.y)) = 9;
    } else {
      const auto [p, q] = a.x < b.x ? std::pair{a, b} : std::pair{b, a};
      for (int x = p.x; x <= q.x; ++x)
        want.at<uint8_t>((x * (p.y - q.y) + p.x * q.y - q.x * p.y) / (p.x - q.x), x) = 9;
    }
    EXPECT_EQ(cv::countNonZero(m != want), 0) << a << " " << b;
  }
  const int32_t shapes[][6] = {
      {10, 30, 40, 45, 70, 30},  // major along x
      {40, 8, 52, 30, 40, 52},   // major along y, given by the first and third points
      {30, 30, 40, 55, 50, 30},  // major along y, given by the second point
      {20, 20, 22, 41, 40, 30},  // tilted, the second point on the major axis
      {12, 14, 30, 40, 56, 44},  // tilted
      {31, 30, 40, 47, 69, 30},  // odd centre
      {-20, 5, 10, 12, 40, 5},   // cut by the top and left edges
      {50, 55, 76, 40, 90, 55},  // cut by the bottom and right edges
      {10, 10, 11, 15, 12, 10},  // first axis of length 1
      {10, 10, 20, 11, 30, 10},  // second axis of length 1
      {10, 10, 15, 15, 10, 10},  // first axis of length 0: nothing
      {10, 10, 20, 10, 30, 10},  // second axis of length 0: nothing
  };
  for (const auto& p : shapes) {
    // The 80 x 60 mask inside a larger block: a pixel drawn past its edges shows in the frame.
    cv::Mat block = cv::Mat::zeros(64, 86, CV_8U), want = block.clone();
    cv::Mat e = block(cv::Rect(3, 2, 80, 60));
    QvslMask ev = viewOf(e);
    ASSERT_EQ(qenvslr_MaskDrawEllipse(&ev, p, 1), 0);
    ellipseByRule(e.size(), p).copyTo(want(cv::Rect(3, 2, 80, 60)));
    EXPECT_EQ(cv::countNonZero(block != want), 0) << p[0] << "," << p[1] << "," << p[2];
  }
  // Equal axes give the disc: radius 5 around (15, 10) holds 81 pixels.
  cv::Mat d = cv::Mat::zeros(30, 30, CV_8U);
  QvslMask dv = viewOf(d);
  const int32_t round[6] = {10, 10, 15, 15, 20, 10};
  ASSERT_EQ(qenvslr_MaskDrawEllipse(&dv, round, 1), 0);
  EXPECT_EQ(cv::countNonZero(d), 81);
  EXPECT_EQ(d.at<uint8_t>(10, 20), 1);
  EXPECT_EQ(d.at<uint8_t>(10, 21), 0);
}

TEST(MaskDrawing, PolygonCrossingsBoxAndClampedPoints) {
  // Crossings x0 + (y - y0)(x1 - x0) / (y1 - y0) from the later point of each edge, and on row 0
  // the x of every horizontal edge; spans fill from one crossing up to, not including, the next.
  const std::vector<std::vector<int32_t>> polygons = {
      {2, 2, 6, 2, 6, 6, 2, 6},                          // the square
      {1, 1, 8, 4, 3, 8},                                // a triangle with slanted edges
      {5, 0, 14, 6, 5, 9, -3, 6},                        // points beyond the mask, clamped into it
      {1, 2, 8, 3, 6, 14},                               // a point below the mask
      {1, 1, 8, 1, 4, 4, 8, 8, 1, 8},                    // concave
      {5, 1, 8, 2, 6, 7},                                // every y below every x
      {1, 5, 2, 8, 7, 6},                                // every x below every y
      {0, 1, 0, 5, 0, 8},                                // all on column 0
      {1, 0, 5, 0, 7, 4, 3, 6},                          // a horizontal edge on row 0
      {1, 0, 5, 0, 8, 0},                                // all on row 0
      {1, 0, 3, 0, 5, 4, 7, 0, 9, 0, 5, 8},              // two horizontal edges on row 0
      {1, 1, 9, 1, 9, 9, 5, 4, 1, 9},                    // a notch whose tip is a top vertex
      {1, 1, 3, 1, 3, 6, 6, 6, 6, 1, 8, 1, 8, 8, 1, 8},  // four crossings a row
  };
  for (const cv::Size size : {cv::Size(10, 10), cv::Size(2, 10), cv::Size(10, 2)}) {
    for (const auto& points : polygons) {
      // The mask inside a larger block: a pixel filled past its edges shows in the frame.
      cv::Mat block = cv::Mat::zeros(size.height + 4, size.width + 5, CV_8U), want = block.clone();
      const cv::Rect at(2, 2, size.width, size.height);
      cv::Mat m = block(at);
      QvslMask v = viewOf(m);
      const int32_t n = int32_t(points.size() / 2);
      ASSERT_EQ(qenvslr_MaskFillPolygon(nullptr, &v, points.data(), n, 1), 0);
      std::vector<cv::Point> p;
      for (int i = 0; i < n; ++i) {
        p.emplace_back(std::clamp(points[2 * i], 0, size.width - 1),
                       std::clamp(points[2 * i + 1], 0, size.height - 1));
      }
      const cv::Rect box = cv::boundingRect(p);
      const int left = std::max(box.x - 1, 0), right = std::min(box.x + box.width + 1, size.width);
      const int top = std::max(box.y - 1, 0),
                bottom = std::min(box.y + box.height + 1, size.height);
      for (int y = top; y < bottom; ++y) {
        std::vector<int> xs;
        for (int i = 0; i < n; ++i) {
          const cv::Point a = p[i], b = p[(i + n - 1) % n];
          if (a.y == b.y) {
            if (y == 0 && a.y == 0) xs.push_back(a.x);
          } else if ((a.y < y && y <= b.y) || (b.y < y && y <= a.y)) {
            xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
          }
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size() && xs[k] < right; k += 2) {
          for (int x = std::max(xs[k], left); x < std::min(xs[k + 1], right); ++x)
            want.at<uint8_t>(at.y + y, at.x + x) = 1;
        }
      }
      EXPECT_EQ(cv::countNonZero(block != want), 0) << size << " " << points[0] << "," << points[1];
      EXPECT_EQ(v.rcMask.left, left);
      EXPECT_EQ(v.rcMask.top, top);
      EXPECT_EQ(v.rcMask.right, right);
      EXPECT_EQ(v.rcMask.bottom, bottom);
    }
  }
}

TEST(MaskDrawing, PolygonRefusalsThinMasksAndNoMemory) {
  cv::Mat m(6, 6, CV_8U, cv::Scalar(0));
  QvslMask v = viewOf(m);
  const int32_t triangle[6] = {1, 1, 4, 1, 2, 4};
  EXPECT_EQ(qenvslr_MaskFillPolygon(nullptr, &v, nullptr, 3, 1), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskFillPolygon(nullptr, &v, triangle, 2, 1), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskFillPolygon(nullptr, nullptr, triangle, 3, 1), kQvslBadParam);
  EXPECT_EQ(cv::countNonZero(m), 0);
  // A mask one pixel wide or high is left as it is, its rectangle too.
  for (const cv::Size size : {cv::Size(1, 6), cv::Size(6, 1)}) {
    cv::Mat thin = cv::Mat::zeros(size, CV_8U);
    QvslMask t = viewOf(thin);
    t.rcMask = {0, 0, 0, 0};
    EXPECT_EQ(qenvslr_MaskFillPolygon(nullptr, &t, triangle, 3, 1), 0);
    EXPECT_EQ(cv::countNonZero(thin), 0);
    EXPECT_EQ(t.rcMask.right, 0);
  }
  // Each of the two buffers missing in turn: the call reports it and draws nothing.
  alignas(64) static uint8_t region[4096];
  for (const int64_t keep : {0, 1}) {
    void* manager = MMemMgrCreate(region, sizeof(region));
    ASSERT_NE(manager, nullptr);
    std::vector<ManagedArray<uint8_t>> taken;
    // Leave room for the points only, or for nothing.
    const size_t pointsBytes = keep ? 64 : 0;
    while (true) {
      ManagedArray<uint8_t> block(manager, 64);
      if (!block) break;
      taken.push_back(std::move(block));
    }
    if (pointsBytes) taken.pop_back();
    cv::Mat w = cv::Mat::zeros(6, 6, CV_8U);
    QvslMask wv = viewOf(w);
    EXPECT_EQ(qenvslr_MaskFillPolygon(manager, &wv, triangle, 3, 1), kQvslNoMemory) << keep;
    EXPECT_EQ(cv::countNonZero(w), 0);
    taken.clear();
    MMemMgrDestroy(manager);
  }
}

// The hull's chains join each row's outermost pixel when it lies no further in than the last
// vertex: the notch of row 2 is bridged. Pixels already drawn no longer match, so the chains
// do not reach a row that a run has taken.
TEST(MaskDrawing, HullChainsBridgeInwardRows) {
  struct Case {
    uint8_t shape[4][8], outline[4][8];
  };
  const Case cases[] = {
      {{{0, 0, 0, 3, 0, 0, 0, 0},
        {0, 3, 3, 3, 3, 3, 0, 0},
        {0, 0, 3, 3, 3, 3, 0, 0},
        {3, 3, 3, 3, 3, 3, 3, 0}},
       {{0, 0, 7, 7, 7, 0, 0, 0},
        {0, 7, 3, 3, 3, 7, 0, 0},
        {0, 0, 3, 3, 3, 7, 0, 0},
        {7, 7, 7, 7, 7, 7, 7, 0}}},
      {{{3, 3, 3, 3, 3, 3, 3, 0},
        {0, 0, 3, 3, 3, 3, 0, 0},
        {0, 3, 3, 3, 3, 3, 0, 0},
        {0, 0, 0, 3, 0, 0, 0, 0}},
       {{7, 7, 7, 7, 7, 7, 7, 0},
        {0, 0, 3, 3, 3, 7, 0, 0},
        {0, 7, 7, 3, 7, 7, 0, 0},
        {0, 0, 0, 7, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    cv::Mat h = cv::Mat(4, 8, CV_8U, const_cast<uint8_t*>(&c.shape[0][0])).clone();
    const cv::Mat want(4, 8, CV_8U, const_cast<uint8_t*>(&c.outline[0][0]));
    QvslMask v = viewOf(h);
    qenvslr_MaskDrawHull(&v, nullptr, 3, nullptr, 7);
    EXPECT_EQ(cv::countNonZero(h != want), 0) << h;
  }
}

int64_t atLeast(int64_t pixel, int64_t reference) { return pixel >= reference; }

TEST(MaskDrawing, ReplacesCountChangesInsideTheRegionOnly) {
  cv::Mat m = (cv::Mat_<uint8_t>(2, 5) << 5, 6, 9, 5, 6, 9, 5, 6, 5, 9);
  QvslMask v = viewOf(m);
  v.rcMask = {1, 0, 4, 2};  // columns 1 .. 3
  // Pixels of 5 or more inside become 9: 9s already there match but do not count.
  EXPECT_EQ(qenvslr_MaskReplace(&v, atLeast, 5, nullptr, 9), 5);
  EXPECT_EQ(m.at<uint8_t>(0, 4), 6);
  EXPECT_EQ(m.at<uint8_t>(1, 0), 9);
  m = (cv::Mat_<uint8_t>(1, 5) << 5, 6, 5, 4, 5);
  v = viewOf(m);
  v.rcMask = {1, 0, 4, 1};
  qenvslr_MaskReplaceInRect(&v, 5, 1);
  EXPECT_EQ(cv::countNonZero(m != (cv::Mat_<uint8_t>(1, 5) << 5, 6, 1, 4, 5)), 0);
  // A fill with the value the pixels already have changes nothing.
  m.setTo(5);
  v = viewOf(m);
  EXPECT_EQ(qenvslr_MaskFillBySeed(nullptr, &v, 2, 0, nullptr, 5, nullptr, 5), 0);

  const uint8_t row[5] = {0, 5, 0, 7, 0};
  EXPECT_EQ(RowValidRange(row, 5, 5), 1u | (4u << 16));
  EXPECT_EQ(RowValidRange(row, 5, 6), 3u | (4u << 16));
  EXPECT_EQ(RowValidRange(row, 5, 9), 5u);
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

// Masks of 6 x 6 whose every pixel differs, so that a pixel taken from the wrong mask or from
// outside a rectangle shows.
cv::Mat numbered(int base) {
  cv::Mat m(6, 6, CV_8U);
  for (int i = 0; i < 36; ++i) m.data[i] = uint8_t(base + 3 * i);
  return m;
}

QvslRect rectOf(const cv::Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
void expectRect(const QvslRect& got, const cv::Rect& want) {
  EXPECT_EQ(got.left, want.x);
  EXPECT_EQ(got.top, want.y);
  EXPECT_EQ(got.right, want.x + want.width);
  EXPECT_EQ(got.bottom, want.y + want.height);
}

TEST(MaskCombination, UnionIntersectionAndSubtractionWorkInsideTheirRectangles) {
  const cv::Rect r1(1, 1, 3, 3), r2(2, 2, 4, 4);
  cv::Mat a = numbered(100), b = numbered(1).t(), d = cv::Mat::zeros(6, 6, CV_8U);
  QvslMask m1 = viewOf(a), m2 = viewOf(b), dst = viewOf(d);
  m1.rcMask = rectOf(r1), m2.rcMask = rectOf(r2);
  qenvslr_MaskUnion(&m1, &m2, &dst);  // a copy of m2, raised to m1 inside m1's rectangle
  cv::Mat want = b.clone();
  cv::Mat raised = want(r1);
  cv::max(b(r1), a(r1), raised);
  EXPECT_EQ(cv::countNonZero(d != want), 0);
  expectRect(dst.rcMask, {1, 1, 5, 5});

  d.setTo(0);
  dst = viewOf(d);
  qenvslr_MaskIntersect(&m1, &m2, &dst);
  want = b.clone();
  const cv::Rect both = r1 & r2;
  cv::Mat lowered = want(both);
  cv::min(b(both), a(both), lowered);
  EXPECT_EQ(cv::countNonZero(d != want), 0);
  expectRect(dst.rcMask, both);

  // Into m1 itself: with an empty rectangle of its own, union copies m2 whole; intersection with
  // an empty m2 clears everything and keeps the rectangle.
  cv::Mat c = a.clone();
  QvslMask self = viewOf(c);
  self.rcMask = {};
  qenvslr_MaskUnion(&self, &m2, &self);
  EXPECT_EQ(cv::countNonZero(c != b), 0);
  expectRect(self.rcMask, r2);
  QvslMask none = viewOf(b);
  none.rcMask = {3, 3, 3, 5};
  self.rcMask = rectOf(r1);
  qenvslr_MaskIntersect(&self, &none, &self);
  EXPECT_EQ(cv::countNonZero(c), 0);
  expectRect(self.rcMask, r1);
  // Union with an empty other leaves everything.
  c = a.clone(), self = viewOf(c), self.rcMask = rectOf(r1);
  qenvslr_MaskUnion(&self, &none, &self);
  EXPECT_EQ(cv::countNonZero(c != a), 0);
  expectRect(self.rcMask, r1);
  none.rcMask = {1, 3, 5, 3};  // columns but no rows
  qenvslr_MaskUnion(&self, &none, &self);
  EXPECT_EQ(cv::countNonZero(c != a), 0);
  expectRect(self.rcMask, r1);
  // Intersection into a mask of an empty rectangle changes nothing, its rectangle included.
  self.rcMask = {};
  qenvslr_MaskIntersect(&self, &m2, &self);
  EXPECT_EQ(cv::countNonZero(c != a), 0);
  expectRect(self.rcMask, {0, 0, 0, 0});

  // A second record of m1's pixels as dst works as m1 itself: m2 is not copied over them.
  c = a.clone();
  QvslMask first = viewOf(c), alias = first;
  first.rcMask = alias.rcMask = rectOf(r1);
  qenvslr_MaskUnion(&first, &m2, &alias);
  want = a.clone();
  raised = want(r2);
  cv::max(a(r2), b(r2), raised);
  EXPECT_EQ(cv::countNonZero(c != want), 0);
  expectRect(alias.rcMask, {1, 1, 5, 5});
  // The smaller values from the other mask: m1's pixels copied, lowered to m2's inside both.
  d.setTo(0);
  dst = viewOf(d);
  qenvslr_MaskIntersect(&m2, &m1, &dst);
  want = a.clone();
  lowered = want(both);
  cv::min(a(both), b(both), lowered);
  EXPECT_EQ(cv::countNonZero(d != want), 0);
  expectRect(dst.rcMask, both);

  // a - b where b is set, 0 where b is not below a, only inside a's rectangle.
  cv::Mat s = (cv::Mat_<uint8_t>(2, 5) << 50, 50, 50, 50, 50, 50, 50, 50, 50, 50);
  cv::Mat t = (cv::Mat_<uint8_t>(2, 5) << 0, 20, 50, 70, 1, 9, 9, 9, 9, 9), out(2, 5, CV_8U);
  QvslMask sa = viewOf(s), tb = viewOf(t), od = viewOf(out);
  sa.rcMask = {0, 0, 5, 1};
  ASSERT_EQ(qenvslr_MaskSubtract(&sa, &tb, &od), 0);
  EXPECT_EQ(
      cv::countNonZero(out != (cv::Mat_<uint8_t>(2, 5) << 50, 30, 0, 0, 49, 50, 50, 50, 50, 50)),
      0);
  expectRect(od.rcMask, {0, 0, 5, 1});
  // In place through a second record over a's pixels: the copy has nothing to do, and the result
  // still takes a's rectangle.
  QvslMask same = sa;
  same.rcMask = {1, 1, 2, 2};
  ASSERT_EQ(qenvslr_MaskSubtract(&sa, &tb, &same), 0);
  expectRect(same.rcMask, {0, 0, 5, 1});
  EXPECT_EQ(
      cv::countNonZero(s != (cv::Mat_<uint8_t>(2, 5) << 50, 30, 0, 0, 49, 50, 50, 50, 50, 50)), 0);
}

TEST(MaskCombination, ScaledPairsAndValueReshapingAtWorkedValues) {
  cv::Mat a = (cv::Mat_<uint8_t>(1, 4) << 0, 100, 10, 200);
  cv::Mat b = (cv::Mat_<uint8_t>(1, 4) << 255, 128, 255, 0), d(1, 4, CV_8U, cv::Scalar(7));
  QvslMask m1 = viewOf(a), m2 = viewOf(b), dst = viewOf(d);
  ASSERT_EQ(qenvslr_MaskMaxScaled(&m1, &m2, &dst, 0), 0);
  EXPECT_EQ(cv::countNonZero(d != 7), 0);  // nothing written
  // 50 % is the factor 127: (255 x 127 + 128) >> 8 = 127, (128 x 127 + 128) >> 8 = 64.
  ASSERT_EQ(qenvslr_MaskMaxScaled(&m1, &m2, &dst, 50), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 127, 100, 127, 200)), 0);
  ASSERT_EQ(qenvslr_MaskSubScaled(&m1, &m2, &dst, 50), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 0, 36, 0, 200)), 0);
  ASSERT_EQ(qenvslr_MaskMaxScaled(&m1, &m2, &dst, 400), 0);  // the factor stops at 255
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 254, 128, 254, 200)), 0);
  d.setTo(7);
  ASSERT_EQ(qenvslr_MaskSubScaled(&m1, &m2, &dst, 0), 0);
  EXPECT_EQ(cv::countNonZero(d != 7), 0);
  // 1 % is the factor 2, which still lifts 255 to 2; at 50 % a 1 rounds to (127 + 128) >> 8 = 0.
  cv::Mat low = (cv::Mat_<uint8_t>(1, 4) << 0, 0, 5, 5),
          high = (cv::Mat_<uint8_t>(1, 4) << 255, 1, 1, 255);
  QvslMask l = viewOf(low), hi = viewOf(high);
  ASSERT_EQ(qenvslr_MaskMaxScaled(&l, &hi, &dst, 1), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 2, 0, 5, 5)), 0);
  ASSERT_EQ(qenvslr_MaskSubScaled(&l, &hi, &dst, 1), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 0, 0, 5, 3)), 0);
  ASSERT_EQ(qenvslr_MaskMaxScaled(&l, &hi, &dst, 50), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 127, 0, 5, 127)), 0);
  ASSERT_EQ(qenvslr_MaskSubScaled(&l, &hi, &dst, 50), 0);
  EXPECT_EQ(cv::countNonZero(d != (cv::Mat_<uint8_t>(1, 4) << 0, 0, 5, 0)), 0);
  EXPECT_EQ(qenvslr_MaskCurve(nullptr), kQvslBadParam);
  cv::Mat tall(2, 4, CV_8U, cv::Scalar(7));
  QvslMask other = viewOf(tall);
  for (auto* pair : {qenvslr_MaskMax, +[](const QvslMask*a, const QvslMask*b, QvslMask*o) {
                       return qenvslr_MaskSubScaled(a, b, o, 50);
                     }}) {
    EXPECT_EQ(pair(nullptr, &m2, &dst), kQvslBadParam);
    EXPECT_EQ(pair(&m1, nullptr, &dst), kQvslBadParam);
    EXPECT_EQ(pair(&m1, &m2, nullptr), kQvslBadParam);
    EXPECT_EQ(pair(&m1, &other, &dst), kQvslBadParam);
    EXPECT_EQ(pair(&m1, &m2, &other), kQvslBadParam);
  }
  EXPECT_EQ(cv::countNonZero(tall != 7), 0);

  struct Case {
    QvslResult (*op)(QvslMask*, int64_t);
    int64_t argument;
    std::array<uint8_t, 4> want;  // of 0, 128, 200, 255
  };
  const Case cases[] = {
      {qenvslr_MaskFloor, 300, {255, 255, 255, 255}},
      {qenvslr_MaskFloor, -5, {0, 128, 200, 255}},
      {qenvslr_MaskFloor, 150, {150, 150, 200, 255}},
      {qenvslr_MaskScale, 50, {0, 63, 99, 126}},
      {qenvslr_MaskScale, 150, {0, 127, 199, 254}},
      {qenvslr_MaskScale, 0, {0, 0, 0, 0}},
      {qenvslr_MaskScale, -20, {0, 0, 0, 0}},
      {[](QvslMask* m, int64_t) { return qenvslr_MaskCurve(m); }, 0, {0, 191, 242, 255}},
  };
  for (const Case& c : cases) {
    cv::Mat m = (cv::Mat_<uint8_t>(1, 4) << 0, 128, 200, 255);
    QvslMask v = viewOf(m);
    ASSERT_EQ(c.op(&v, c.argument), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.at<uint8_t>(0, i), c.want[i]) << c.argument << " " << i;
  }
}

TEST(MaskFilters, BordersKeepTheSourceAndCrossesThatDoNotFitWriteNothing) {
  cv::Mat src = cv::Mat::zeros(5, 5, CV_8U), dst(5, 5, CV_8U, cv::Scalar(9));
  src.at<uint8_t>(2, 2) = 255;
  QvslMask s = viewOf(src), d = viewOf(dst);
  ASSERT_EQ(qenvslr_MaskMaxFilter(nullptr, &s, &d, 3), 0);
  cv::Mat want = cv::Mat::zeros(5, 5, CV_8U);
  want(cv::Rect(1, 1, 3, 3)).setTo(255);
  EXPECT_EQ(cv::countNonZero(dst != want), 0);
  ASSERT_EQ(qenvslr_MaskMaxFilter(nullptr, &s, &d, 7), 0);
  EXPECT_EQ(cv::countNonZero(dst != src), 0);

  // All 255 at 4 x 4, arm 1: the minimum leaves 0 where the cross does not fit.
  cv::Mat full(4, 4, CV_8U, cv::Scalar(255)), out(4, 4, CV_8U, cv::Scalar(9));
  QvslMask f = viewOf(full), o = viewOf(out);
  ASSERT_EQ(qenvslr_MaskMinCross(nullptr, &f, &o, 1), 0);
  want = cv::Mat::zeros(4, 4, CV_8U);
  want(cv::Rect(1, 1, 2, 2)).setTo(255);
  EXPECT_EQ(cv::countNonZero(out != want), 0);
  // Arm 2 does not fit in 4: neither cross writes anything.
  out.setTo(9);
  ASSERT_EQ(qenvslr_MaskMinCross(nullptr, &f, &o, 2), 0);
  ASSERT_EQ(qenvslr_MaskMaxCross(nullptr, &f, &o, 2), 0);
  EXPECT_EQ(cv::countNonZero(out != 9), 0);
}

// A negative window size or arm has no window: refused, and nothing outside the mask is read or
// written.
TEST(MaskFilters, NegativeSizesAndArmsAreRefused) {
  cv::Mat block(9, 10, CV_8U, cv::Scalar(200));
  cv::Mat inner = block(cv::Rect(2, 2, 6, 5));
  inner.setTo(10);
  const cv::Mat start = block.clone();
  QvslMask m = viewOf(inner);
  cv::Mat other(5, 6, CV_8U, cv::Scalar(1));
  QvslMask o = viewOf(other);
  for (const int64_t size : {-2, -3, -8}) {
    EXPECT_EQ(qenvslr_MaskMaxFilter(nullptr, &m, &m, size), kQvslBadParam) << size;
    EXPECT_EQ(qenvslr_MaskMinFilter(nullptr, &m, &o, size), kQvslBadParam) << size;
    EXPECT_EQ(qenvslr_MaskMaxCross(nullptr, &m, &m, size / 2), kQvslBadParam) << size;
    EXPECT_EQ(qenvslr_MaskMinCross(nullptr, &m, &o, size / 2), kQvslBadParam) << size;
  }
  EXPECT_EQ(cv::countNonZero(block != start), 0);
  EXPECT_EQ(cv::countNonZero(other != 1), 0);
  // Size 1 and -1 give radius 0: a copy.
  EXPECT_EQ(qenvslr_MaskMaxFilter(nullptr, &m, &o, -1), 0);
  EXPECT_EQ(cv::countNonZero(other != 10), 0);
}

// Two arms joined at the bottom: the later one touches the last column, and the join, inside
// the mask, hands its border flag to the earlier root.
TEST(Labelling, ComponentTableKeepsTheSmallerRootAndTheBorderFlagOfAJoinedArm) {
  const cv::Mat m = (cv::Mat_<uint8_t>(6, 7) << 0, 0, 0, 0, 0, 0, 0,  //
                     0, 1, 0, 0, 0, 0, 0,                             //
                     0, 1, 0, 0, 0, 1, 1,                             //
                     0, 1, 0, 0, 0, 1, 0,                             //
                     0, 1, 1, 1, 1, 1, 0,                             //
                     0, 0, 0, 0, 0, 0, 0);
  // The same area through a match function; a labels plane that held other values is cleared.
  for (const QvslMatchFn match : {QvslMatchFn{}, QvslMatchFn{atLeast}}) {
    std::vector<int16_t> labels(42, 0x5555);
    std::vector<QvslLabelItem> items(8);
    qenvslr_MaskColor(m.data, 7, 6, 7, match, 1, labels.data(), items.data(), 8);
    for (int i = 0; i < 42; ++i) {
      if (m.data[i] == 0) {
        EXPECT_EQ(labels[i], 0) << i;
        continue;
      }
      const QvslLabelItem& item = items[labels[i] - 1];
      EXPECT_EQ(item.sLink, kBorderFlag) << i;  // root 0, flagged
      EXPECT_EQ(item.wCount, 11) << i;
    }
  }
}

TEST(Labelling, RegionRecordsTableBoundAndUnlabelledFirstRowAndColumn) {
  // Isolated pixels, one label each: the table of 1000 entries holds 998 of them.
  for (const int count : {998, 999}) {
    cv::Mat m = cv::Mat::zeros(80, 80, CV_8U);
    for (int k = 0; k < count; ++k) m.at<uint8_t>(1 + 2 * (k / 39), 1 + 2 * (k % 39)) = 1;
    QvslMask v = viewOf(m);
    std::vector<int32_t> labels(m.total(), 0);
    QvslRegion* regions = nullptr;
    EXPECT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), &regions), count == 998 ? 998 : -1);
    MMemFree(nullptr, regions);
  }
  // Region records in mask coordinates, right and bottom inclusive, of a region set off in the
  // mask; pixels in its first row and column are background, also for their neighbours.
  cv::Mat m = cv::Mat::zeros(10, 12, CV_8U);
  m(cv::Rect(5, 4, 3, 2)).setTo(1);               // one region
  m.at<uint8_t>(2, 6) = m.at<uint8_t>(3, 6) = 1;  // region row 0 and the pixel under it
  m.at<uint8_t>(7, 3) = m.at<uint8_t>(7, 4) = 1;  // region column 0 and the pixel beside it
  QvslMask v = viewOf(m);
  v.rcMask = {3, 2, 12, 10};
  std::vector<int32_t> labels(9 * 8, 0);
  QvslRegion* regions = nullptr;
  ASSERT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), &regions), 2);
  EXPECT_EQ(regions[0].left, 5);
  EXPECT_EQ(regions[0].top, 3);
  EXPECT_EQ(regions[0].right, 7);
  EXPECT_EQ(regions[0].bottom, 5);
  EXPECT_EQ(regions[0].area, 7);
  EXPECT_EQ(regions[1].left, 4);
  EXPECT_EQ(regions[1].right, 4);
  EXPECT_EQ(regions[1].top, 7);
  EXPECT_EQ(regions[1].area, 1);
  MMemFree(nullptr, regions);
  // The same in the region's second row, whose first pixel is the copy's first column too.
  cv::Mat pair = cv::Mat::zeros(3, 4, CV_8U);
  pair.at<uint8_t>(1, 0) = pair.at<uint8_t>(1, 1) = 1;
  v = viewOf(pair);
  std::vector<int32_t> pairLabels(pair.total(), 0);
  ASSERT_EQ(ConnectLable(nullptr, &v, 0, pairLabels.data(), &regions), 1);
  EXPECT_EQ(regions[0].left, 1);
  EXPECT_EQ(regions[0].top, 1);
  EXPECT_EQ(regions[0].area, 1);
  MMemFree(nullptr, regions);
}

// A mask of w x h inside a block whose one-pixel ring holds 201, so that a row or column read or
// written past the mask shows in the ring.
struct Guarded {
  cv::Mat block;
  cv::Mat inner;
  QvslMask mask;
  Guarded(int w, int h, uint32_t seed) : block(h + 2, w + 2, CV_8U, cv::Scalar(201)) {
    inner = block(cv::Rect(1, 1, w, h));
    cv::RNG(seed).fill(inner, cv::RNG::UNIFORM, 0, 256);
    mask = viewOf(inner);
  }
  bool ringKept() const {
    cv::Mat ring = block.clone();
    ring(cv::Rect(1, 1, inner.cols, inner.rows)).setTo(201);
    return cv::countNonZero(ring != 201) == 0;
  }
};

TEST(MaskCombination, PairsAndReshapingStayInsideTheirMasksAtOtherPercentages) {
  // 99 % is the factor 255 x 99 / 100 = 252; 255 then scales to (255 x 252 + 128) >> 8 = 251.
  const int f = 252;
  struct Case {
    const char* name;
    std::function<QvslResult(QvslMask*, QvslMask*, QvslMask*)> op;
    std::function<int(int, int, int)> want;  // of the pixels of m1, m2 and dst before
  };
  const Case cases[] = {
      {"max", [](auto a, auto b, auto d) { return qenvslr_MaskMax(a, b, d); },
       [](int a, int b, int) { return std::max(a, b); }},
      {"max scaled", [](auto a, auto b, auto d) { return qenvslr_MaskMaxScaled(a, b, d, 99); },
       [f](int a, int b, int) { return std::max(a, (b * f + 128) >> 8); }},
      {"sub scaled", [](auto a, auto b, auto d) { return qenvslr_MaskSubScaled(a, b, d, 99); },
       [f](int a, int b, int) { return std::max(a - ((b * f + 128) >> 8), 0); }},
      {"floor", [](auto, auto, auto d) { return qenvslr_MaskFloor(d, 77); },
       [](int, int, int d) { return std::max(d, 77); }},
      {"scale", [](auto, auto, auto d) { return qenvslr_MaskScale(d, 99); },
       [f](int, int, int d) { return (d * f) >> 8; }},
      {"curve", [](auto, auto, auto d) { return qenvslr_MaskCurve(d); },
       [](int, int, int d) { return (d * (511 - d)) >> 8; }},
  };
  for (const Case& c : cases) {
    Guarded a(5, 3, 1), b(5, 3, 2), d(5, 3, 3);
    b.inner.at<uint8_t>(0, 0) = 255;
    const cv::Mat before = d.inner.clone();
    ASSERT_EQ(c.op(&a.mask, &b.mask, &d.mask), 0) << c.name;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(
            d.inner.at<uint8_t>(y, x),
            c.want(a.inner.at<uint8_t>(y, x), b.inner.at<uint8_t>(y, x), before.at<uint8_t>(y, x)))
            << c.name << " " << x << ", " << y;
      }
    }
    EXPECT_TRUE(a.ringKept() && b.ringKept() && d.ringKept()) << c.name;
  }
}

// Every filter on a 7 x 6 mask inside a guarded block, into another mask and in place, against
// the window taken pixel by pixel: the square filters keep the source off their centres, the
// cross maximum leaves those pixels as they were and the cross minimum clears them.
TEST(MaskFilters, WindowsStayInsideTheMaskAndOffCentrePixelsFollowTheirRule) {
  const int w = 7, h = 6;
  struct Case {
    QvslResult (*filter)(void*, QvslMask*, QvslMask*, int64_t);
    int64_t argument;
    bool cross, maximum;
  };
  const Case cases[] = {
      {qenvslr_MaskMaxFilter, 3, false, true},  {qenvslr_MaskMinFilter, 5, false, false},
      {qenvslr_MaskMinFilter, 2, false, false}, {qenvslr_MaskMaxCross, 2, true, true},
      {qenvslr_MaskMinCross, 1, true, false},   {qenvslr_MaskMaxCross, 0, true, true},
      {qenvslr_MaskMinCross, 0, true, false}};
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      Guarded s(w, h, 11), d(w, h, 12);
      const cv::Mat src = s.inner.clone(), start = d.inner.clone();
      Guarded& out = inPlace ? s : d;
      ASSERT_EQ(c.filter(nullptr, &s.mask, &out.mask, c.argument), 0);
      const int r = c.cross ? int(c.argument) : int(c.argument) / 2;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int want;
          if (y >= r && y < h - r && x >= r && x < w - r) {
            want = c.maximum ? 0 : 255;
            for (int dy = -r; dy <= r; ++dy) {
              for (int dx = -r; dx <= r; ++dx) {
                if (c.cross && dy != 0 && dx != 0) continue;
                const int v = src.at<uint8_t>(y + dy, x + dx);
                want = c.maximum ? std::max(want, v) : std::min(want, v);
              }
            }
          } else if (!c.cross || (c.maximum && inPlace)) {
            want = src.at<uint8_t>(y, x);
          } else {
            want = c.maximum ? start.at<uint8_t>(y, x) : 0;
          }
          EXPECT_EQ(out.inner.at<uint8_t>(y, x), want)
              << c.argument << (inPlace ? " in place " : " ") << x << ", " << y;
        }
      }
      EXPECT_TRUE(s.ringKept() && d.ringKept()) << c.argument;
    }
  }
}

// A cross that fits one side but not the other writes nothing; a cross into a mask of another
// size is refused.
TEST(MaskFilters, CrossesFitOnBothSidesAndRefuseAnotherSize) {
  for (const cv::Size size : {cv::Size(8, 4), cv::Size(4, 8)}) {
    cv::Mat src(size, CV_8U, cv::Scalar(200)), dst(size, CV_8U, cv::Scalar(9));
    QvslMask s = viewOf(src), d = viewOf(dst);
    for (auto* cross : {qenvslr_MaskMinCross, qenvslr_MaskMaxCross}) {
      ASSERT_EQ(cross(nullptr, &s, &d, 2), 0);
      ASSERT_EQ(cross(nullptr, &s, &s, 2), 0);
    }
    EXPECT_EQ(cv::countNonZero(dst != 9), 0) << size;
    EXPECT_EQ(cv::countNonZero(src != 200), 0) << size;
  }
  cv::Mat src(6, 6, CV_8U, cv::Scalar(200)), dst(6, 7, CV_8U, cv::Scalar(9));
  QvslMask s = viewOf(src), d = viewOf(dst);
  EXPECT_EQ(qenvslr_MaskMinCross(nullptr, &s, &d, 1), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskMaxCross(nullptr, &s, &d, 1), kQvslBadParam);
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
}

// The in-place filters give their temporary back: a manager with room for a few of them serves
// many calls.
TEST(MaskFilters, InPlaceFiltersReleaseTheirTemporary) {
  std::vector<uint8_t> region(1 << 16);
  void* manager = MMemMgrCreate(region.data(), std::ssize(region));
  ASSERT_NE(manager, nullptr);
  cv::Mat m(100, 100, CV_8U, cv::Scalar(3));
  QvslMask v = viewOf(m);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(qenvslr_MaskMaxFilter(manager, &v, &v, 3), 0) << i;
    ASSERT_EQ(qenvslr_MaskMinCross(manager, &v, &v, 1), 0) << i;
    ASSERT_EQ(qenvslr_MaskMaxCross(manager, &v, &v, 1), 0) << i;
  }
  MMemMgrDestroy(manager);
}

// The border flag of each side of the mask, on a component's first pixel and on a pixel joined to
// it from the left or from above; none inside.
TEST(Labelling, ComponentTableFlagsEverySideOfTheMask) {
  const struct {
    std::vector<cv::Point> pixels;  // one component; the first is looked up
    bool border;
    std::vector<cv::Point> others = {};  // a component of its own
    int root = 0;
  } cases[] = {
      {{{2, 0}}, true},
      {{{2, 4}}, true},
      {{{0, 2}}, true},
      {{{5, 2}}, true},
      {{{2, 2}}, false},
      {{{2, 1}, {2, 2}, {3, 2}}, false},
      {{{2, 3}, {2, 4}}, true},
      {{{4, 2}, {5, 2}}, true},
      {{{1, 1}, {1, 0}}, true},
      {{{1, 2}, {0, 2}}, true},
      // The last pixel of a row is no left neighbour of the next row's first.
      {{{0, 2}}, true, {{5, 1}}, 1},
      // A left neighbour of the later root and an upper one of the earlier: the earlier stays.
      {{{3, 1}, {3, 0}, {1, 1}, {2, 1}}, true},
      // Two roots inside the mask join without a border flag.
      {{{3, 2}, {1, 1}, {3, 1}, {1, 2}, {2, 2}}, false},
  };
  for (const auto& c : cases) {
    cv::Mat m = cv::Mat::zeros(5, 6, CV_8U);
    for (const cv::Point& p : c.pixels) m.at<uint8_t>(p) = 1;
    for (const cv::Point& p : c.others) m.at<uint8_t>(p) = 1;
    std::vector<int16_t> labels(30);
    std::vector<QvslLabelItem> items(8);
    qenvslr_MaskColor(m.data, 6, 5, 6, nullptr, 1, labels.data(), items.data(), 8);
    const cv::Point& p = c.pixels.front();
    const QvslLabelItem& item = items[labels[p.y * 6 + p.x] - 1];
    EXPECT_EQ((item.sLink & kBorderFlag) != 0, c.border) << p;
    EXPECT_EQ(item.wCount, c.pixels.size()) << p;
    EXPECT_EQ(item.sLink & kRootBits, c.root) << p;
  }
  // Indices stay below 16384: a table of 16384 components fills every one of them.
  cv::Mat dots = cv::Mat::zeros(256, 256, CV_8U);
  for (int y = 0; y < 256; y += 2)
    for (int x = 0; x < 256; x += 2) dots.at<uint8_t>(y, x) = 1;
  std::vector<int16_t> labels(dots.total());
  std::vector<QvslLabelItem> items(16384);
  qenvslr_MaskColor(dots.data, 256, 256, 256, nullptr, 1, labels.data(), items.data(), 16384);
  EXPECT_EQ(labels[254 * 256 + 254], 16384);
  EXPECT_EQ(items[16383].sLink, 16383);
  // One component more than the table holds stops the process.
  std::vector<QvslLabelItem> two(2);
  EXPECT_DEATH(qenvslr_MaskColor(dots.data, 6, 1, 6, nullptr, 1, labels.data(), two.data(), 2),
               "lCountItem < lItemNum");
}

// The region labelling refuses what it cannot label, and takes one table entry for every 32
// pixels of a large region.
TEST(Labelling, RegionRecordsRefusalsAndALargeRegionsTable) {
  cv::Mat m = cv::Mat::zeros(6, 6, CV_8U);
  m.at<uint8_t>(2, 2) = 1;
  QvslMask v = viewOf(m);
  std::vector<int32_t> labels(36, 0);
  QvslRegion* regions = nullptr;
  EXPECT_EQ(ConnectLable(nullptr, nullptr, 0, labels.data(), &regions), kQvslBadParam);
  EXPECT_EQ(ConnectLable(nullptr, &v, 0, nullptr, &regions), kQvslBadParam);
  EXPECT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), nullptr), kQvslBadParam);
  for (const QvslRect rc : {QvslRect{2, 0, 2, 6}, QvslRect{0, 3, 6, 3}, QvslRect{4, 0, 2, 6}}) {
    v.rcMask = rc;
    EXPECT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), &regions), kQvslBadParam);
  }
  // One column or one row: its first column or row is background, so nothing is found.
  for (const QvslRect rc : {QvslRect{2, 0, 3, 6}, QvslRect{0, 2, 6, 3}}) {
    v.rcMask = rc;
    EXPECT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), &regions), 0);
  }
  EXPECT_EQ(regions, nullptr);
  // A pixel whose only neighbour is up and to the right, in the last column: one region.
  m.setTo(0);
  m.at<uint8_t>(3, 4) = m.at<uint8_t>(2, 5) = 1;
  v.rcMask = {0, 0, 6, 6};
  EXPECT_EQ(ConnectLable(nullptr, &v, 0, labels.data(), &regions), 1);
  MMemFree(nullptr, regions);
  // No room for the table, then none for the working copy.
  for (const int64_t room : {4096, 12288}) {
    std::vector<uint8_t> region(room);
    void* manager = MMemMgrCreate(region.data(), room);
    cv::Mat wide = cv::Mat::zeros(100, 100, CV_8U);
    QvslMask w = viewOf(wide);
    std::vector<int32_t> wideLabels(wide.total(), 0);
    EXPECT_EQ(ConnectLable(manager, &w, 0, wideLabels.data(), &regions), kQvslNoMemory) << room;
    MMemMgrDestroy(manager);
  }
  // Room for the table and the copy but not for the records: refused. One block more serves.
  for (const int64_t room : {int64_t{8000 + 10048}, int64_t{8000 + 10048 + 64}}) {
    std::vector<uint8_t> region(room + 64);
    void* manager = MMemMgrCreate(
        region.data() + (64 - reinterpret_cast<uintptr_t>(region.data()) % 64) % 64, room);
    cv::Mat wide = cv::Mat::zeros(100, 100, CV_8U);
    wide.at<uint8_t>(5, 5) = 1;
    QvslMask w = viewOf(wide);
    std::vector<int32_t> wideLabels(wide.total(), 0);
    regions = nullptr;
    EXPECT_EQ(ConnectLable(manager, &w, 0, wideLabels.data(), &regions),
              room == 18048 ? kQvslNoMemory : 1)
        << room;
    MMemFree(manager, regions);
    MMemMgrDestroy(manager);
  }
  // 200 x 200 has a table of 1250 entries: 1248 isolated pixels fit, 1249 do not.
  for (const int count : {1248, 1249}) {
    cv::Mat big = cv::Mat::zeros(200, 200, CV_8U);
    for (int k = 0; k < count; ++k) big.at<uint8_t>(1 + 2 * (k / 99), 1 + 2 * (k % 99)) = 1;
    QvslMask b = viewOf(big);
    std::vector<int32_t> bigLabels(big.total(), 0);
    regions = nullptr;
    EXPECT_EQ(ConnectLable(nullptr, &b, 0, bigLabels.data(), &regions), count == 1248 ? 1248 : -1);
    MMemFree(nullptr, regions);
  }
}

}  // namespace
}  // namespace zephyl
