// Seed fills, discs and outlines inside a region that does not start at the mask's corner.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "face_mask/mask_fill.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

QvslMask viewOf(cv::Mat& m, cv::Rect region) {
  return {m.data,
          static_cast<int64_t>(m.step),
          m.cols,
          m.rows,
          {region.x, region.y, region.x + region.width, region.y + region.height}};
}

// Random values 0..3 so that areas are ragged and touch the region's edges.
cv::Mat speckle(uint32_t seed, int w, int h) {
  std::mt19937 random(seed);
  cv::Mat m(h, w, CV_8U);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = random() % 5 < 3 ? 1 : random() % 4;
  }
  return m;
}

int64_t atLeast(int64_t pixel, int64_t reference) { return pixel >= reference; }
int64_t plusForty(int64_t pixel, int64_t value) { return pixel + value; }

struct Fill {
  cv::Mat mask;
  cv::Rect box;  // empty when nothing was filled
  int64_t count = 0;
};

// Breadth-first 4-connected fill from the seed inside the region: a pixel joins when it
// matches and its new value differs from it.
Fill fillByRule(const cv::Mat& in, cv::Rect region, cv::Point seed, int64_t ref, bool geq,
                int64_t value, bool add) {
  Fill f{in.clone(), {}, 0};
  cv::Mat seen = cv::Mat::zeros(in.size(), CV_8U);
  std::deque<cv::Point> todo{seed};
  seen.at<uint8_t>(seed) = 1;
  int minX = seed.x, minY = seed.y, maxX = seed.x, maxY = seed.y;
  while (!todo.empty()) {
    const cv::Point p = todo.front();
    todo.pop_front();
    uint8_t& v = f.mask.at<uint8_t>(p);
    if (!(geq ? v >= ref : v == ref)) continue;
    const auto nv = static_cast<uint8_t>((add ? v + value : value) & 0xFF);
    if (nv == v) continue;
    v = nv;
    ++f.count;
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    for (const cv::Point d : {cv::Point(-1, 0), {1, 0}, {0, -1}, {0, 1}}) {
      const cv::Point q = p + d;
      if (!region.contains(q) || seen.at<uint8_t>(q)) continue;
      seen.at<uint8_t>(q) = 1;
      todo.push_back(q);
    }
  }
  f.box = {minX, minY, maxX - minX + 1, maxY - minY + 1};
  return f;
}

void expectBox(const QvslMask& m, cv::Rect box) {
  EXPECT_EQ(m.rcMask.left, box.x);
  EXPECT_EQ(m.rcMask.top, box.y);
  EXPECT_EQ(m.rcMask.right, box.x + box.width);
  EXPECT_EQ(m.rcMask.bottom, box.y + box.height);
}

TEST(SeedFills, StayInsideAnOffsetRegionAndReportItsBox) {
  struct Case {
    cv::Rect region;
    cv::Point seed;
  };
  const Case cases[] = {
      {{3, 2, 20, 15}, {10, 8}},   // region away from every mask edge
      {{0, 0, 30, 24}, {0, 0}},    // the whole mask, seed in its corner
      {{7, 5, 23, 19}, {29, 23}},  // region ending at the mask's edges, seed in its last pixel
      {{4, 6, 1, 12}, {4, 9}},     // one column
      {{2, 11, 17, 1}, {12, 11}},  // one row
  };
  // The 30 x 24 mask lies inside a larger block, so that a pixel filled past its edges shows.
  const cv::Rect inBlock(2, 3, 30, 24);
  const cv::Point o = inBlock.tl();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    for (const Case& c : cases) {
      const cv::Mat start = speckle(seed, 35, 29);
      const auto ref = static_cast<int64_t>(start.at<uint8_t>(c.seed + o));

      // Scanline fill: OpenCV's 4-connected fill of the region's view.
      cv::Mat ours = start.clone(), theirs = start.clone();
      cv::Mat mask = ours(inBlock);
      QvslMask m = viewOf(mask, c.region);
      std::vector<int64_t> stack(3 * 1024);
      cv::Rect box;
      const int want =
          cv::floodFill(theirs(c.region + o), c.seed - c.region.tl(), 9, &box, 0, 0, 4);
      EXPECT_EQ(qenvslr_MaskFloodFill(&m, c.seed.x, c.seed.y, ref, 9, stack.data(), stack.size()),
                want);
      EXPECT_EQ(cv::countNonZero(ours != theirs), 0) << c.region;
      expectBox(m, box + c.region.tl());

      // Stack-of-pixels fill, by equality and by a match and a pixel function.
      for (const bool functions : {false, true}) {
        cv::Mat again = start.clone();
        cv::Mat view = again(inBlock);
        QvslMask a = viewOf(view, c.region);
        const Fill f = fillByRule(start, c.region + o, c.seed + o, functions ? 1 : ref, functions,
                                  functions ? 40 : 9, functions);
        EXPECT_EQ(qenvslr_MaskFillBySeed(nullptr, &a, c.seed.x, c.seed.y,
                                         functions ? atLeast : nullptr, functions ? 1 : ref,
                                         functions ? plusForty : nullptr, functions ? 40 : 9),
                  f.count)
            << c.region << functions;
        EXPECT_EQ(cv::countNonZero(again != f.mask), 0) << c.region << functions;
        if (f.count > 0) expectBox(a, f.box - o);
      }
    }
  }
}

TEST(SeedFills, RefuseSeedsOutsideTheRegion) {
  cv::Mat m(10, 12, CV_8U, cv::Scalar(1));
  const cv::Mat start = m.clone();
  std::vector<int64_t> stack(3 * 64);
  const cv::Rect region(2, 3, 6, 4);
  for (const cv::Point s : {cv::Point(1, 4), {8, 4}, {4, 2}, {4, 7}}) {
    QvslMask v = viewOf(m, region);
    EXPECT_EQ(qenvslr_MaskFloodFill(&v, s.x, s.y, 1, 5, stack.data(), stack.size()), kQvslBadParam)
        << s;
    EXPECT_EQ(qenvslr_MaskFillBySeed(nullptr, &v, s.x, s.y, nullptr, 1, nullptr, 5), 0) << s;
    EXPECT_EQ(cv::countNonZero(m != start), 0) << s;
  }
  QvslMask empty = viewOf(m, {3, 3, 0, 4});
  EXPECT_EQ(qenvslr_MaskFloodFill(&empty, 3, 3, 1, 5, stack.data(), stack.size()), kQvslBadParam);
  empty = viewOf(m, {3, 3, 4, 0});
  EXPECT_EQ(qenvslr_MaskFloodFill(&empty, 3, 3, 1, 5, stack.data(), stack.size()), kQvslBadParam);
  // A seed of another value fills nothing.
  m.at<uint8_t>(4, 4) = 2;
  QvslMask v = viewOf(m, region);
  EXPECT_EQ(qenvslr_MaskFloodFill(&v, 4, 4, 1, 5, stack.data(), stack.size()), 0);
}

// The span stack: a fill needs some least capacity; with it the fill completes, with one entry
// less it reports the shortage and writes nothing past the entries it was given.
TEST(SeedFills, ScanlineStackUsesExactlyItsCapacity) {
  cv::Mat comb = cv::Mat::zeros(12, 21, CV_8U);
  comb.row(10).setTo(1);
  for (int x = 0; x < 21; x += 2) comb.col(x).rowRange(0, 11).setTo(1);
  const int64_t area = cv::countNonZero(comb);
  int64_t least = 0;
  for (int64_t capacity = 3; capacity <= 300 && least == 0; ++capacity) {
    std::vector<int64_t> stack(capacity + 1, -7);
    cv::Mat m = comb.clone();
    QvslMask v = viewOf(m, {0, 0, 21, 12});
    const int64_t got = qenvslr_MaskFloodFill(&v, 0, 10, 1, 2, stack.data(), capacity);
    EXPECT_EQ(stack.back(), -7) << capacity;
    if (got == area) {
      least = capacity;
    } else {
      EXPECT_EQ(got, kQvslNoMemory) << capacity;
    }
  }
  ASSERT_GT(least, 3);
  EXPECT_EQ(least % 3, 0);  // whole triples
}

TEST(MaskDrawing, DiscsClipAtEveryEdge) {
  struct Case {
    int32_t cx, cy;
    uint64_t r;
  };
  const Case cases[] = {{0, 0, 3}, {9, 6, 4}, {4, 3, 0}, {-2, 3, 3}, {5, 9, 3}, {4, 3, 20}};
  for (const Case& c : cases) {
    // A 10 x 7 mask inside a larger block: a pixel drawn past its edges shows in the frame.
    cv::Mat block = cv::Mat::zeros(11, 16, CV_8U), want = block.clone();
    cv::Mat m = block(cv::Rect(3, 2, 10, 7));
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 10; ++x) {
        const double d2 = double(x - c.cx) * (x - c.cx) + double(y - c.cy) * (y - c.cy);
        if (d2 <= double(c.r) * double(c.r)) want.at<uint8_t>(2 + y, 3 + x) = 6;
      }
    }
    QvslMask v = viewOf(m, {0, 0, 10, 7});
    const int32_t centre[2] = {c.cx, c.cy};
    ASSERT_EQ(qenvslr_MaskDrawCircle(&v, centre, c.r, 6), 0);
    EXPECT_EQ(cv::countNonZero(block != want), 0) << c.cx << "," << c.cy << " r " << c.r;
    EXPECT_EQ(v.rcMask.right, 10);
  }
  cv::Mat m = cv::Mat::zeros(4, 4, CV_8U);
  QvslMask v = viewOf(m, {0, 0, 4, 4});
  const int32_t centre[2] = {1, 1};
  EXPECT_EQ(qenvslr_MaskDrawCircle(nullptr, centre, 1, 1), kQvslBadParam);
  EXPECT_EQ(qenvslr_MaskDrawCircle(&v, nullptr, 1, 1), kQvslBadParam);
}

// The outline of an offset region, drawn through a pixel function that sees each pixel's value.
TEST(MaskDrawing, HullOfAnOffsetRegionThroughAPixelFunction) {
  cv::Mat m = cv::Mat::zeros(12, 14, CV_8U);
  m(cv::Rect(5, 4, 6, 5)).setTo(3);
  m.at<uint8_t>(1, 1) = 3;               // outside the region: not part of the outline
  QvslMask v = viewOf(m, {3, 3, 7, 5});  // columns 3..9, rows 3..7
  qenvslr_MaskDrawHull(&v, atLeast, 3, plusForty, 40);
  cv::Mat want = cv::Mat::zeros(12, 14, CV_8U);
  want(cv::Rect(5, 4, 6, 5)).setTo(3);
  want.at<uint8_t>(1, 1) = 3;
  // Inside the region the area is columns 5..9, rows 4..7. Its outline becomes 43; the corners,
  // drawn by a row run and by a column run, are passed 43 and become 83.
  cv::Mat inner = want(cv::Rect(5, 4, 5, 4));
  inner.row(0).setTo(43), inner.row(3).setTo(43), inner.col(0).setTo(43), inner.col(4).setTo(43);
  for (const cv::Point c : {cv::Point(0, 0), {4, 0}, {0, 3}, {4, 3}}) inner.at<uint8_t>(c) = 83;
  EXPECT_EQ(cv::countNonZero(m != want), 0) << m;
}

// The outline's rule written out: the four runs at the extremes, then the four chains, each
// taking a row's outermost match when it lies no further in than the last vertex. Pixels drawn
// no longer match (value 7, reference 3).
cv::Mat hullByRule(const cv::Mat& mask, cv::Rect region) {
  cv::Mat out = mask.clone();
  cv::Mat r = out(region);
  const int w = region.width, h = region.height;
  const auto at = [&](int x, int y) { return r.at<uint8_t>(y, x) == 3; };
  const auto line = [&](int xa, int ya, int xb, int yb) {
    if (std::abs(yb - ya) >= std::abs(xb - xa)) {
      if (ya == yb) return;
      if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
      for (int y = ya; y <= yb; ++y)
        r.at<uint8_t>(y, (y * (xa - xb) + xb * ya - xa * yb) / (ya - yb)) = 7;
    } else {
      if (xa > xb) std::swap(xa, xb), std::swap(ya, yb);
      for (int x = xa; x <= xb; ++x)
        r.at<uint8_t>((x * (ya - yb) + xa * yb - xb * ya) / (xa - xb), x) = 7;
    }
  };
  std::vector<cv::Point> hits;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (at(x, y)) hits.emplace_back(x, y);
    }
  }
  if (hits.empty()) return out;
  int leftX = w, rightX = -1, topY = h, bottomY = -1;
  for (const cv::Point p : hits) {
    leftX = std::min(leftX, p.x), rightX = std::max(rightX, p.x);
    topY = std::min(topY, p.y), bottomY = std::max(bottomY, p.y);
  }
  const auto span = [&](bool ofRow, int k, bool largest) {
    int v = largest ? -1 : (ofRow ? w : h);
    for (const cv::Point p : hits) {
      if ((ofRow ? p.y : p.x) != k) continue;
      const int c = ofRow ? p.x : p.y;
      v = largest ? std::max(v, c) : std::min(v, c);
    }
    return v;
  };
  const int topLo = span(true, topY, false), topHi = span(true, topY, true);
  const int bottomLo = span(true, bottomY, false), bottomHi = span(true, bottomY, true);
  const int leftLo = span(false, leftX, false), leftHi = span(false, leftX, true);
  const int rightLo = span(false, rightX, false), rightHi = span(false, rightX, true);
  line(topLo, topY, topHi, topY);
  line(bottomLo, bottomY, bottomHi, bottomY);
  line(leftX, leftLo, leftX, leftHi);
  line(rightX, rightLo, rightX, rightHi);
  const auto chain = [&](int x, int y, bool down, int endY, bool fromLeft) {
    for (int row = down ? y + 1 : y - 1; down ? row <= endY : row >= endY; row += down ? 1 : -1) {
      int found = -1;
      if (fromLeft) {
        for (int c = leftX; c < w; ++c) {
          if (at(c, row)) {
            found = c;
            break;
          }
        }
      } else {
        for (int c = rightX; c >= 0; --c) {
          if (at(c, row)) {
            found = c;
            break;
          }
        }
      }
      if (found < 0 || (fromLeft ? found > x : found < x)) continue;
      line(x, y, found, row);
      x = found, y = row;
    }
  };
  chain(topLo, topY, true, leftLo, true);
  chain(bottomLo, bottomY, false, leftHi, true);
  chain(topHi, topY, true, rightLo, false);
  chain(bottomHi, bottomY, false, rightHi, false);
  return out;
}

TEST(MaskDrawing, HullsOfRaggedShapesFollowTheirRule) {
  const cv::Rect regions[] = {{3, 2, 20, 16}, {0, 0, 26, 22}, {5, 4, 21, 18}};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    cv::Mat m = cv::Mat::zeros(22, 26, CV_8U);
    for (int i = 0; i < 4; ++i) {
      cv::ellipse(m, cv::Point(random() % 26, random() % 22),
                  cv::Size(1 + random() % 9, 1 + random() % 7), random() % 180, 0, 360, 3, -1);
    }
    for (int i = 0; i < 12; ++i) m.at<uint8_t>(random() % 22, random() % 26) = 3;
    for (const cv::Rect& region : regions) {
      cv::Mat ours = m.clone();
      QvslMask v = viewOf(ours, region);
      qenvslr_MaskDrawHull(&v, nullptr, 3, nullptr, 7);
      EXPECT_EQ(cv::countNonZero(ours != hullByRule(m, region)), 0) << seed << " " << region;
    }
  }
}

// Regions one pixel wide or high are outlined whole; a region where nothing matches, and an
// empty one, are left as they are, and so is everything around them.
TEST(MaskDrawing, HullOfThinAndEmptyRegions) {
  struct Case {
    cv::Rect region;
    int drawn;  // pixels that become 7
  };
  const Case cases[] = {{{4, 1, 1, 8}, 4}, {{1, 4, 9, 1}, 5}, {{6, 6, 3, 3}, 0}, {{2, 2, 0, 5}, 0}};
  for (const Case& c : cases) {
    cv::Mat block = cv::Mat::zeros(14, 14, CV_8U);
    cv::Mat m = block(cv::Rect(2, 2, 10, 10));
    m.col(4).rowRange(3, 7).setTo(3);  // column 4, rows 3..6
    m.row(4).colRange(2, 7).setTo(3);  // row 4, columns 2..6
    block.row(0).setTo(3), block.row(13).setTo(3);
    block.col(0).setTo(3), block.col(13).setTo(3);
    const cv::Mat start = block.clone();
    QvslMask v = viewOf(m, c.region);
    qenvslr_MaskDrawHull(&v, nullptr, 3, nullptr, 7);
    EXPECT_EQ(cv::countNonZero(block == 7), c.drawn) << c.region;
    EXPECT_EQ(cv::countNonZero((block != start) & (block != 7)), 0) << c.region;
  }
}

// Replacing touches the region's pixels only: the rows and columns around it hold matching
// values too.
TEST(MaskDrawing, ReplacingStopsAtTheRegionsEdges) {
  cv::Mat m(6, 7, CV_8U, cv::Scalar(5));
  QvslMask v = viewOf(m, {2, 1, 3, 4});  // columns 2..4, rows 1..4
  EXPECT_EQ(qenvslr_MaskReplace(&v, nullptr, 5, nullptr, 8), 12);
  cv::Mat want(6, 7, CV_8U, cv::Scalar(5));
  want(cv::Rect(2, 1, 3, 4)).setTo(8);
  EXPECT_EQ(cv::countNonZero(m != want), 0);
  m.setTo(8), want.setTo(8);
  qenvslr_MaskReplaceInRect(&v, 8, 1);
  want(cv::Rect(2, 1, 3, 4)).setTo(1);
  EXPECT_EQ(cv::countNonZero(m != want), 0);
}

// No memory for the seed fill's stack: reported, nothing filled.
TEST(SeedFills, StackOfPixelsWithoutMemory) {
  alignas(64) static uint8_t region[1024];
  void* manager = MMemMgrCreate(region, sizeof(region));
  ASSERT_NE(manager, nullptr);
  ManagedArray<uint8_t> all(manager, 1024 - 64);
  ASSERT_TRUE(all);
  for (const bool leaveOne : {false, true}) {
    ManagedArray<uint8_t> last;
    if (!leaveOne) last = ManagedArray<uint8_t>(manager, 64);
    cv::Mat m(6, 6, CV_8U, cv::Scalar(1));
    QvslMask v = viewOf(m, {0, 0, 6, 6});
    EXPECT_EQ(qenvslr_MaskFillBySeed(manager, &v, 2, 2, nullptr, 1, nullptr, 4), kQvslNoMemory)
        << leaveOne;
    EXPECT_EQ(cv::countNonZero(m != 1), 0);
  }
  all = {};
  MMemMgrDestroy(manager);
}

TEST(MaskDrawing, RowRangePacksFirstAndEnd) {
  std::vector<uint8_t> row(300, 0);
  row[257] = 200, row[290] = 201;
  EXPECT_EQ(RowValidRange(row.data(), 300, 200), 257u | (291u << 16));
  EXPECT_EQ(RowValidRange(row.data(), 300, 201), 290u | (291u << 16));
  EXPECT_EQ(RowValidRange(row.data(), 300, 202), 300u);
  EXPECT_EQ(RowValidRange(row.data(), 0, 0), 0u);
  row[0] = 1;
  EXPECT_EQ(RowValidRange(row.data(), 1, 1), 0u | (1u << 16));
}

}  // namespace
}  // namespace zephyl
