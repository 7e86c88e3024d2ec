// Cutting tiles out of the frames, against the rule written out cell by cell: the base moved by its
// rounded translation, the other frames in blocks of 8 x 8 cells placed where the warp takes each
// block's corner, cells outside a frame repeating its nearest cell. Every frame sample is unique,
// so a sample taken from the wrong place shows, and every tile has a marker margin to its right and
// below, so a write past its rows shows too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl::test {
namespace {

constexpr uint16_t kMarker = 0xFFFF;
constexpr int kFrameW = 70, kFrameH = 54;  // 35 x 27 cells
constexpr int kTileW = 44, kTileH = 38;    // 22 x 19 cells: strips of 6 and 3 cells

int roundAway(float v) { return static_cast<int>(v > 0 ? v + 0.5f : v - 0.5f); }

struct Tiles {
  explicit Tiles(int n) {
    for (int i = 0; i < n; ++i) {
      planes.emplace_back(kTileH + 1, kTileW + 2, kMarker);
      images.push_back({kHelvarBlockMap,
                        kTileW,
                        kTileH,
                        {planes.back().data},
                        {static_cast<int>(planes.back().step)}});
    }
  }
  std::vector<cv::Mat1w> planes;
  std::vector<OvraImage> images;
};

// The tile that the rule gives: each tile cell takes the frame cell `source(cell)`, clamped into
// the frame; the margin keeps the marker.
template <typename Source>
cv::Mat1w expectedTile(const cv::Mat1w& frame, Source source) {
  cv::Mat1w tile(kTileH + 1, kTileW + 2, kMarker);
  for (int cy = 0; cy < kTileH / 2; ++cy) {
    for (int cx = 0; cx < kTileW / 2; ++cx) {
      const auto [fx, fy] = source(cx, cy);
      const int sx = std::clamp(fx, 0, kFrameW / 2 - 1), sy = std::clamp(fy, 0, kFrameH / 2 - 1);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) tile(2 * cy + r, 2 * cx + c) = frame(2 * sy + r, 2 * sx + c);
    }
  }
  return tile;
}

cv::Mat1w baseTile(const cv::Mat1w& frame, const HelvarHomography& warp) {
  const int tx = roundAway(warp.h[2]), ty = roundAway(warp.h[5]);
  return expectedTile(frame, [&](int cx, int cy) { return std::pair{tx + cx, ty + cy}; });
}

cv::Mat1w warpedTile(const cv::Mat1w& frame, const HelvarHomography& warp) {
  const auto& h = warp.h;
  return expectedTile(frame, [&](int cx, int cy) {
    const int x = cx / 8 * 8, y = cy / 8 * 8;  // the block's corner
    const float d = h[6] * x + h[7] * y + h[8];
    const float X = (h[0] * x + h[1] * y + h[2]) / d;
    const float Y = (h[3] * x + h[4] * y + h[5]) / d;
    return std::pair{roundAway(X) + cx - x, roundAway(Y) + cy - y};
  });
}

void expectSame(const cv::Mat1w& got, const cv::Mat1w& want) {
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) ASSERT_EQ(got(y, x), want(y, x)) << x << " " << y;
}

HelvarHomography moved(float dx, float dy) { return {{1, 0, dx, 0, 1, dy, 0, 0, 1}}; }

TEST(BurstTileExtraction, CutsEachFrameByItsRule) {
  cv::Mat1w frame(kFrameH, kFrameW);
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x) frame(y, x) = static_cast<uint16_t>(y * kFrameW + x);
  const OvraImage frameImage = {0xD41, kFrameW, kFrameH, {frame.data}, {2 * kFrameW}};
  // Translations inside, at the corner margin, half-way on both sides of zero, and out past every
  // edge; the first block landing exactly one cell past the right edge (35 - 8 + 1), the bottom
  // (27 - 8 + 1) or the left (-1); warps that zoom, turn and tilt across all four edges, one with
  // a strong perspective, and one not normalised (h8 = 2).
  const HelvarHomography cases[] = {
      moved(3, 2),
      moved(-8, -8),
      moved(2.5f, -2.5f),
      moved(-0.4f, 0.4f),
      moved(20, 14),
      moved(-1.5f, 12.49f),
      moved(28, 1),
      moved(1, 20),
      moved(-1, -1),
      moved(13.6f, 8.5f),
      {{1.03f, 0.02f, -3.3f, -0.015f, 0.98f, 1.2f, 0.0004f, -0.0003f, 1}},
      {{0.97f, -0.03f, 16.4f, 0.025f, 1.04f, 9.6f, -0.0005f, 0.0006f, 1}},
      {{1.2f, 0.1f, -6.0f, -0.1f, 1.25f, -5.0f, 0, 0, 1}},
      {{1, 0, 2.2f, 0, 1, 1.7f, 0.01f, 0.008f, 1}},
      {{2.06f, 0.04f, -6.6f, -0.03f, 1.96f, 2.4f, 0.0008f, -0.0006f, 2}}};
  for (const HelvarHomography& warp : cases) {
    SCOPED_TRACE(testing::Message()
                 << "warp " << warp.h[0] << " " << warp.h[2] << " " << warp.h[5]);
    // Frame 1 is the base; frames 0 and 2 are warped, one by this case and one by a fixed warp.
    const HelvarHomography warps[3] = {warp, warp, moved(4.6f, -3.4f)};
    const OvraImage frames[3] = {frameImage, frameImage, frameImage};
    Tiles tiles(3);
    HelvarExtractTiles(frames, tiles.images.data(), warps, 1, 3, {8, 8, 8, 8});
    expectSame(tiles.planes[0], warpedTile(frame, warps[0]));
    expectSame(tiles.planes[1], baseTile(frame, warps[1]));
    expectSame(tiles.planes[2], warpedTile(frame, warps[2]));

    // Frame by frame: the base and the one frame asked for, the others left alone.
    Tiles one(3);
    HelvarExtractTileOne(frames, one.images.data(), warps, 1, {8, 8, 8, 8}, 2);
    expectSame(one.planes[1], baseTile(frame, warps[1]));
    expectSame(one.planes[2], warpedTile(frame, warps[2]));
    EXPECT_EQ(cv::countNonZero(one.planes[0] != kMarker), 0);
    Tiles base(3);
    HelvarExtractTileOne(frames, base.images.data(), warps, 1, {8, 8, 8, 8}, 1);
    expectSame(base.planes[1], baseTile(frame, warps[1]));
    EXPECT_EQ(cv::countNonZero(base.planes[0] != kMarker), 0);
    EXPECT_EQ(cv::countNonZero(base.planes[2] != kMarker), 0);
  }
}

}  // namespace
}  // namespace zephyl::test
