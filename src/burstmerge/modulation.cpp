// How much detail a frame shows around each block compared with the base: a blurred gradient
// magnitude of its smoothed greens, as a factor from about 0.8 to 1.2 of its merge weight.
#include <algorithm>
#include <cmath>
#include <vector>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

// Builds one map per frame that tells the merge how far to trust detail around each block.
// HelvarModulationMap passes a tile through the filtered green image, the gradient and the blur,
// all at half the tile's size, then averages 2 x 2 cells into each map entry. The base frame's map
// holds the plain detail, and the other frames' maps hold a ratio to it with 128 for 1.0. The base
// must therefore be done before any other frame, as the maps array is the only link between the
// calls.
constexpr int kLowestFactor = 102;
constexpr int kHighestFactor = 153;
constexpr int kFlatDetail = 2;

// The radius-1 same-colour mean of the greens of each cell, as 8 bits through the value map.
std::vector<uint8_t> HelvarFilteredGray(const OvraImage& tile, const HelvarTileTuning& tuning) {
  const int W = tile.i32Width;
  const int H = tile.i32Height;
  std::vector<uint8_t> full(static_cast<size_t>(W) * H);
  // The value map and box mean of the difference images.
  OvraImage gray{};
  std::vector<uint8_t> guide;
  OvraImage tiles[1] = {tile};
  OvraImage grays[1] = {gray};
  HelvarMakeDiffImageOne(tiles, grays, 0, tuning, guide, 1, 0, 0);
  const bool diagonal = greensOnDiagonal(tile.u32PixelArrayFormat);
  std::vector<uint8_t> cells(static_cast<size_t>(W / 2) * (H / 2));
  for (int cy = 0; cy < H / 2; ++cy) {
    for (int cx = 0; cx < W / 2; ++cx) {
      // The guide holds one byte per mosaic sample with a row pitch of W, so a cell's second row
      // is W bytes further on.
      const uint8_t* top = guide.data() + static_cast<size_t>(2 * cy) * W + 2 * cx;
      const uint8_t* bottom = top + W;
      const int g1 = diagonal ? top[0] : top[1];
      const int g2 = diagonal ? bottom[1] : bottom[0];
      cells[static_cast<size_t>(cy) * (W / 2) + cx] = static_cast<uint8_t>((g1 + g2 + 1) >> 1);
    }
  }
  return cells;
}

// Takes 3 x 3 gradients, each divided by 4 with rounding, and returns the root of their mean
// square. A vertical edge from 0 to 100 gives gx = 100 and gy = 0, then sqrt(5000) = 70.7, stored
// as 71.
std::vector<uint8_t> HelvarSobelMagnitude(const std::vector<uint8_t>& a, int w, int h) {
  std::vector<uint8_t> b(a.size());
  const auto at = [&](int y, int x) { return int{a[static_cast<size_t>(y) * w + x]}; };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const auto S = [&](int c) { return at(y - 1, c) + 2 * at(y, c) + at(y + 1, c); };
      const auto V = [&](int c) { return at(y + 1, c) - at(y - 1, c); };
      const int gx = (S(x + 1) - S(x - 1) + 2) >> 2;
      const int gy = (V(x - 1) + 2 * V(x) + V(x + 1) + 2) >> 2;
      const float m = std::sqrt(static_cast<float>((gx * gx + gy * gy + 1) >> 1));
      b[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(std::min(static_cast<double>(m) + 0.5, 255.0));
    }
    // The border has no full 3 x 3 neighbourhood and copies its inner neighbour. The sides come
    // before the top and bottom rows, so that the corners are filled by the row copies.
    b[static_cast<size_t>(y) * w] = b[static_cast<size_t>(y) * w + 1];
    b[static_cast<size_t>(y) * w + w - 1] = b[static_cast<size_t>(y) * w + w - 2];
  }
  if (h >= 2) {
    std::copy_n(b.begin() + w, w, b.begin());
    std::copy_n(b.begin() + static_cast<size_t>(h - 2) * w, w,
                b.begin() + static_cast<size_t>(h - 1) * w);
  }
  return b;
}

// Blurs with 1 4 6 4 1 in both directions, repeating the edge samples. The weights sum to 16 each
// way, hence the shift by 8: a lone 255 among zeros becomes (36 * 255 + 128) >> 8 = 36.
std::vector<uint8_t> HelvarGauss5(const std::vector<uint8_t>& b, int w, int h) {
  constexpr int kTaps[5] = {1, 4, 6, 4, 1};
  std::vector<uint8_t> c(b.size());
  std::vector<int32_t> vertical(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int t = 0; t < 5; ++t)
        s += kTaps[t] * b[static_cast<size_t>(std::clamp(y + t - 2, 0, h - 1)) * w + x];
      vertical[x] = s;
    }
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int t = 0; t < 5; ++t) s += kTaps[t] * vertical[std::clamp(x + t - 2, 0, w - 1)];
      c[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min((s + 128) >> 8, 255));
    }
  }
  return c;
}

}  // namespace

// The map may have at most half the rows and columns of the detail image: a 64 x 64 tile has 32 x
// 32 cells of detail and room for 16 x 16 entries.
Status HelvarModulationMap(const OvraImage tiles[], OvraImage maps[], int base,
                           const HelvarTileTuning& tuning, int frame) {
  const int w = tiles[frame].i32Width / 2;
  const int h = tiles[frame].i32Height / 2;
  std::vector<uint8_t> detail;
  // The three stages allocate their results as vectors, so running out of memory in them is turned
  // into a status here.
  try {
    detail =
        HelvarGauss5(HelvarSobelMagnitude(HelvarFilteredGray(tiles[frame], tuning), w, h), w, h);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  OvraImage& map = maps[frame];
  const OvraImage& baseMap = maps[base];
  for (int by = 0; by < map.i32Height; ++by) {
    uint8_t* out = planeRow(map, 0, by);
    const uint8_t* reference = planeRow<const uint8_t>(baseMap, 0, by);
    for (int bx = 0; bx < map.i32Width; ++bx) {
      const auto c = [&](int y, int x) { return int{detail[static_cast<size_t>(y) * w + x]}; };
      const int value = (c(2 * by, 2 * bx) + c(2 * by, 2 * bx + 1) + c(2 * by + 1, 2 * bx) +
                         c(2 * by + 1, 2 * bx + 1) + 2) >>
                        2;
      if (frame == base) {
        out[bx] = static_cast<uint8_t>(value);
      } else {
        const int r = reference[bx];
        // A nearly flat base gives no useful ratio, and the test also keeps r = 0 out of the
        // division. With r = 20, a value of 22 gives 140, 30 gives 192 held to 153, and 10 gives
        // 64 raised to 102.
        out[bx] = static_cast<uint8_t>(
            r <= kFlatDetail ? 128 : std::clamp(128 * value / r, kLowestFactor, kHighestFactor));
      }
    }
  }
  return kOk;
}

}  // namespace zephyl
