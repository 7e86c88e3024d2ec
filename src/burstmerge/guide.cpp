// The 8-bit images on which the merge compares frames: each frame is smoothed within each colour,
// white-balanced around the black level and put through the gamma table; a frame's difference from
// the base is kept as one cored, halved value per cell around 128.
#include <algorithm>
#include <cstdlib>

#include "burstmerge/merge.h"
#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

constexpr int kDiffLow = 113;
constexpr int kDiffHigh = 143;
constexpr int kColourOverGreen = 11;  // how much larger red or blue must differ to be used

// The last index of parity p below n (n is even).
int sameColour(int v, int parity, int n) {
  if (v < parity) return parity;
  const int last = n - 2 + parity;
  return v > last ? last : v;
}

// Maps a filtered 14-bit value through the gain around the black level and the gamma table.
struct ValueMap {
  int64_t black;
  int64_t gainQ14[4];
  const uint8_t* gamma;

  ValueMap(const HelvarTileTuning& t) : black(t.black[0]), gainQ14{}, gamma(t.gamma) {
    // Held to 32 bits, which already maps every sample but the black level itself to an end of
    // the table, so that no gain the checks let through overflows the products.
    for (int p = 0; p < 4; ++p) gainQ14[p] = saturateCast<int32_t>(t.gains[p] * 16384.0f);
  }
  uint8_t operator()(int m, int position) const {
    const int64_t v = (black << 14) + (m - black) * gainQ14[position];
    if (v < -139264) return gamma[0];
    return gamma[std::min<int64_t>((((v + 8192) >> 14) + 8) >> 4, 1023)];
  }
};

// The filtered, mapped image of a tile at full resolution (W x H bytes, pitch W): the box mean of
// each colour, or for radius 0 its three-by-three median.
void HelvarBoxGuide(const OvraImage& tile, const ValueMap& map, int radius, uint8_t* out,
                    std::vector<int32_t>& sums) {
  const int W = tile.i32Width;
  const int H = tile.i32Height;
  const auto at = [&](int x, int y) { return int{planeRow<const uint16_t>(tile, 0, y)[x]}; };
  if (radius == 0) {
    const auto median = [](int a, int b, int c) {
      return std::min(std::max(a, b), std::max(std::min(a, b), c));
    };
    sums.resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
      const int up = y >= 2 ? y - 2 : y;
      const int down = y + 2 < H ? y + 2 : y;
      for (int x = 0; x < W; ++x)
        sums[static_cast<size_t>(y) * W + x] = median(at(x, up), at(x, y), at(x, down));
    }
    for (int y = 0; y < H; ++y) {
      const int32_t* row = &sums[static_cast<size_t>(y) * W];
      for (int x = 0; x < W; ++x) {
        const int left = x >= 2 ? x - 2 : x;
        const int right = x + 2 < W ? x + 2 : x;
        out[static_cast<size_t>(y) * W + x] =
            map(median(row[left], row[x], row[right]), (y & 1) << 1 | (x & 1));
      }
    }
    return;
  }
  const int factor = 4096 / ((2 * radius + 1) * (2 * radius + 1));
  sums.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int s = 0;
      for (int d = -radius; d <= radius; ++d) s += at(x, sameColour(y + 2 * d, y & 1, H));
      sums[static_cast<size_t>(y) * W + x] = s;
    }
  }
  for (int y = 0; y < H; ++y) {
    const int32_t* row = &sums[static_cast<size_t>(y) * W];
    for (int x = 0; x < W; ++x) {
      int s = 0;
      for (int d = -radius; d <= radius; ++d) s += row[sameColour(x + 2 * d, x & 1, W)];
      const int m = std::min((2048 + s * factor) >> 12, 65535);
      out[static_cast<size_t>(y) * W + x] = map(m, (y & 1) << 1 | (x & 1));
    }
  }
}

// One cell's difference: the green one, unless red or blue differs clearly more.
uint8_t cellDifference(const int d[2][2], bool diagonalGreens, int diffTor) {
  const int e1 = std::abs(d[1][0]) > std::abs(d[0][1]) ? d[1][0] : d[0][1];
  const int e2 = std::abs(d[1][1]) > std::abs(d[0][0]) ? d[1][1] : d[0][0];
  int e;
  if (!diagonalGreens) {
    e = std::abs(e2) - std::abs(e1) >= kColourOverGreen ? e2 : e1;
  } else {
    e = std::abs(e1) - std::abs(e2) >= kColourOverGreen ? e1 : e2;
  }
  if (diffTor >= 0) e = e > diffTor ? e - diffTor : e < -diffTor ? e + diffTor : 0;
  return static_cast<uint8_t>(std::clamp(128 + (e >> 1), kDiffLow, kDiffHigh));
}

void HelvarBoxDiffImage(const uint8_t* baseMapped, const uint8_t* frameMapped, OvraImage& gray,
                        int W, int H, bool diagonalGreens, int diffTor) {
  for (int cy = 0; cy < H / 2; ++cy) {
    uint8_t* out = planeRow(gray, 0, cy);
    for (int cx = 0; cx < W / 2; ++cx) {
      int d[2][2];
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
          const size_t i = static_cast<size_t>(2 * cy + r) * W + 2 * cx + c;
          d[r][c] = frameMapped[i] - baseMapped[i];
        }
      }
      out[cx] = cellDifference(d, diagonalGreens, diffTor);
    }
  }
}

void makeDiffs(const OvraImage tiles[], OvraImage grays[], int n, int base,
               const HelvarTileTuning& tuning, std::vector<uint8_t>& scratch, int radius,
               int diffTor) {
  const int W = tiles[base].i32Width;
  const int H = tiles[base].i32Height;
  const ValueMap map(tuning);
  const size_t area = static_cast<size_t>(W) * H;
  scratch.resize(2 * area);
  std::vector<int32_t> sums;
  HelvarBoxGuide(tiles[base], map, radius, scratch.data(), sums);
  const bool diagonal = greensOnDiagonal(tiles[0].u32PixelArrayFormat);
  for (int i = 0; i < n; ++i) {
    if (i == base) continue;
    HelvarBoxGuide(tiles[i], map, radius, scratch.data() + area, sums);
    HelvarBoxDiffImage(scratch.data(), scratch.data() + area, grays[i], W, H, diagonal, diffTor);
  }
}

}  // namespace

void HelvarMakeDiffImages(const OvraImage tiles[], OvraImage grays[], int n, int base,
                          const HelvarTileTuning& tuning, std::vector<uint8_t>& scratch, int radius,
                          int diffTor) {
  makeDiffs(tiles, grays, n, base, tuning, scratch, radius, diffTor);
}

void HelvarMedianDiffImages(const OvraImage tiles[], OvraImage grays[], int n, int base,
                            const HelvarTileTuning& tuning, std::vector<uint8_t>& scratch) {
  makeDiffs(tiles, grays, n, base, tuning, scratch, 0, -1);
}

void HelvarMakeDiffImageOne(const OvraImage tiles[], OvraImage grays[], int base,
                            const HelvarTileTuning& tuning, std::vector<uint8_t>& guide, int radius,
                            int diffTor, int frame) {
  const int W = tiles[frame].i32Width;
  const int H = tiles[frame].i32Height;
  const ValueMap map(tuning);
  const size_t area = static_cast<size_t>(W) * H;
  std::vector<int32_t> sums;
  if (frame == base) {
    guide.resize(area);
    HelvarBoxGuide(tiles[base], map, radius, guide.data(), sums);
    return;
  }
  std::vector<uint8_t> mapped(area);
  HelvarBoxGuide(tiles[frame], map, radius, mapped.data(), sums);
  HelvarBoxDiffImage(guide.data(), mapped.data(), grays[frame], W, H,
                     greensOnDiagonal(tiles[0].u32PixelArrayFormat), radius == 0 ? -1 : diffTor);
}

void HelvarMedianDiffImageOne(const OvraImage tiles[], OvraImage grays[], int base,
                              const HelvarTileTuning& tuning, std::vector<uint8_t>& guide,
                              int frame) {
  HelvarMakeDiffImageOne(tiles, grays, base, tuning, guide, 0, -1, frame);
}

Status HelvarBayerToGray(const OvraImage& tile, OvraImage& gray, const uint8_t gamma[1024]) {
  const uint32_t format = tile.u32PixelArrayFormat;
  if (!isHelvarRaw(format) || helvarRawBits(format) == 16) return kUnsupported;
  const bool diagonal = greensOnDiagonal(format);
  for (int cy = 0; cy < tile.i32Height / 2; ++cy) {
    const auto* top = planeRow<const uint16_t>(tile, 0, 2 * cy);
    const auto* bottom = planeRow<const uint16_t>(tile, 0, 2 * cy + 1);
    uint8_t* out = planeRow(gray, 0, cy);
    for (int cx = 0; cx < tile.i32Width / 2; ++cx) {
      const int g1 = diagonal ? top[2 * cx] : top[2 * cx + 1];
      const int g2 = diagonal ? bottom[2 * cx + 1] : bottom[2 * cx];
      out[cx] = gamma[std::min((g1 + g2 + 16) >> 5, 1023)];
    }
  }
  return kOk;
}

}  // namespace zephyl
