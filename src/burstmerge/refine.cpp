// Where the other frames hardly support a block, its neighbours one cell away make up the
// difference: each counts by how alike the base's guide looks there, and together they bring the
// block to about the support of a well-merged one.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

// The step counts guide pixels and is doubled for the source, where a cell is 2 samples wide, so a
// neighbour's samples keep the block's colours.
constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                   {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
constexpr int kLeastNeighbourWeight = 16;

// Compares the 2 x 2 guide pixels of a block with the patch at (dx, dy) from it; four 8-bit
// differences give at most 4 * 255 = 1020.
int patchSad(const OvraImage& guide, int gx, int gy, int dx, int dy) {
  int sad = 0;
  for (int r = 0; r < 2; ++r) {
    const uint8_t* a = planeRow<const uint8_t>(guide, 0, gy + r) + gx;
    const uint8_t* b = planeRow<const uint8_t>(guide, 0, gy + dy + r) + gx + dx;
    sad += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]);
  }
  return sad;
}

}  // namespace

namespace {

// The weight sum, then the weighted sums of a 4 x 4 block's samples in row order.
using HelvarBlockAcc = std::array<uint32_t, 17>;

// Adds the block itself at (bx, by), with weight 255 + e.
void HelvarAddCentreBlock(HelvarBlockAcc& sums, const OvraImage& source, int bx, int by, int e) {
  const auto centre = static_cast<uint32_t>(255 + e);
  sums[0] += centre;
  for (int r = 0; r < 4; ++r) {
    const auto* row = planeRow<const uint16_t>(source, 0, 4 * by + r) + 4 * bx;
    for (int col = 0; col < 4; ++col) sums[1 + 4 * r + col] += centre * row[col];
  }
}

}  // namespace

// Starts from a cropped copy of source, then rewrites the four 4 x 4 blocks of each listed 8 x 8
// block. Samples are read from source and not from out, so no block depends on a neighbour already
// refined.
void HelvarRefineBlocksFine(const OvraImage& source, const OvraImage& guide, OvraImage& out,
                            const uint8_t table[512], const HelvarLowSupportList& list,
                            const HelvarBorder& crop, int budget, float indexScale) {
  const int shiftX = 2 * crop.left;
  const int shiftY = 2 * crop.top;
  for (int y = 0; y < out.i32Height; ++y) {
    std::memcpy(planeRow(out, 0, y), planeRow<const uint16_t>(source, 0, y + shiftY) + shiftX,
                static_cast<size_t>(2) * out.i32Width);
  }
  const int W = source.i32Width;
  const int H = source.i32Height;
  const int coarseBlocksX = W / 8;
  for (const HelvarLowSupportList::Entry& entry : list.entries) {
    const int support = entry.support;
    const float cap = static_cast<float>(std::max(budget - support, kLeastNeighbourWeight));
    const int bx1 = entry.block % coarseBlocksX;
    const int by1 = entry.block / coarseBlocksX;
    for (const auto& [a, c] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
      const int bx = 2 * bx1 + a;
      const int by = 2 * by1 + c;
      const int gx = 2 * bx;
      const int gy = 2 * by;
      // The guide has one pixel per cell, so gx and gy compare with the crop directly. A block
      // starting in the cropped border has no place in out.
      if (gx < crop.left || gx >= W / 2 - crop.right || gy < crop.top ||
          gy >= H / 2 - crop.bottom) {
        continue;
      }
      HelvarBlockAcc sums = {};
      for (const auto& [dx, dy] : kNeighbours) {
        const int sad = patchSad(guide, gx, gy, dx, dy);
        // 12.5 times the difference, halves rounded up, then scaled: with an indexScale of 1, a
        // sad of 8 reads entry 100. Very unlike patches share entry 511.
        const double scaled =
            static_cast<double>(static_cast<float>((25 * sad + 1) >> 1) * indexScale);
        const int index = std::min(static_cast<int>(scaled + 0.5), 511);
        const uint32_t w = table[index];
        sums[0] += w;
        for (int r = 0; r < 4; ++r) {
          const auto* row =
              planeRow<const uint16_t>(source, 0, 4 * by + 2 * dy + r) + 4 * bx + 2 * dx;
          for (int col = 0; col < 4; ++col) sums[1 + 4 * r + col] += w * row[col];
        }
      }
      // One factor for the weight sum and the 16 sample sums keeps their mean and cuts the
      // neighbours' say: a sum of 1000 under a cap of 500 is halved.
      if (sums[0] > 0) {
        const float factor = cap / static_cast<float>(sums[0]);
        if (factor < 1) {
          for (uint32_t& s : sums)
            s = static_cast<uint32_t>(static_cast<double>(factor * static_cast<float>(s)) + 0.5);
        }
      }
      // Added after the cap, so the block's own weight is not scaled down. With a support of 0 it
      // is still 255, which gives the division below a divisor even if the neighbours' weights
      // were 0.
      HelvarAddCentreBlock(sums, source, bx, by, support);
      for (int r = 0; r < 4; ++r) {
        auto* row = planeRow<uint16_t>(out, 0, 4 * by - shiftY + r) + 4 * bx - shiftX;
        for (int col = 0; col < 4; ++col) {
          row[col] = static_cast<uint16_t>((sums[1 + 4 * r + col] + (sums[0] >> 1)) / sums[0]);
        }
      }
    }
  }
}

}  // namespace zephyl
