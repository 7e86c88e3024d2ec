// Averaging each 4 x 4 block of the base tile with the same block of the other frames. A frame's
// weight at a block comes from its distance to the base, the sum of its difference magnitudes over
// the 5 x 5 blocks around it, which running sums give at constant cost per block.
#include <algorithm>
#include <cstring>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

constexpr int kWindow = 5;
constexpr int kHalfWindow = 2;
constexpr uint32_t kBaseWeight = 255;
constexpr int kAccWords = 17;

// How many copies of the edge a margin of this many cells leaves to the window.
int replicas(int margin) { return margin == 0 ? 2 : margin == 2 ? 1 : 0; }

struct Level {
  int blocksX;  // of the input
  int blocksY;
  int outBlocksX;
  int outBlocksY;
};

// The prefix sums of a row of block magnitudes, with the edge replicas the border asks for.
void HelvarDiffRowSums(const OvraImage& diff, int blockRow, const HelvarBorder& border, int blocksX,
                       uint32_t* slot, uint32_t* columnSums) {
  const uint8_t* samples = planeRow<const uint8_t>(diff, 0, 2 * blockRow);
  const auto magnitude = [&](int bx) {
    const int s = samples[2 * std::clamp(bx, 0, blocksX - 1)];
    return static_cast<uint32_t>(std::abs(2 * s - 256));
  };
  const int before = replicas(border.left);
  const int after = replicas(border.right);
  uint32_t running = 0;
  int j = 0;
  const auto put = [&](uint32_t value) {
    columnSums[j] += value - slot[j];
    slot[j] = value;
    ++j;
  };
  put(0);
  for (int bx = -before; bx < blocksX + after; ++bx) {
    running += magnitude(bx);
    put(running);
  }
}

// Every block of the output row starts with the base tile's samples at the base weight.
void HelvarInitAccumulators(const OvraImage& baseTile, uint32_t* acc, int Y, int shiftX,
                            int blocks) {
  for (int bx = 0; bx < blocks; ++bx) {
    uint32_t* a = acc + static_cast<size_t>(bx) * kAccWords;
    a[0] = kBaseWeight;
    for (int r = 0; r < 4; ++r) {
      const auto* row = planeRow<const uint16_t>(baseTile, 0, 4 * Y + r) + shiftX + 4 * bx;
      for (int c = 0; c < 4; ++c) a[1 + 4 * r + c] = kBaseWeight * row[c];
    }
  }
}

// What one frame adds to the row's blocks: its samples, weighted by the table at its windowed
// distance to the base and, when a row of modulation factors is given (128 = 1), by that too.
void accumulateFrameRow(const OvraImage& tile, uint32_t* acc, const uint32_t* sums,
                        const uint8_t table[512], const uint8_t* mod, int Y, int shiftX, int blocks,
                        int windowX, float indexScale) {
  for (int bx = 0; bx < blocks; ++bx) {
    const int first = bx + windowX;
    const uint32_t distance = sums[first + kWindow] - sums[first];
    const int index =
        std::min(static_cast<int>(static_cast<float>(distance) * indexScale + 0.5f), 511);
    uint32_t w = table[index];
    if (mod) w = std::min<uint32_t>((w * mod[bx] + 64) >> 7, 256);
    if (w == 0) continue;
    uint32_t* a = acc + static_cast<size_t>(bx) * kAccWords;
    a[0] += w;
    for (int r = 0; r < 4; ++r) {
      const auto* row = planeRow<const uint16_t>(tile, 0, 4 * Y + r) + shiftX + 4 * bx;
      for (int c = 0; c < 4; ++c) a[1 + 4 * r + c] += w * row[c];
    }
  }
}

void HelvarAccumulateRow(const OvraImage& tile, uint32_t* acc, const uint32_t* sums,
                         const uint8_t table[512], int Y, int shiftX, int blocks, int windowX,
                         float indexScale) {
  accumulateFrameRow(tile, acc, sums, table, nullptr, Y, shiftX, blocks, windowX, indexScale);
}

void HelvarAccumulateRowModulated(const OvraImage& tile, uint32_t* acc, const uint32_t* sums,
                                  const uint8_t table[512], const uint8_t* mod, int Y, int shiftX,
                                  int blocks, int windowX, float indexScale) {
  accumulateFrameRow(tile, acc, sums, table, mod, Y, shiftX, blocks, windowX, indexScale);
}

// Output block row by: each sample is its weighted sum over the total weight, rounded.
void HelvarNormalizeRow(OvraImage& out, const uint32_t* acc, int by, int blocks) {
  for (int r = 0; r < 4; ++r) {
    auto* row = planeRow<uint16_t>(out, 0, 4 * by + r);
    for (int bx = 0; bx < blocks; ++bx) {
      const uint32_t* a = acc + static_cast<size_t>(bx) * kAccWords;
      const uint32_t weight = a[0];
      for (int c = 0; c < 4; ++c) {
        row[4 * bx + c] = static_cast<uint16_t>((a[1 + 4 * r + c] + (weight >> 1)) / weight);
      }
    }
  }
}

}  // namespace

void HelvarTemporalMerge(const OvraImage tiles[], const OvraImage diffs[], OvraImage& out,
                         const uint8_t table[512], HelvarMergeBuffers& buffers, int base, int n,
                         const HelvarBorder& border, HelvarLowSupportList* list,
                         const HelvarBorder& listRange, OvraImage* weightMap, int threshold,
                         float indexScale, const OvraImage* modulation) {
  const OvraImage& baseTile = tiles[base];
  const int shiftX = 2 * border.left;  // pixels
  const int shiftY = 2 * border.top;
  if (n == 1) {
    if (&out != &tiles[0] || shiftX != 0 || shiftY != 0) {
      for (int y = 0; y < out.i32Height; ++y) {
        std::memcpy(planeRow(out, 0, y), planeRow<uint16_t>(tiles[0], 0, y + shiftY) + shiftX,
                    static_cast<size_t>(2) * out.i32Width);
      }
    }
    return;
  }
  const Level level = {(baseTile.i32Width + 3) / 4, (baseTile.i32Height + 3) / 4, out.i32Width / 4,
                       out.i32Height / 4};
  const int P = level.blocksX + replicas(border.left) + replicas(border.right) + 1;
  // The ring of the last five pushed rows and their column sums, for each frame.
  const int k = buffers.rowLength;
  std::fill_n(buffers.ring, static_cast<size_t>(kWindow) * n * k, 0u);
  std::fill_n(buffers.columnSums, static_cast<size_t>(n) * k, 0u);
  const auto ring = [&](int frame, int slot) {
    return buffers.ring + (static_cast<size_t>(frame) * kWindow + slot) * k;
  };
  const auto columns = [&](int frame) {
    return buffers.columnSums + static_cast<size_t>(frame) * k;
  };

  int pushes = 0;
  const auto push = [&](int blockRow) {
    for (int i = 0; i < n; ++i) {
      if (i == base) continue;
      HelvarDiffRowSums(diffs[i], std::clamp(blockRow, 0, level.blocksY - 1), border, level.blocksX,
                        ring(i, pushes % kWindow), columns(i));
    }
    ++pushes;
  };

  int emitted = 0;
  uint32_t* acc = buffers.blocks;
  const int listFirstX = listRange.left / 2;
  const int listEndX = (out.i32Width / 2 - listRange.right) / 2;
  const int listFirstY = listRange.top / 2;
  const int listEndY = (out.i32Height / 2 - listRange.bottom) / 2;
  // One output block row: the input block row centred in the window.
  const auto emit = [&]() {
    const int by = emitted;
    const int Y = by + border.top / 2;
    const int blocks = level.outBlocksX;
    HelvarInitAccumulators(baseTile, acc, Y, shiftX, blocks);
    // The window of output block bx starts at input block bx + left / 2 - 2, which sits after the
    // row's leading zero and its left replicas.
    const int windowX = border.left / 2 + replicas(border.left) - kHalfWindow;
    for (int i = 0; i < n; ++i) {
      if (i == base) continue;
      const uint32_t* sums = columns(i);
      if (modulation) {
        HelvarAccumulateRowModulated(tiles[i], acc, sums, table,
                                     planeRow<const uint8_t>(modulation[i], 0, Y), Y, shiftX,
                                     blocks, windowX, indexScale);
      } else {
        HelvarAccumulateRow(tiles[i], acc, sums, table, Y, shiftX, blocks, windowX, indexScale);
      }
    }
    uint16_t* map = weightMap ? planeRow<uint16_t>(*weightMap, 0, Y) : nullptr;
    for (int bx = 0; bx < blocks; ++bx) {
      const uint32_t* a = acc + static_cast<size_t>(bx) * kAccWords;
      const uint32_t support = a[0] - kBaseWeight;
      if (map) map[bx] = static_cast<uint16_t>(support);
      if (list && bx >= listFirstX && bx < listEndX && by >= listFirstY && by < listEndY &&
          static_cast<int>(support) < threshold) {
        list->entries.push_back({by * blocks + bx, static_cast<int32_t>(support)});
      }
    }
    HelvarNormalizeRow(out, acc, by, blocks);
    ++emitted;
  };

  const int top = replicas(border.top);
  for (int r = -top; r < 0; ++r) push(0);
  // Input block rows; output row `emitted` is centred once its window is full.
  const int firstCentre = border.top / 2;
  for (int Y = 0; Y < level.blocksY + replicas(border.bottom); ++Y) {
    push(Y);
    const int centre = Y - kHalfWindow;
    if (centre >= firstCentre && emitted < level.outBlocksY && pushes >= kWindow) {
      emit();
    }
  }
  (void)P;
}

Status HelvarTemporalMergeModulated(const OvraImage tiles[], const OvraImage diffs[],
                                    OvraImage& out, const OvraImage modulation[],
                                    const uint8_t table[512], HelvarMergeBuffers& buffers, int base,
                                    int n, const HelvarBorder& border, HelvarLowSupportList* list,
                                    const HelvarBorder& listRange, OvraImage* weightMap,
                                    int threshold, float indexScale) {
  HelvarTemporalMerge(tiles, diffs, out, table, buffers, base, n, border, list, listRange,
                      weightMap, threshold, indexScale, modulation);
  return kOk;
}

}  // namespace zephyl
