// Cutting a tile's window out of each frame. The base is only moved; the other frames are warped
// in blocks of 8 x 8 cells, each copied whole from where its corner lands, so no sample changes
// colour. What falls outside a frame repeats its nearest cells.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

constexpr int kBlockCells = 8;

int roundAway(float v) { return static_cast<int>(v > 0 ? v + 0.5f : v - 0.5f); }

// Copies a block of bw x bh cells of the tile from frame cells starting at (fx, fy), clamping each
// cell into the frame.
void copyCells(const OvraImage& frame, OvraImage& tile, int x, int y, int bw, int bh, int fx,
               int fy) {
  const int cw = frame.i32Width / 2;
  const int ch = frame.i32Height / 2;
  const bool inside = fx >= 0 && fy >= 0 && fx + bw <= cw && fy + bh <= ch;
  for (int cy = 0; cy < bh; ++cy) {
    const int sy = std::clamp(fy + cy, 0, ch - 1);
    for (int r = 0; r < 2; ++r) {
      const auto* src = planeRow<const uint16_t>(frame, 0, 2 * sy + r);
      auto* dst = planeRow<uint16_t>(tile, 0, 2 * (y + cy) + r) + 2 * x;
      if (inside) {
        std::memcpy(dst, src + 2 * fx, static_cast<size_t>(4) * bw);
        continue;
      }
      for (int cx = 0; cx < bw; ++cx) {
        const int sx = std::clamp(fx + cx, 0, cw - 1);
        dst[2 * cx] = src[2 * sx];
        dst[2 * cx + 1] = src[2 * sx + 1];
      }
    }
  }
}

// The base frame's tile: its cells at the warp's whole-cell offset, clamped at the frame's border.
void HelvarCopyWithBorder(const OvraImage& frame, OvraImage& tile, const HelvarHomography& warp) {
  const int tx = roundAway(warp.h[2]);
  const int ty = roundAway(warp.h[5]);
  copyCells(frame, tile, 0, 0, tile.i32Width / 2, tile.i32Height / 2, tx, ty);
}

// One block of cells at tile cell (x, y), moved as a whole by where the warp maps its corner.
void HelvarWarpBlock(const OvraImage& frame, OvraImage& tile, int x, int y,
                     const HelvarHomography& warp) {
  const auto& h = warp.h;
  const int tw = tile.i32Width / 2;
  const int th = tile.i32Height / 2;
  const float d = h[6] * x + h[7] * y + h[8];
  const float X = (h[0] * x + h[1] * y + h[2]) / d;
  const float Y = (h[3] * x + h[4] * y + h[5]) / d;
  copyCells(frame, tile, x, y, std::min(kBlockCells, tw - x), std::min(kBlockCells, th - y),
            roundAway(X), roundAway(Y));
}

void HelvarWarpTile(const OvraImage& frame, OvraImage& tile, const HelvarHomography& warp) {
  const int tw = tile.i32Width / 2;
  const int th = tile.i32Height / 2;
  for (int y = 0; y < th; y += kBlockCells) {
    for (int x = 0; x < tw; x += kBlockCells) HelvarWarpBlock(frame, tile, x, y, warp);
  }
}

}  // namespace

void HelvarExtractTiles(const OvraImage frames[], OvraImage tiles[],
                        const HelvarHomography homographies[], int base, int n,
                        const std::array<int, 4>& /*margins*/) {
  for (int i = 0; i < n; ++i) {
    if (i == base) {
      HelvarCopyWithBorder(frames[i], tiles[i], homographies[i]);
    } else {
      HelvarWarpTile(frames[i], tiles[i], homographies[i]);
    }
  }
}

void HelvarExtractTileOne(const OvraImage frames[], OvraImage tiles[],
                          const HelvarHomography homographies[], int base,
                          const std::array<int, 4>& /*margins*/, int frame) {
  HelvarCopyWithBorder(frames[base], tiles[base], homographies[base]);
  if (frame != base) HelvarWarpTile(frames[frame], tiles[frame], homographies[frame]);
}

void HelvarShiftHomographies(const HelvarHomography src[], HelvarHomography dst[], int n, float dx,
                             float dy) {
  for (int i = 0; i < n; ++i) {
    const auto& h = src[i].h;
    const float s = h[8] + (h[6] * dx + h[7] * dy);
    const float g[8] = {h[0], h[1], h[2] + (h[0] * dx + h[1] * dy),
                        h[3], h[4], h[5] + (h[3] * dx + h[4] * dy),
                        h[6], h[7]};
    for (int k = 0; k < 8; ++k) dst[i].h[k] = g[k] * (1.0f / s);
    dst[i].h[8] = 1.0f;
  }
}

void HelvarShiftHomographyPair(const HelvarHomography src[], HelvarHomography dst[], int n,
                               int index1, int index2, float dx, float dy) {
  for (const int i : {index1, index2}) {
    if (i >= 0 && i < n) HelvarShiftHomographies(&src[i], &dst[i], 1, dx, dy);
  }
}

void HelvarApplyDigitalGain(OvraImage tiles[], int count, const uint32_t black[4], int bits,
                            float gain) {
  const int s = 14 - bits;
  const auto mul = static_cast<int32_t>(static_cast<float>(1 << s) * gain * 1024.0f);
  int32_t offset[4];
  for (int k = 0; k < 4; ++k) {
    offset[k] = std::max(static_cast<int32_t>((gain - 1) * static_cast<float>(black[k] << s)), 0);
  }
  for (int i = 0; i < count; ++i) {
    OvraImage& tile = tiles[i];
    for (int y = 0; y < tile.i32Height; ++y) {
      auto* row = planeRow<uint16_t>(tile, 0, y);
      const int32_t* off = offset + 2 * (y & 1);
      for (int x = 0; x < tile.i32Width; ++x) {
        const int64_t v = ((int64_t{row[x]} * mul) >> 10) - off[x & 1];
        row[x] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 16383));
      }
    }
  }
}

}  // namespace zephyl
