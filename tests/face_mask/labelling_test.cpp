// Component labelling and the large-blob filter, judged against OpenCV's labelling.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <random>

#include "face_mask/labelling.h"
#include "platform/base_memory.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

QvslMask viewOf(cv::Mat& m) { return {m.data, static_cast<int64_t>(m.step), m.cols, m.rows, {}}; }

// Random ellipses and strokes, with a clear one-pixel border.
cv::Mat blobs(uint32_t seed, int w, int h) {
  std::mt19937 random(seed);
  cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
  for (int i = 0; i < 14; ++i) {
    const cv::Point c(random() % w, random() % h);
    const cv::Size axes(2 + random() % (w / 6), 2 + random() % (h / 6));
    cv::ellipse(m, c, axes, random() % 180, 0, 360, 255, -1);
    cv::line(m, c, cv::Point(random() % w, random() % h), 255, 1 + random() % 3);
  }
  m.row(0).setTo(0), m.row(h - 1).setTo(0), m.col(0).setTo(0), m.col(w - 1).setTo(0);
  return m;
}

struct Labelled {
  QvslLabelImg labels{};
  QvslComponent* comps = nullptr;
  int32_t count = 0;
  QvslResult result;

  explicit Labelled(cv::Mat& m) {
    EXPECT_EQ(qenvslr_Create_Labimg(nullptr, &labels, m.cols, m.rows), 0);
    const QvslMask mask = viewOf(m);
    result = qenvslr_GetConnective_label(nullptr, &mask, &labels, &comps, &count);
  }
  ~Labelled() {
    MMemFree(nullptr, comps);
    qenvslr_Release_Labimg(nullptr, &labels);
  }
  int32_t at(int x, int y) const { return labels.pi32Label[y * labels.imgLine + x]; }
};

TEST(Labelling, AgreesWithOpenCvUpToNumbering) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    cv::Mat m = blobs(seed, 383, 200 + 17 * seed);
    Labelled ours(m);
    ASSERT_EQ(ours.result, 0);
    cv::Mat cvLabels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(m, cvLabels, stats, centroids, 8) - 1;
    ASSERT_EQ(ours.count, n) << seed;
    std::map<int, int> toOurs;
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        const int theirs = cvLabels.at<int>(y, x);
        const auto [it, fresh] = toOurs.emplace(theirs, ours.at(x, y));
        ASSERT_EQ(it->second, ours.at(x, y)) << "pixel " << x << ", " << y;
        ASSERT_EQ(theirs == 0, ours.at(x, y) == 0);
      }
    }
    for (int c = 1; c <= n; ++c) {
      const QvslComponent& comp = ours.comps[toOurs[c] - 1];
      EXPECT_EQ(comp.lArea, stats.at<int>(c, cv::CC_STAT_AREA));
      EXPECT_EQ(comp.left, stats.at<int>(c, cv::CC_STAT_LEFT));
      EXPECT_EQ(comp.top, stats.at<int>(c, cv::CC_STAT_TOP));
      EXPECT_EQ(comp.right, comp.left + stats.at<int>(c, cv::CC_STAT_WIDTH) - 1);
      EXPECT_EQ(comp.bottom, comp.top + stats.at<int>(c, cv::CC_STAT_HEIGHT) - 1);
      EXPECT_NEAR(comp.lCenterX, centroids.at<double>(c, 0), 1.0);
      EXPECT_NEAR(comp.lCenterY, centroids.at<double>(c, 1), 1.0);
    }
  }
}

TEST(Labelling, FrameIsNeverLabelledAndEmptyMaskHasNoComponents) {
  cv::Mat m = cv::Mat::zeros(20, 20, CV_8U);
  Labelled none(m);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.comps, nullptr);
  m.setTo(255);
  Labelled full(m);
  ASSERT_EQ(full.count, 1);
  EXPECT_EQ(full.comps[0].lArea, 18 * 18);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(full.at(i, 0) | full.at(i, 19) | full.at(0, i) | full.at(19, i), 0);
  }
  // A pixel whose only lit neighbour is in the last column is a component of its own.
  cv::Mat edge = cv::Mat::zeros(8, 10, CV_8U);
  edge.at<uint8_t>(2, 9) = 255;
  edge.at<uint8_t>(3, 8) = 255;
  Labelled lone(edge);
  ASSERT_EQ(lone.count, 1);
  EXPECT_EQ(lone.comps[0].lArea, 1);
  EXPECT_EQ(lone.at(8, 3), 1);
  EXPECT_EQ(lone.at(9, 2), 0);
}

TEST(Labelling, FullTableGivesNoComponents) {
  // Isolated pixels every other row and column make a provisional label each.
  cv::Mat m = cv::Mat::zeros(384, 384, CV_8U);
  for (int y = 2; y < 382; y += 2) {
    for (int x = 2; x < 382; x += 2) m.at<uint8_t>(y, x) = 255;
  }
  Labelled ours(m);
  EXPECT_EQ(ours.result, 0);
  EXPECT_EQ(ours.count, 0);
  EXPECT_EQ(ours.comps, nullptr);
}

// The table holds 1024 provisional labels below 32800 pixels and one per 32 pixels from there:
// the label that fills it ends the labelling with no components.
TEST(Labelling, TableSizeFollowsThePixelCount) {
  struct Case {
    int w, h, pixels, components;
  };
  for (const Case c :
       {Case{200, 163, 1022, 1022}, Case{200, 163, 1023, 0}, Case{200, 164, 1023, 1023},
        Case{200, 164, 1024, 0}, Case{384, 384, 4606, 4606}, Case{384, 384, 4607, 0}}) {
    cv::Mat m = cv::Mat::zeros(c.h, c.w, CV_8U);
    const int perRow = (c.w - 3) / 2;
    for (int k = 0; k < c.pixels; ++k)
      m.at<uint8_t>(2 + 2 * (k / perRow), 2 + 2 * (k % perRow)) = 1;
    Labelled ours(m);
    EXPECT_EQ(ours.result, 0);
    EXPECT_EQ(ours.count, c.components) << c.w << "x" << c.h << ", " << c.pixels;
  }
}

TEST(Labelling, RecordsAndCentroidsOfSmallShapes) {
  cv::Mat m = cv::Mat::zeros(12, 14, CV_8U);
  m(cv::Rect(5, 2, 4, 1)).setTo(1);  // centroid x 6.5, truncated to 6
  m(cv::Rect(2, 5, 3, 5)).setTo(1);
  m.at<uint8_t>(9, 5) = m.at<uint8_t>(10, 6) = 1;  // a tail reached diagonally
  Labelled ours(m);
  ASSERT_EQ(ours.count, 2);
  EXPECT_EQ(ours.labels.imgLine, 16);
  for (int c = 0; c < 2; ++c) {
    const QvslComponent& comp = ours.comps[c];
    float sx = 0, sy = 0;
    int area = 0, left = 99, top = 99, right = -1, bottom = -1;
    for (int pass = 0; pass < 2; ++pass) {
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 14; ++x) {
          if (ours.at(x, y) != comp.lLabel) continue;
          if (pass == 0) {
            ++area, left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          } else {
            sx += static_cast<float>(double(x) / area), sy += static_cast<float>(double(y) / area);
          }
        }
      }
    }
    EXPECT_EQ(comp.lArea, area);
    EXPECT_EQ(comp.left, left);
    EXPECT_EQ(comp.top, top);
    EXPECT_EQ(comp.right, right);
    EXPECT_EQ(comp.bottom, bottom);
    EXPECT_EQ(comp.lCenterX, int(sx)) << c;
    EXPECT_EQ(comp.lCenterY, int(sy)) << c;
  }
  EXPECT_EQ(ours.comps[0].lCenterX, 6);
  EXPECT_EQ(ours.comps[0].lArea, 4);
  qenvslr_Release_Labimg(nullptr, &ours.labels);
  EXPECT_EQ(ours.labels.width, 0);
  EXPECT_EQ(ours.labels.height, 0);
  EXPECT_EQ(ours.labels.pi32Label, nullptr);
}

// Labels that keep pointing at a label after it joined another root: their pixels widen that
// label's box, which resolving then hands on to the root.
TEST(Labelling, BoxesGatherWhatChildLabelsGrewAfterTheirJoin) {
  cv::Mat m = (cv::Mat_<uint8_t>(8, 9) << 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
               0, 0, 0, 1, 1, 1, 0, 1, 0,                             //
               0, 1, 0, 0, 1, 1, 0, 1, 0,                             //
               0, 0, 1, 0, 0, 0, 1, 1, 0,                             //
               0, 0, 0, 0, 1, 0, 0, 1, 0,                             //
               0, 0, 1, 1, 1, 1, 1, 1, 0,                             //
               0, 1, 1, 0, 0, 1, 1, 0, 0,                             //
               0, 0, 0, 0, 0, 0, 0, 0, 0);
  Labelled ours(m);
  cv::Mat cvLabels, stats, centroids;
  ASSERT_EQ(ours.count, cv::connectedComponentsWithStats(m, cvLabels, stats, centroids, 8) - 1);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      if (ours.at(x, y) == 0) continue;
      const QvslComponent& comp = ours.comps[ours.at(x, y) - 1];
      const int c = cvLabels.at<int>(y, x);
      EXPECT_EQ(comp.left, stats.at<int>(c, cv::CC_STAT_LEFT));
      EXPECT_EQ(comp.top, stats.at<int>(c, cv::CC_STAT_TOP));
      EXPECT_EQ(comp.right, comp.left + stats.at<int>(c, cv::CC_STAT_WIDTH) - 1);
      EXPECT_EQ(comp.bottom, comp.top + stats.at<int>(c, cv::CC_STAT_HEIGHT) - 1);
    }
  }
}

// Shapes whose lowest or outermost pixel is reached only diagonally or where two arms meet: each
// such pixel must widen its component's box by itself.
TEST(Labelling, BoxesOfDiagonalsAndJunctions) {
  struct Case {
    const char* name;
    std::vector<cv::Point> pixels;
  };
  const Case cases[] = {
      {"down-right diagonal", {{2, 2}, {3, 3}, {4, 4}}},
      {"down-left diagonal", {{5, 2}, {4, 3}, {3, 4}}},
      {"arms meeting below", {{2, 2}, {4, 2}, {3, 3}}},
      {"arms meeting beside", {{5, 2}, {4, 3}, {3, 3}, {2, 2}}},
      {"hook", {{2, 2}, {3, 2}, {4, 2}, {5, 3}, {6, 4}, {5, 5}}},
  };
  for (const Case& c : cases) {
    cv::Mat m = cv::Mat::zeros(8, 9, CV_8U);
    for (const cv::Point& p : c.pixels) m.at<uint8_t>(p) = 255;
    Labelled ours(m);
    cv::Mat cvLabels, stats, centroids;
    ASSERT_EQ(cv::connectedComponentsWithStats(m, cvLabels, stats, centroids, 8), 2) << c.name;
    ASSERT_EQ(ours.count, 1) << c.name;
    const QvslComponent& comp = ours.comps[0];
    EXPECT_EQ(comp.lArea, static_cast<int>(c.pixels.size())) << c.name;
    EXPECT_EQ(comp.left, stats.at<int>(1, cv::CC_STAT_LEFT)) << c.name;
    EXPECT_EQ(comp.top, stats.at<int>(1, cv::CC_STAT_TOP)) << c.name;
    EXPECT_EQ(comp.right, comp.left + stats.at<int>(1, cv::CC_STAT_WIDTH) - 1) << c.name;
    EXPECT_EQ(comp.bottom, comp.top + stats.at<int>(1, cv::CC_STAT_HEIGHT) - 1) << c.name;
  }
}

// A centroid just below a whole number: the per-pixel sums start at 0 and are truncated. A line
// of 199 pixels at 6 and one pixel at 5 beside it: (199 x 6 + 5) / 200 = 5.995.
TEST(Labelling, CentroidsJustBelowAWholeNumber) {
  for (const bool upright : {true, false}) {
    cv::Mat m = cv::Mat::zeros(202, 10, CV_8U);
    m(cv::Rect(6, 1, 1, 199)).setTo(1);
    m.at<uint8_t>(100, 5) = 1;
    if (!upright) m = m.t();
    Labelled ours(m);
    ASSERT_EQ(ours.count, 1);
    EXPECT_EQ(ours.comps[0].lArea, 200);
    EXPECT_EQ(upright ? ours.comps[0].lCenterX : ours.comps[0].lCenterY, 5) << upright;
  }
  // Seven pixels in column 11: each quotient 11/7 is rounded to float before it is added, and
  // the seven of them sum to 10.999999.
  cv::Mat m = cv::Mat::zeros(10, 14, CV_8U);
  m(cv::Rect(11, 1, 1, 7)).setTo(1);
  Labelled ours(m);
  ASSERT_EQ(ours.count, 1);
  EXPECT_EQ(ours.comps[0].lCenterX, 10);
}

// Masks of one and two rows: the raster pass starts at row 1 and the last row is cleared, so two
// rows give their components with no area.
TEST(Labelling, MasksOfOneAndTwoRows) {
  struct Case {
    int rows, components;
  };
  for (const Case c : {Case{1, 0}, Case{2, 2}}) {
    cv::Mat m = cv::Mat::zeros(c.rows, 12, CV_8U);
    m.row(c.rows - 1).colRange(2, 5).setTo(1);
    m.row(c.rows - 1).colRange(7, 9).setTo(1);
    Labelled ours(m);
    EXPECT_EQ(ours.result, 0);
    ASSERT_EQ(ours.count, c.components) << c.rows;
    for (int i = 0; i < ours.count; ++i) EXPECT_EQ(ours.comps[i].lArea, 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(ours.at(x, c.rows - 1), 0);
  }
}

TEST(Labelling, NullArgumentsAndNoMemory) {
  cv::Mat m = cv::Mat::zeros(40, 60, CV_8U);
  m(cv::Rect(5, 5, 20, 20)).setTo(255);
  m(cv::Rect(40, 10, 5, 5)).setTo(255);  // cleared by the filter
  QvslMask mask = viewOf(m);
  QvslLabelImg labels{};
  QvslComponent* comps = nullptr;
  int32_t count = 0;
  EXPECT_EQ(qenvslr_Create_Labimg(nullptr, nullptr, 60, 40), kQvslBadParam);
  ASSERT_EQ(qenvslr_Create_Labimg(nullptr, &labels, 60, 40), 0);
  EXPECT_EQ(qenvslr_GetConnective_label(nullptr, nullptr, &labels, &comps, &count), kQvslBadParam);
  EXPECT_EQ(qenvslr_GetConnective_label(nullptr, &mask, nullptr, &comps, &count), kQvslBadParam);
  EXPECT_EQ(qenvslr_GetConnective_label(nullptr, &mask, &labels, nullptr, &count), kQvslBadParam);
  EXPECT_EQ(qenvslr_GetConnective_label(nullptr, &mask, &labels, &comps, nullptr), kQvslBadParam);
  qenvslr_Release_Labimg(nullptr, nullptr);
  qenvslr_Release_Labimg(nullptr, &labels);

  // Each allocation of the labelling and of the filter failing in turn: -201 and nothing kept.
  const cv::Mat before = m.clone();
  int allocations = 0;
  {
    test::PlatformSpy spy;
    ASSERT_EQ(KeepLargeComponents(nullptr, &mask), 0);
    allocations = spy.count(test::Service::kMemAlloc);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  ASSERT_GE(allocations, 4);  // label image, table, work mask, components
  const cv::Mat filtered = m.clone();
  for (int k = 0; k < allocations; ++k) {
    before.copyTo(m);
    test::PlatformSpy spy;
    spy.failCall(test::Service::kMemAlloc, k);
    EXPECT_EQ(KeepLargeComponents(nullptr, &mask), kQvslNoMemory) << k;
    EXPECT_EQ(spy.liveBlocks(), 0) << k;
    EXPECT_EQ(cv::norm(m, before, cv::NORM_INF), 0) << k;
  }
  EXPECT_GT(cv::norm(filtered, before, cv::NORM_INF), 0);  // the filter had work to do
}

TEST(LabellingDeathTest, LabelImagesNeedASizeAndAnEmptyRecord) {
  QvslLabelImg labels{};
  EXPECT_DEATH(qenvslr_Create_Labimg(nullptr, &labels, 0, 5), "");
  ASSERT_EQ(qenvslr_Create_Labimg(nullptr, &labels, 4, 5), 0);
  EXPECT_DEATH(qenvslr_Create_Labimg(nullptr, &labels, 4, 5), "");
  qenvslr_Release_Labimg(nullptr, &labels);
}

// Keeps a blob when its area is above half the largest's.
TEST(LargeComponents, KeepsOnlyBlobsAboveHalfTheLargest) {
  struct Case {
    int second;
    bool kept;
  };
  for (const Case c : {Case{501, true}, Case{500, false}, Case{1000, true}}) {
    cv::Mat m = cv::Mat::zeros(100, 120, CV_8U);
    m(cv::Rect(5, 5, 40, 25)).setTo(255);                              // 1000 pixels
    m(cv::Rect(60, 40, 50, c.second / 50)).setTo(255);                 // whole rows
    m(cv::Rect(60, 40 + c.second / 50, c.second % 50, 1)).setTo(255);  // and the rest
    QvslMask mask = viewOf(m);
    ASSERT_EQ(KeepLargeComponents(nullptr, &mask), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(5, 5, 40, 25))), 1000);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(55, 35, 60, 30))), c.kept ? c.second : 0) << c.second;
  }
}

// The largest blob may come anywhere in raster order, and a blob before it is judged too.
TEST(LargeComponents, TheLargestIsFoundWhereverItLies) {
  struct Case {
    int first, second;  // areas, the first above the second in the mask
    bool firstKept, secondKept;
  };
  for (const Case c : {Case{400, 1000, false, true}, Case{600, 1000, true, true},
                       Case{1000, 400, true, false}, Case{1000, 1000, true, true}}) {
    cv::Mat m = cv::Mat::zeros(120, 120, CV_8U);
    m(cv::Rect(5, 5, 100, c.first / 100)).setTo(255);
    m(cv::Rect(5, 60, 100, c.second / 100)).setTo(255);
    QvslMask mask = viewOf(m);
    ASSERT_EQ(KeepLargeComponents(nullptr, &mask), 0);
    EXPECT_EQ(cv::countNonZero(m.rowRange(0, 55)), c.firstKept ? c.first : 0) << c.first;
    EXPECT_EQ(cv::countNonZero(m.rowRange(55, 120)), c.secondKept ? c.second : 0) << c.second;
  }
  EXPECT_EQ(KeepLargeComponents(nullptr, nullptr), kQvslBadParam);
}

// With two blobs or more, the frame that is never labelled is cleared: all four sides.
TEST(LargeComponents, TwoBlobsClearTheFrame) {
  cv::Mat m = cv::Mat::zeros(30, 40, CV_8U);
  m(cv::Rect(5, 5, 10, 10)).setTo(255);
  m(cv::Rect(25, 5, 10, 10)).setTo(255);
  m.row(0).setTo(255), m.row(29).setTo(255), m.col(0).setTo(255), m.col(39).setTo(255);
  QvslMask mask = viewOf(m);
  ASSERT_EQ(KeepLargeComponents(nullptr, &mask), 0);
  EXPECT_EQ(cv::countNonZero(m), 200);
  EXPECT_EQ(cv::countNonZero(m(cv::Rect(1, 1, 38, 28))), 200);
}

// One blob: the mask is left as the network gave it, also its frame, which is never labelled.
TEST(LargeComponents, OneBlobLeavesTheMaskAlone) {
  cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
  m(cv::Rect(5, 5, 10, 10)).setTo(255);
  m.at<uint8_t>(12, 29) = 255;
  QvslMask mask = viewOf(m);
  ASSERT_EQ(KeepLargeComponents(nullptr, &mask), 0);
  EXPECT_EQ(cv::countNonZero(m), 101);
}

TEST(LargeComponents, DiagonalNeighboursAreOneBlob) {
  cv::Mat m = cv::Mat::zeros(30, 30, CV_8U);
  m(cv::Rect(2, 2, 10, 10)).setTo(255);
  m(cv::Rect(12, 12, 3, 3)).setTo(255);  // touches only at a corner
  Labelled ours(m);
  EXPECT_EQ(ours.count, 1);
}

}  // namespace
}  // namespace zephyl
