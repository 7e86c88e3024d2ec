/*
 * Turns a homography into per-pixel offsets and moves image samples by them. get_homo_offset fills
 * the offset maps, from which convert2Maps makes clamped coordinates and warp_rawimage_by_offsets
 * makes one even offset per 16 x 16 block. warp_rawimage then builds the result one row of Bayer
 * cells at a time, each through its own CellRow, which blends the fetches of the nearest blocks.
 * Offsets and clamps stay even throughout, which is what keeps each sample on its own colour.
 */
#include "raw/warp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "imgcore/imgproc.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"

namespace zephyl {
namespace {

constexpr int kBlock = 16;  // RAW pixels
constexpr int kBlockCells = kBlock / 2;
constexpr int kHalfBlock = kBlock / 2;
constexpr int kWeightBits = 6;
constexpr int kWeightSum = 1 << kWeightBits;

// A tile lies between the centres of four blocks.
enum TileCorner : int { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// For one row of a tile's cells: the weight of each corner at each sample.
using RowWeights = std::array<std::array<uint32_t, kBlock>, 4>;

// Bilinear weights in 64ths. The four products add up to 256, so a quarter of each, rounded, comes
// close to 64, and the last corner takes the remainder to make the sum exact. At row 0, x 0 the
// weights are 56, 4, 4 and 0.
constexpr std::array<RowWeights, kBlockCells> kWeights = [] {
  std::array<RowWeights, kBlockCells> table = {};
  for (int row = 0; row < kBlockCells; ++row) {
    for (int x = 0; x < kBlock; ++x) {
      // The distances of the cell's centre from the tile's sides, in half cells.
      const int fromTop = 2 * row + 1, fromBottom = kBlock - fromTop;
      // x | 1 gives both samples of a cell the same distance, and so the same weights.
      const int fromLeft = x | 1, fromRight = kBlock - fromLeft;
      RowWeights& w = table[row];
      w[kTopLeft][x] = (fromBottom * fromRight + 2) / 4;
      w[kTopRight][x] = (fromBottom * fromLeft + 2) / 4;
      w[kBottomLeft][x] = (fromTop * fromRight + 2) / 4;
      w[kBottomRight][x] = kWeightSum - w[kTopLeft][x] - w[kTopRight][x] - w[kBottomLeft][x];
    }
  }
  return table;
}();

// The weights sum to 64, so the result cannot exceed the largest source sample and fits 16 bits
// again.
void blendTileRow(const RowWeights& weights, const std::array<const uint16_t*, 4>& sources,
                  ptrdiff_t offset, uint16_t* __restrict out) {
  for (int x = 0; x < kBlock; ++x) {
    uint32_t sum = kWeightSum / 2;
    for (int corner = 0; corner < 4; ++corner)
      sum += weights[corner][x] * sources[corner][offset + x];
    out[x] = sum >> kWeightBits;
  }
}

// One row of Bayer cells of the result.
class CellRow {
 public:
  // Tiles start at block centres, four cells into a block, hence the shift by half a block in both
  // the weights and the block row. Cell row 12 is the first below the centre of block row 1: it
  // takes weight row (12 + 4) % 8 = 0 and block rows 1 and 2. Past the last centre both rows clamp
  // to the last one.
  CellRow(const zvk::Mat& raw, const zvk::Mat& dst, const zvk::Mat& blockX, const zvk::Mat& blockY,
          int cellRow)
      : raw_(raw),
        y_(2 * cellRow),
        lastBlock_(blockX.cols - 1),
        weights_(kWeights[(cellRow + kBlockCells / 2) % kBlockCells]),
        out_{dst.ptr<uint16_t>(y_), dst.ptr<uint16_t>(y_ + 1)} {
    const int above = std::max(cellRow - kBlockCells / 2, 0) / kBlockCells;
    for (int i = 0; i < 2; ++i) {
      offsetX_[i] = blockX.ptr<int32_t>(std::min(above + i, blockX.rows - 1));
      offsetY_[i] = blockY.ptr<int32_t>(std::min(above + i, blockY.rows - 1));
    }
  }

  // For 64 columns there are 4 blocks: a strip covers 0 to 7, tiles start at 8, 24 and 40, and a
  // strip with block 3 covers 56 to 63.
  void warp() const {
    // The strips outside the first and last centres blend only up and down.
    int x = 0;
    for (; x < kHalfBlock; x += 2) warpStripCell(x, 0, 2 * x);
    for (int block = 0; x + kBlock < raw_.cols; x += kBlock, ++block) warpTile(x, block);
    for (; x < raw_.cols; x += 2) warpStripCell(x, lastBlock_, 0);
  }

 private:
  // Where `length` samples from column x come from, by the block above (0) or below (1).
  const uint16_t* source(int blockRow, int block, int x, int length) const {
    // The limits leave room for the cell's second row and for all `length` samples. As the image's
    // sides and `length` are even, a clamped position is even too and stays on the same colour.
    return raw_.ptr<uint16_t>(std::clamp(y_ + offsetY_[blockRow][block], 0, raw_.rows - 2)) +
           std::clamp(x + offsetX_[blockRow][block], 0, raw_.cols - length);
  }

  void warpStripCell(int x, int block, int weightColumn) const {
    // The two top weights add up to 4 * fromBottom whatever the column, 60 of 64 in weight row 0,
    // so only the height within the tile matters here.
    const uint32_t topWeight = weights_[kTopLeft][weightColumn] + weights_[kTopRight][weightColumn];
    const uint16_t* top = source(0, block, x, 2);
    const uint16_t* bottom = source(1, block, x, 2);
    for (int i = 0; i < 4; ++i) {
      // The step counts bytes and the samples have two, so half of it leads to the next row.
      const ptrdiff_t at = (i >> 1) * (raw_.step / 2) + (i & 1);
      out_[i >> 1][x + (i & 1)] =
          (topWeight * top[at] + (kWeightSum - topWeight) * bottom[at] + kWeightSum / 2) >>
          kWeightBits;
    }
  }

  void warpTile(int x, int block) const {
    // With 74 columns and 4 blocks the tile at 56 belongs to the last block, which then serves as
    // its own right neighbour.
    const int next = std::min(block + 1, lastBlock_);
    const std::array sources = {source(0, block, x, kBlock), source(0, next, x, kBlock),
                                source(1, block, x, kBlock), source(1, next, x, kBlock)};
    // Pointers are compared, not offsets, so blocks whose fetches were clamped to the same place
    // agree as well. Blending equal samples would give the same values, only more slowly.
    const bool agree = std::ranges::count(sources, sources[0]) == std::ssize(sources);
    for (int row = 0; row < 2; ++row) {
      const ptrdiff_t offset = row * (raw_.step / 2);
      if (agree) {
        std::memcpy(out_[row] + x, sources[0] + offset, kBlock * sizeof(uint16_t));
      } else {
        blendTileRow(weights_, sources, offset, out_[row] + x);
      }
    }
  }

  const zvk::Mat& raw_;
  int y_;
  int lastBlock_;
  const RowWeights& weights_;
  uint16_t* out_[2];
  const int32_t* offsetX_[2];
  const int32_t* offsetY_[2];
};

// From pixels of the quarter-size image to an even number of RAW pixels for each block.
zvk::Mat toBlockOffsets(const zvk::Mat& offsets, zvk::Size blocks) {
  // An empty result is left for warp_rawimage to reject with its assertion.
  if (blocks.area() == 0) return {};
  zvk::Mat reduced;
  zvk::resize(offsets, reduced, blocks);
  zvk::Mat result(blocks, zvk::k32SC1);
  // A quarter-size pixel spans four RAW pixels, so rounding twice the offset and doubling it gives
  // an even count: 0.6 becomes 2 * round(1.2) = 2, where the exact move is 2.4.
  std::transform(reduced.ptr<float>(), reduced.ptr<float>() + reduced.total(),
                 result.ptr<int32_t>(),
                 [](float offset) { return 2 * saturateCast<int16_t>(std::round(2 * offset)); });
  return result;
}

void offsetRow(const std::array<double, 9> h, int y, int width, float* __restrict offsetX,
               float* __restrict offsetY) {
  for (int x = 0; x < width; ++x) {
    const auto w = static_cast<float>(1 / (h[8] + h[6] * x + h[7] * y));
    const float dx = w * static_cast<float>(h[2] + h[0] * x + h[1] * y) - static_cast<float>(x);
    const float dy = w * static_cast<float>(h[5] + h[3] * x + h[4] * y) - static_cast<float>(y);
    // Where w is not positive the old value is written back, so the caller has to fill the maps
    // with something sensible beforehand.
    offsetX[x] = w > 0 ? dx : offsetX[x];
    offsetY[x] = w > 0 ? dy : offsetY[x];
  }
}

}  // namespace

void get_homo_offset(const HomoMatrix& homo, zvk::Mat& offsetX, zvk::Mat& offsetY) {
  ZVK_ASSERT((!homo.empty()) && homo.size() >= 9);
  ZVK_ASSERT_AS(offsetX.type() == zvk::k32FC1, "offsetX.type() == ((5) | ((1 - 1) << 3))");
  ZVK_ASSERT_AS(offsetY.type() == zvk::k32FC1, "offsetY.type() == ((5) | ((1 - 1) << 3))");
  std::array<double, 9> h;
  std::copy_n(homo.begin(), h.size(), h.begin());
  zvk::forEachRow(offsetX.size(), [&](int y) {
    offsetRow(h, y, offsetX.cols, offsetX.ptr<float>(y), offsetY.ptr<float>(y));
  });
}

void convert2Maps(const zvk::Mat& offsetX, const zvk::Mat& offsetY, zvk::Mat& mapX,
                  zvk::Mat& mapY) {
  ZVK_ASSERT_AS(offsetX.type() == zvk::k32FC1, "offsetX.type() == ((5) | ((1 - 1) << 3))");
  const zvk::Size size = offsetX.size();
  mapX.create(size, zvk::k32FC1);
  mapY.create(size, zvk::k32FC1);
  // At column 2 an offset of -5 gives 0, not -3, so a later fetch starts inside the image.
  const auto inside = [](float offset, int from, int length) {
    return std::min(std::max(offset + static_cast<float>(from), 0.f),
                    static_cast<float>(length - 1));
  };
  zvk::forEachRow(size, [&](int y) {
    const auto *dx = offsetX.ptr<float>(y), *dy = offsetY.ptr<float>(y);
    auto *toX = mapX.ptr<float>(y), *toY = mapY.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      toX[x] = inside(dx[x], x, size.width);
      toY[x] = inside(dy[x], y, size.height);
    }
  });
}

void warp_rawimage_by_offsets(const zvk::Mat& raw, zvk::Mat& dst, const zvk::Mat& offsetX,
                              const zvk::Mat& offsetY) {
  const zvk::Size blocks = {raw.cols / kBlock, raw.rows / kBlock};
  warp_rawimage(raw, dst, toBlockOffsets(offsetX, blocks), toBlockOffsets(offsetY, blocks));
}

void warp_rawimage(const zvk::Mat& raw, zvk::Mat& dst, const zvk::Mat& blockX,
                   const zvk::Mat& blockY) {
  const zvk::Size blocks = {raw.cols / kBlock, raw.rows / kBlock};
  ZVK_ASSERT_AS(blocks.area() > 0 && blockX.size() == blocks && blockY.size() == blocks,
                "offsetX.cols = thumb_w && offsetX.rows == thumb_h");
  // Rows are fetched from above and below the one being written, so working in place would read
  // samples already replaced.
  ZVK_ASSERT(dst.size() == raw.size() && dst.data != raw.data);
  // Each task writes just the two rows of its own cell row, so tasks need no locking.
  zvk::forEachRow({raw.cols, raw.rows / 2},
                  [&](int cellRow) { CellRow(raw, dst, blockX, blockY, cellRow).warp(); });
}

}  // namespace zephyl
