/*
 * Checks the burst alignment steps, from pyramids, gradients and descriptors through point
 * tracking and homography solving to the final warp, its valid rectangle, point marks and
 * histogram matching. The feature tests take their input from BaseFrame, while the later tests
 * build small inputs by hand, so no test depends on another having run. Expected values are worked
 * out beside each check or come from a second calculation: the structure tensor is summed again
 * pixel by pixel, and validRectByRule walks the blocks independently and must agree with
 * validRectAfterWarp exactly. Results that pass through float solving are compared within
 * tolerances instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "burstmerge/align.h"
#include "burstmerge/features.h"
#include "raw/valid_rect.h"

#include <opencv2/core.hpp>

namespace zephyl::test {
namespace {

constexpr int kLevels = 3;

// A textured base frame with its pyramid and gradients, built through the library's own steps.
struct BaseFrame {
  // Every level is allocated before any is built, because building level l also writes pyramid[l +
  // 1]. A 96x64 frame gets levels of 96x64, 48x32 and 24x16. The checks are EXPECT because the
  // fatal ASSERT macros cannot be used in a constructor.
  BaseFrame(int width, int height) {
    for (int l = 0; l < kLevels; ++l) {
      EXPECT_TRUE(pyramid[l].create(nullptr, width >> l, height >> l));
      EXPECT_TRUE(gradients[l].x.create(nullptr, width >> l, height >> l));
      EXPECT_TRUE(gradients[l].y.create(nullptr, width >> l, height >> l));
    }
    // The fixed seed gives the same noise on every run, and the standard fixes this generator's
    // sequence across platforms.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Blobs of 8 pixels, smooth enough for the search to converge.
        const double v = 128 + 60 * std::sin(x * 0.4) * std::cos(y * 0.3) + random() % 9;
        // The sum stays between 68 and 196 (128 - 60 + 0 to 128 + 60 + 8), so the cast to 8 bits
        // cannot overflow.
        pyramid[0].row(y)[x] = static_cast<uint8_t>(v);
      }
    }
    // Must run from fine to coarse, since each level is the input of the next call. The last level
    // has no successor and passes null.
    for (int l = 0; l < kLevels; ++l) {
      EXPECT_EQ(
          HelvarBuildLevel(pyramid[l], gradients[l], l + 1 < kLevels ? &pyramid[l + 1] : nullptr),
          kOk);
    }
  }
  GrayPyramid pyramid;
  GradientPyramid gradients;
};

TEST(BurstFeatures, DescriptorsAndPyramidKeepTheirRules) {
  const BaseFrame base(96, 64);
  const Descriptor d = HelvarComputeDescriptor(base.pyramid[0], 40, 30);
  EXPECT_EQ(HelvarHammingDistance(&d, &d), 0);
  // A null on either side counts as distance 256 instead of failing, so both argument positions
  // are tried.
  EXPECT_EQ(HelvarHammingDistance(nullptr, &d), 256);
  EXPECT_EQ(HelvarHammingDistance(&d, nullptr), 256);
  GrayPlane tooLarge;
  // Half of 96x64 is 48x32, so this target is just one column too wide and must be refused.
  ASSERT_TRUE(tooLarge.create(nullptr, 49, 32));
  EXPECT_EQ(HelvarPyramidDown(base.pyramid[0], tooLarge), kBadArgument);
}

TEST(BurstFeatures, StructureTensorIsTheMeanOverTheClippedWindow) {
  const BaseFrame base(96, 64);
  const Gradients& g = base.gradients[0];
  // One window lies wholly inside and two are cut by corners. With radius 10 they hold 21 * 21 =
  // 441, 13 * 12 = 156 and 11 * 11 = 121 pixels, so dividing by the full 441 near an edge would
  // fail.
  for (const auto& [x, y] : {std::pair{40, 30}, std::pair{2, 1}, std::pair{95, 63}}) {
    double xx = 0, xy = 0, yy = 0;
    int area = 0;
    for (int v = std::max(y - 10, 0); v <= std::min(y + 10, 63); ++v) {
      for (int u = std::max(x - 10, 0); u <= std::min(x + 10, 95); ++u) {
        const double gx = g.x.row(v)[u], gy = g.y.row(v)[u];
        xx += gx * gx;
        xy += gx * gy;
        yy += gy * gy;
        ++area;
      }
    }
    const GradientTensor t = HelvarStructureTensor(g, x, y, 10);
    EXPECT_DOUBLE_EQ(t.xx, xx / area);
    EXPECT_DOUBLE_EQ(t.xy, xy / area);
    EXPECT_DOUBLE_EQ(t.yy, yy / area);
  }
}

TEST(BurstFeatures, APointStaysPutInItsOwnFrameAndFailsAtTheEdge) {
  const BaseFrame base(96, 64);
  // The same pyramid serves as base and as current frame, so the right answer is no motion at all
  // and can be compared exactly.
  const FlowImages images = {base.pyramid, base.gradients, base.pyramid, kLevels};
  Feature feature = {40, 30, HelvarComputeDescriptor(base.pyramid[0], 40, 30), 0};
  const Feature found = HelvarTrackPoint(images, feature);
  EXPECT_EQ(found.score, 0);
  EXPECT_EQ(found.x, 40);
  EXPECT_EQ(found.y, 30);
  feature.x = 1;  // one pixel from the left edge
  // A lost point keeps its input position; only the score tells the caller that tracking failed.
  const Feature lost = HelvarTrackPoint(images, feature);
  EXPECT_EQ(lost.score, kTrackLost);
  EXPECT_EQ(lost.x, 1);
  EXPECT_EQ(lost.y, 30);
}

TEST(BurstHomography, SolvesFromFourPairsAndJudgesWhatAHandCanDo) {
  const Homography truth = {
      .A = {1.01, 0.005, -0.004, 0.99}, .t = {3.5, -2.25}, .p = {1e-5, -2e-5}};
  std::vector<float> refX = {10, 300, 20, 290, 150}, refY = {15, 25, 200, 210, 100}, curX, curY;
  for (size_t i = 0; i < refX.size(); ++i) {
    // The points are mapped in double and then stored as float, which is why the solved model is
    // compared within tolerances, wider for the shift than for the linear part.
    const PointD c = truth.map({refX[i], refY[i]});
    curX.push_back(static_cast<float>(c.x));
    curY.push_back(static_cast<float>(c.y));
  }
  Homography model;
  const PointPairs five = {refX.data(), refY.data(), curX.data(), curY.data(), 5};
  ASSERT_EQ(HelvarSolveHomography(five, model), 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(model.A[k], truth.A[k], 1e-4);
  EXPECT_NEAR(model.t[0], truth.t[0], 1e-2);
  EXPECT_NEAR(model.t[1], truth.t[1], 1e-2);
  PointPairs three = five;
  // A homography has eight unknowns and each pair gives two equations, so three pairs cannot fix
  // it.
  three.count = 3;
  EXPECT_EQ(HelvarSolveHomography(three, model), kTooFewPairs);
  // The count of four is sufficient here, but all points share y = 5. Points on one line do not
  // determine a homography, and this gets its own error code.
  const std::vector<float> lineX = {0, 10, 20, 30}, lineY = {5, 5, 5, 5};
  EXPECT_EQ(
      HelvarSolveHomography({lineX.data(), lineY.data(), lineX.data(), lineY.data(), 4}, model),
      kDegeneratePoints);

  // Here 1 means accepted and 0 refused, the reverse of HelvarSolveHomography, where 0 is success.
  // The unchanged frame passes and a zoom of 10 percent does not.
  EXPECT_EQ(HelvarCheckHomography({320, 240}, Homography{}), 1);
  EXPECT_EQ(HelvarCheckHomography({320, 240}, Homography{.A = {1.1, 0, 0, 1.1}}), 0);
}

// Five spread pairs that agree on a zoom of 1.01, a slight tilt and a shift of (3.5, 2.25) copy
// pixels give the shift in Bayer cells, twice as large for copies reduced by 4, and a valid part
// that loses what the warp uncovers; four pairs are too few and leave the frame where it is.
TEST(BurstAlignSteps, WarpsAFrameOnlyFromEnoughPairs) {
  const zvk::Size size{200, 150};
  std::vector<float> refX = {20, 180, 30, 170, 100}, refY = {20, 25, 130, 120, 70}, curX, curY;
  for (size_t i = 0; i < refX.size(); ++i) {
    // The denominator of the perspective map, with its terms per copy pixel. The same warp is
    // expected back below with these terms halved and the shift doubled.
    const float d = 1 - 5e-5f * refX[i] + 4e-5f * refY[i];
    curX.push_back((1.01f * refX[i] + 3.5f) / d);
    curY.push_back((1.01f * refY[i] + 2.25f) / d);
  }
  // Four pairs are enough for HelvarSolveHomography but not for this step, which must then write
  // the identity and the full rectangle. Both outputs start as zeros, so leaving them untouched
  // would fail.
  for (const int count : {5, 4, 2}) {
    SCOPED_TRACE(count);
    HelvarHomography warp{};
    OvraRect valid{};
    HelvarWarpFromPairs({refX.data(), refY.data(), curX.data(), curY.data(), count}, size, 4, &warp,
                        &valid);
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 9> shifted = identity;
    shifted[0] = shifted[4] = 1.01f;
    shifted[2] = 7;
    shifted[5] = 4.5f;
    shifted[6] = -2.5e-5f;  // the perspective terms per Bayer cell, half those per copy pixel
    shifted[7] = 2e-5f;
    const std::array<float, 9>& expected = count == 5 ? shifted : identity;
    // The perspective terms are around 2e-5, so the general tolerance of 1e-4 would accept even
    // zero for them.
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(warp.h[size_t(k)], expected[size_t(k)], k == 6 || k == 7 ? 1e-7 : 1e-4) << k;
    }
    // Mapped positions must stay below 199 and 149 for the bilinear fetch: along the top row up
    // to column 191 (an end of 16 in the last block, a multiple of 4, loses one more), along the
    // right edge up to row 144.
    const OvraRect rect = count == 5 ? OvraRect{0, 0, 191, 145} : OvraRect{0, 0, 200, 150};
    // The rectangle is in copy pixels, like the size and the pairs, although the matrix is in
    // Bayer cells. On the top row column 191 maps to (1.01 * 191 + 3.5) / (1 - 5e-5 * 191) = 198.3
    // and column 192 to 199.3. Right and bottom are exclusive.
    EXPECT_EQ(std::tie(valid.left, valid.top, valid.right, valid.bottom),
              std::tie(rect.left, rect.top, rect.right, rect.bottom));
  }
  // A slight shear each way puts each term of the linear part in its own place of the matrix.
  std::vector<float> shearX, shearY;
  for (size_t i = 0; i < refX.size(); ++i) {
    shearX.push_back(refX[i] + 0.004f * refY[i] + 1);
    shearY.push_back(-0.003f * refX[i] + refY[i] - 2);
  }
  HelvarHomography warp{};
  OvraRect valid{};
  HelvarWarpFromPairs({refX.data(), refY.data(), shearX.data(), shearY.data(), 5}, size, 4, &warp,
                      &valid);
  // The shift (1, -2) doubles to (2, -4) in cells while the shear terms carry over unscaled. Their
  // different sizes and signs make a transposed matrix fail.
  const std::array<float, 9> sheared = {1, 0.004f, 2, -0.003f, 1, -4, 0, 0, 1};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(warp.h[size_t(k)], sheared[size_t(k)], k == 6 || k == 7 ? 1e-7 : 1e-4) << k;
  }
}

TEST(BurstAlignSteps, MarksPointsInsideThePlaneOnly) {
  cv::Mat plane(6, 6, CV_8UC1, cv::Scalar(0));
  const std::vector<float> xs = {0.4f, -5, 4.6f}, ys = {0.4f, -5, 3.2f};
  // Each point marks the 3x3 pixels around its rounded position, cut at the plane's edge: (0.4,
  // 0.4) rounds to (0, 0) and leaves 2x2. The point at (-5, -5) must leave no mark.
  HelvarMarkPoints(plane.data, 6, 6, 6, xs.data(), ys.data(), 3);
  cv::Mat expected(6, 6, CV_8UC1, cv::Scalar(0));
  expected(cv::Rect(0, 0, 2, 2)).setTo(255);
  expected(cv::Rect(4, 2, 2, 3)).setTo(255);  // (5, 3): its right column is off the plane
  EXPECT_EQ(cv::countNonZero(plane != expected), 0);

  // Just below a half the point rounds down; a float sum would round it up to the next pixel.
  plane.setTo(0);
  // About 0.49999997. Adding 0.5f gives exactly 1 after float rounding, and the mark would then
  // cover 3x3 pixels instead of 2x2.
  const float belowHalf = std::nextafter(0.5f, 0.f);
  HelvarMarkPoints(plane.data, 6, 6, 6, &belowHalf, &belowHalf, 1);
  expected.setTo(0);
  expected(cv::Rect(0, 0, 2, 2)).setTo(255);
  EXPECT_EQ(cv::countNonZero(plane != expected), 0);
}

TEST(BurstAlignSteps, TellsWholeShiftsAndWalksBlocks) {
  const zvk::Size size = {320, 240};
  OvraRect moved{};
  // The moved rectangle is the whole frame shifted and not clipped, so its top may be negative and
  // its right may pass the width.
  EXPECT_EQ(HelvarIsIntegerShift(Homography{.t = {3, -2}}, size, &moved), 1);
  EXPECT_EQ(moved.left, 3);
  EXPECT_EQ(moved.top, -2);
  EXPECT_EQ(moved.right, 323);
  EXPECT_EQ(moved.bottom, 238);
  EXPECT_EQ(HelvarIsIntegerShift(Homography{.A = {1, 0.01, -0.01, 1}}, size, &moved), 0);

  const int shift = BlockWalk::blockShiftFor(size);
  // Mapped corners are in sixteenths of a pixel. Block (1, 1) starts at pixel 1 << shift, hence 16
  // << shift, and its lower corners lie two block sides down, hence 32 << shift.
  const MappedBlock still = HelvarMapBlockCorners(1, 1, shift, Homography{});
  EXPECT_EQ(still.x[0], 16 << shift);
  EXPECT_EQ(still.y[3], 32 << shift);
  OvraRect running = {0, 0, 320, 240}, part{};
  EXPECT_EQ(HelvarBlockValidSpan(1, 1, size, shift, still, &part, running), kBlockCovered);
  EXPECT_EQ(part.right - part.left, 1 << shift);
  // Moved far to the right, a block of the right column leaves the frame.
  const int lastColumn = (320 >> shift) - 1;
  // The shift of 400 exceeds the width of 320, so every column of this block maps beyond the
  // frame. The null passed below shows that the span output is optional.
  const MappedBlock away = HelvarMapBlockCorners(lastColumn, 1, shift, Homography{.t = {400, 0}});
  EXPECT_EQ(HelvarBlockValidSpan(lastColumn, 1, size, shift, away, nullptr, running),
            kBlockUncovered);
}

// The valid rectangle written out: the block side from the larger image side, the whole-shift
// test, then each block's four mapped corners in sixteenths pushing the rectangle's sides in.
OvraRect validRectByRule(const Homography& h, int w, int h0, const OvraRect* start) {
  // The block side is 1 << s, with s taken from the first bound above the larger side: 43 gives
  // blocks of 2 pixels, 44 gives 4 and 320 gives 16. Below 20 and from 11264 up, s is 10.
  const int n = std::max(w, h0);
  int s = 10;
  if (n < 20) {
    s = 10;
  } else {
    const int bounds[] = {44, 88, 176, 352, 704, 1408, 2816, 5632, 11264};
    s = 10;
    for (int i = 0; i < 9; ++i) {
      if (n < bounds[i]) {
        s = i + 1;
        break;
      }
    }
  }
  // Where the denominator is zero or negative the point stays where it is, so no division by zero
  // or mirrored position enters the walk. With p[0] = 1/64 this happens from x = 64 on.
  const auto mapped = [&](double x, double y, double& u, double& v) {
    const double D = 1 - h.p[0] * x - h.p[1] * y;
    if (D <= 0) {
      u = x, v = y;
      return;
    }
    u = (h.t[0] + h.A[0] * x + h.A[1] * y) / D;
    v = (h.t[1] + h.A[2] * x + h.A[3] * y) / D;
  };
  // Starts as the full frame; the block walk can only move its sides inwards.
  OvraRect running = {0, 0, w, h0};
  {
    double cx[4], cy[4];
    const double xs[4] = {0, 1.0 * w, 0, 1.0 * w}, ys[4] = {0, 0, 1.0 * h0, 1.0 * h0};
    for (int c = 0; c < 4; ++c) {
      mapped(xs[c], ys[c], cx[c], cy[c]);
      // Rounding lets a shift of 0.4 count as a whole shift of 0. A shift of -2.5 does not pass:
      // for width 19 the corners -2.5 and 16.5 round away from zero to -3 and 17, which are 20
      // apart, so the blocks decide.
      cx[c] = std::round(cx[c]);
      cy[c] = std::round(cy[c]);
    }
    if (cx[1] - cx[0] == w && cy[2] - cy[0] == h0 && cy[2] == cy[3] && cy[0] == cy[1] &&
        cx[0] == cx[2] && cx[1] == cx[3]) {
      // Without a start rectangle a whole shift leaves the full frame valid. With one, the start
      // moves along and is clipped: left 3 and top 2 under a shift of (3, -2) become 6 and 0.
      if (start == nullptr) return running;
      const int x0 = static_cast<int>(cx[0]), y0 = static_cast<int>(cy[0]);
      return {std::max(0, start->left + x0), std::max(0, start->top + y0),
              std::min(w, start->right + x0), std::min(h0, start->bottom + y0)};
    }
  }
  // The start rectangle limits which blocks are visited, not the result, which still begins as the
  // full frame. Its right and bottom are exclusive, hence the - 1 in the loops.
  const OvraRect area = start != nullptr ? *start : running;
  const int64_t XM = 16 * int64_t{w - 1}, YM = 16 * int64_t{h0 - 1}, S = int64_t{1} << s;
  for (int by = area.top >> s; by <= (area.bottom - 1) >> s; ++by) {
    for (int bx = area.left >> s; bx <= (area.right - 1) >> s; ++bx) {
      int64_t px[4], py[4];
      for (int c = 0; c < 4; ++c) {
        double u, v;
        // Bit 0 of c picks the right side and bit 1 the lower one, so A and B are the top corners
        // and C and D the bottom ones.
        mapped(double((bx + (c & 1)) * S), double((by + (c >> 1)) * S), u, v);
        px[c] = static_cast<int64_t>(16 * u);
        py[c] = static_cast<int64_t>(16 * v);
      }
      const int64_t xA = px[0], xB = px[1], xC = px[2], xD = px[3];
      const int64_t yA = py[0], yB = py[1], yC = py[2], yD = py[3];
      // A block that is mirrored or flattened by the warp is skipped and moves no side. This also
      // keeps every length used as a divisor below positive.
      if (!(xB > xA && xD > xC && yC > yA && yD > yB)) continue;
      const int64_t X0 = bx * S, Y0 = by * S;
      // Blocks at the right and bottom may stick out of the frame, so their pixel counts are cut.
      // Their corners are still mapped a full side apart, which is why positions below are
      // interpolated over S.
      const int64_t bw = std::min<int64_t>(S, w - X0), bh = std::min<int64_t>(S, h0 - Y0);
      // The first pixel whose interpolated position is not negative, rounded up. With p0 = -40,
      // len = 256 and S = 16, the crossing is at 2.5 and the result is 895 / 256 = 3.
      const auto firstOf = [&](int64_t p0, int64_t len) {
        return p0 < 0 ? (len - p0 * S - 1) / len : 0;
      };
      // The last pixel strictly below the limit. With p0 = 4960, len = 256, S = 16 and limit 5104,
      // m is 2304 and the result is 2303 / 256 = 8, since pixel 9 lands exactly on the limit. If
      // the block starts at or past the limit, the result is negative, meaning no pixel.
      const auto lastOf = [&](int64_t p0, int64_t p1, int64_t len, int64_t limit, int64_t dflt) {
        if (p1 < limit) return dflt;
        const int64_t m = (limit - p0) * S;
        return m > 1 ? (m - 1) / len : (m - len) / len;
      };
      // Rows are judged on the left and right edges and columns on the top and bottom ones. The
      // stricter edge wins, so the span stays a rectangle.
      const int64_t firstRow = std::max(firstOf(yA, yC - yA), firstOf(yB, yD - yB));
      const int64_t lastRow = std::min(
          {lastOf(yA, yC, yC - yA, YM, bh - 1), lastOf(yB, yD, yD - yB, YM, bh - 1), bh - 1});
      const int64_t firstCol = std::max(firstOf(xA, xB - xA), firstOf(xC, xD - xC));
      const int64_t lastCol = std::min(
          {lastOf(xA, xB, xB - xA, XM, bw - 1), lastOf(xC, xD, xD - xC, XM, bw - 1), bw - 1});
      int64_t e = lastCol + 1;
      // If the block's right side reaches the limit, an end that is a multiple of 4 gives up one
      // more column: 16 becomes 15, but 14 stays.
      if ((xB >= XM || xD >= XM) && e % 4 == 0) --e;
      const int64_t fr = std::max<int64_t>(firstRow, 0), fc = std::max<int64_t>(firstCol, 0);
      const auto raise = [](int& side, int64_t to) {
        side = static_cast<int>(std::max<int64_t>(side, to));
      };
      const auto lower = [](int& side, int64_t to) {
        side = static_cast<int>(std::min<int64_t>(side, to));
      };
      // A block without a valid row or column pushes the side past the whole block, as when no row
      // is valid at its top and the rectangle's top moves to the block's lower edge.
      if (fr >= bh) raise(running.top, Y0 + bh);
      if (lastRow < 0) lower(running.bottom, Y0);
      if (fc >= bw) raise(running.left, X0 + bw);
      if (e < 1) {
        lower(running.right, X0);
        continue;
      }
      if (fr < bh && lastRow >= 0 && fc < bw && fr <= lastRow && fc < e) {
        // A side moves only when the crossing lies inside the block. A block valid up to its own
        // border says nothing about where the rectangle ends.
        if (firstCol >= 1) raise(running.left, X0 + fc);
        if (firstRow >= 1) raise(running.top, Y0 + fr);
        if (e < bw) lower(running.right, X0 + e);
        if (lastRow + 1 < bh) lower(running.bottom, Y0 + lastRow + 1);
      }
    }
  }
  return running;
}

TEST(BurstAlignSteps, ValidRectangleFollowsItsBlockRule) {
  // Sizes at both ends of several block sides, warps that move, turn, scale and tilt the frame by
  // a little or a lot, with and without a start rectangle.
  const zvk::Size kSizes[] = {{19, 12},   {20, 9},    {43, 30},    {44, 44},
                              {87, 60},   {175, 88},  {176, 100},  {351, 200},
                              {352, 264}, {703, 500}, {1368, 912}, {11264, 16}};
  std::vector<Homography> warps = {{.t = {3, -2}},
                                   {.t = {0.4, -0.4}},
                                   {.t = {2.6, 1.5}},
                                   {.A = {-1, 0, 0, 1}},
                                   {.A = {1, 0, 0, 0}},
                                   {.A = {0, 0, 0, 1}, .t = {5, 0}},
                                   {.t = {-2.5, 1.5}},
                                   {.p = {1.0 / 1024, 0}},
                                   // the denominator is exactly 0 on the corners at x = 64
                                   {.t = {0.6, 0}, .p = {1.0 / 64, 0}},
                                   // the top edge maps onto one column, exactly
                                   {.A = {1, -0.5, 0, 1}, .t = {1024, 0}, .p = {-1.0 / 1024, 0}}};
  for (const double degrees : {-2.5, 0.7, 6.0}) {
    for (const double scale : {0.97, 1.0, 1.04}) {
      const double c = scale * std::cos(degrees * CV_PI / 180),
                   s = scale * std::sin(degrees * CV_PI / 180);
      warps.push_back({{c, -s, s, c}, {4.3 - degrees, -1.7 * degrees}});
    }
  }
  warps.push_back({{1.01, 0.02, -0.03, 0.99}, {-5, 7}, {4e-5, -3e-5}});
  warps.push_back({{0.99, 0, 0, 1.02}, {12, -9}, {-2e-4, 1e-4}});
  warps.push_back({{1, 0, 0, 1}, {-30, 25}, {3e-3, 2e-3}});  // behind the camera at the far corner
  int shrunk = 0;
  for (const zvk::Size size : kSizes) {
    const OvraRect starts[] = {{3, 2, size.width - 1, size.height - 2},
                               {size.width / 3, size.height / 4, size.width / 2 + 1, size.height}};
    for (const Homography& warp : warps) {
      // Each warp runs without a start, with a start just inside the frame, and with a small inner
      // one.
      for (int withStart = 0; withStart < 3; ++withStart) {
        const OvraRect* start = withStart == 0 ? nullptr : &starts[withStart - 1];
        // validRectByRule always takes the early return for whole shifts, so the walk is set to
        // trust them as well.
        BlockWalk walk = {.size = size, .trustsIntegerShift = true};
        if (start != nullptr) walk.start = *start;
        const OvraRect got = validRectAfterWarp(warp, walk);
        const OvraRect want = validRectByRule(warp, size.width, size.height, start);
        SCOPED_TRACE(testing::Message()
                     << size.width << "x" << size.height << " warp A " << warp.A[0] << " "
                     << warp.A[1] << " t " << warp.t[0] << " start " << withStart);
        EXPECT_EQ(std::tie(got.left, got.top, got.right, got.bottom),
                  std::tie(want.left, want.top, want.right, want.bottom));
        // Counts the cases where both the left and the right side moved in. The final check on
        // this count keeps the test from passing on full frames alone.
        shrunk += want.left > 0 && want.right < size.width;
      }
    }
  }
  EXPECT_GT(shrunk, 50);
}

TEST(BurstAlignSteps, MatchesHistogramsWithAWorkBlockOfItsOwn) {
  cv::Mat reference(32, 32, CV_8UC1);
  // The upper bound of randu is exclusive, so the values run from 0 to 199 and leave the top of
  // the table without pixels.
  cv::randu(reference, 0, 200);
  cv::Mat source = reference / 2;
  const auto view = [](cv::Mat& m) {
    return zvk::Mat(m.rows, m.cols, zvk::k8UC1, m.data, static_cast<int>(m.step));
  };
  uint8_t lut[256];
  ASSERT_EQ(HelvarMatchHistogram(nullptr, view(reference), view(reference), lut), kOk);
  double largest = 0;
  cv::minMaxLoc(reference, nullptr, &largest);
  // Matching an image to itself must change nothing up to its largest value. Above it the table
  // stays flat, so with a largest value of 199 entry 250 is 199.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(lut[v], std::min<double>(v, largest)) << v;
  ASSERT_EQ(HelvarMatchHistogram(nullptr, view(reference), view(source), lut), kOk);
  // The source holds half the reference values, so the table must double them: 50 goes to about
  // 100. The margin of 4 allows for the rounding in the halving and for a histogram of only 1024
  // pixels.
  for (const int v : {20, 50, 80}) EXPECT_NEAR(lut[v], 2 * v, 4) << v;
}

}  // namespace
}  // namespace zephyl::test
