// A tile's merge on two levels: the half-size level finds the blocks that the other frames support
// weakly, the full level is merged with every frame, and the weak blocks are then smoothed.
#include <algorithm>
#include <cstring>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Merges the frames of one tile and leaves the result and its block weights in the caller's
// images. HelvarMergePyramid first builds gray and Bayer pyramids from the untouched tiles, and
// the coarse merge then fills the list of weak blocks. The full-size merge overwrites the base
// tile, and the refinement reads that tile and the list to write the output. The workspace must
// have been allocated for at least this tile size and the same number of frames and levels, and it
// serves one merge at a time.
constexpr HelvarBorder kNoBorder = {0, 0, 0, 0};
constexpr HelvarBorder kCrop = {8, 8, 8, 8};
constexpr float kFineIndexScale = 1.0f;
constexpr float kRefineIndexScale = 0.8f;

// Mirrors about the edge sample without repeating it: with n = 8, -1 becomes 1 and 8 becomes 6. It
// folds only once, so v may lie at most n - 1 beyond either edge sample.
int reflect(int v, int n) {
  if (n == 1) return 0;
  if (v < 0) return -v;
  if (v >= n) return 2 * n - 2 - v;
  return v;
}

// 1 2 1 both ways and halves, with mirrored edges.
void HelvarPyrDownGray(const OvraImage& src, OvraImage& dst) {
  const int ws = src.i32Width;
  const int hs = src.i32Height;
  // The horizontal 1 2 1 sum of one source row, left undivided. The vertical pass brings the total
  // weight to 16, so a single rounding shift by 4 ends both.
  const auto h = [&](int row, int x) {
    const uint8_t* s = planeRow<const uint8_t>(src, 0, reflect(row, hs));
    return s[reflect(2 * x - 1, ws)] + 2 * s[reflect(2 * x, ws)] + s[reflect(2 * x + 1, ws)];
  };
  for (int y = 0; y < dst.i32Height; ++y) {
    uint8_t* out = planeRow(dst, 0, y);
    for (int x = 0; x < dst.i32Width; ++x) {
      out[x] = static_cast<uint8_t>((h(2 * y - 1, x) + 2 * h(2 * y, x) + h(2 * y + 1, x) + 8) >> 4);
    }
  }
}

// Halves a mosaic, each colour from its own samples, with four taps each way.
void HelvarPyrDownBayer(const OvraImage& src, OvraImage& dst) {
  // The taps sum to 256, so two passes scale by 65536 and the final shift by 16 restores the
  // level.
  constexpr int kTaps[4] = {87, 150, 41, -22};
  const int ws = src.i32Width;
  const int hs = src.i32Height;
  // Clamps to the first or last row or column of the same parity, so that no other colour leaks in
  // at an edge. With n = 16, odd positions stay within 1 to 15 and even ones within 0 to 14.
  const auto clampPhase = [](int v, int parity, int n) {
    if (v < parity) return parity;
    const int last = n - 2 + parity;
    return v > last ? last : v;
  };
  std::vector<int32_t> column(static_cast<size_t>(ws) * dst.i32Height);
  for (int y = 0; y < dst.i32Height; ++y) {
    const int q = y & 1;
    const int i = y >> 1;
    for (int x = 0; x < ws; ++x) {
      int32_t s = 0;
      for (int t = 0; t < 4; ++t) {
        // Steps of two keep to one colour: output row 3 reads rows 3, 5, 7 and 9, and row 0 asks
        // for -2, 0, 2 and 4, where -2 is clamped to 0.
        const int row = clampPhase(4 * i + q - 2 + 2 * t, q, hs);
        s += kTaps[t] * planeRow<const uint16_t>(src, 0, row)[x];
      }
      column[static_cast<size_t>(y) * ws + x] = s;
    }
  }
  for (int y = 0; y < dst.i32Height; ++y) {
    auto* out = planeRow<uint16_t>(dst, 0, y);
    const int32_t* row = &column[static_cast<size_t>(y) * ws];
    for (int x = 0; x < dst.i32Width; ++x) {
      const int p = x & 1;
      const int j = x >> 1;
      // 64 bits are needed: a column sum of 16-bit samples can reach about 18 million, and a
      // second set of taps takes it past 32 bits.
      int64_t s = 0;
      for (int t = 0; t < 4; ++t)
        s += int64_t{kTaps[t]} * row[clampPhase(4 * j + p - 2 + 2 * t, p, ws)];
      const int64_t v = (s + 32768) >> 16;
      // The negative tap can pull the result below zero next to a bright edge, which would wrap in
      // 16 bits.
      out[x] = static_cast<uint16_t>(std::max<int64_t>(v, 0));
    }
  }
}

// Levels 1 to L of a gray pyramid whose level 0 is set; each level halves the last in even sizes.
void HelvarBuildGrayPyramid(OvraImage level[], int levels) {
  for (int l = 1; l <= levels; ++l) {
    OvraImage& g = level[l];
    // Rounds down to an even size: 50 becomes 24. The planes must already be large enough, since
    // only the size fields are set here.
    g.i32Width = (level[l - 1].i32Width >> 2) << 1;
    g.i32Height = (level[l - 1].i32Height >> 2) << 1;
    HelvarPyrDownGray(level[l - 1], g);
  }
}

// The same for a Bayer pyramid, whose sizes stay multiples of 4 (whole 2 x 2 cells per half).
void HelvarBuildBayerPyramid(OvraImage level[], int levels) {
  for (int l = 1; l <= levels; ++l) {
    OvraImage& b = level[l];
    // Stays twice the gray size at each level if it starts so: 100 becomes 48, against 50 to 24
    // for the gray.
    b.i32Width = (level[l - 1].i32Width >> 3) << 2;
    b.i32Height = (level[l - 1].i32Height >> 3) << 2;
    HelvarPyrDownBayer(level[l - 1], b);
  }
}

}  // namespace

int HelvarPyramidScratchSize(int w) {
  return 2 * std::max({32 + 6 * (w >> 1), 8 * w + 32, 10 * w + 48});
}

// Images are made for levels 1 and up only; level 0 is filled in by each merge. On failure the
// earlier images stay in the workspace for HelvarFreePyramidWorkspace to release.
Status HelvarAllocPyramidWorkspace(void* memory, int w, int h, uint32_t format, int n, int levels,
                                   HelvarPyramidWorkspace* ws, int minScratch) {
  ws->w = w;
  ws->h = h;
  for (int i = 0; i < n; ++i) {
    int gw = w, gh = h, bw = 2 * w, bh = 2 * h;
    for (int l = 1; l <= levels; ++l) {
      gw = (gw >> 2) << 1;
      gh = (gh >> 2) << 1;
      bw = (bw >> 3) << 2;
      bh = (bh >> 3) << 2;
      // A level that would be empty fails with the layout's 2.
      ZEPHYL_TRY(HelvarImageInit(memory, gw, gh, OVRA_PAF_GRAY, &ws->gray[i][l]));
      ZEPHYL_TRY(HelvarImageInit(memory, bw, bh, format, &ws->bayer[i][l]));
    }
  }
  ZEPHYL_TRY(HelvarImageInit(memory, 2 * w, 2 * h, format, &ws->levelImage));
  ZEPHYL_TRY(HelvarImageInit(memory, w / 2, h / 2, kHelvarBlockMap, &ws->weightMap));
  try {
    ws->scratch.resize(std::max(HelvarPyramidScratchSize(w), minScratch));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

void HelvarFreePyramidWorkspace(void* memory, int n, int levels, HelvarPyramidWorkspace* ws) {
  for (int i = 0; i < n; ++i) {
    // Starts at 1 because level 0 refers to the tile and gray images lent by the merge, which
    // their owner frees.
    for (int l = 1; l <= levels; ++l) {
      HelvarImageFree(memory, &ws->gray[i][l]);
      HelvarImageFree(memory, &ws->bayer[i][l]);
    }
  }
  HelvarImageFree(memory, &ws->levelImage);
  HelvarImageFree(memory, &ws->weightMap);
  ws->scratch = {};
}

Status HelvarMergePyramid(OvraImage tiles[], OvraImage grays[], OvraImage& out,
                          const OvraImage maps[], int base, int n, int levels, float strength,
                          const uint8_t table[512], HelvarPyramidWorkspace& ws,
                          HelvarMergeBuffers& buffers, HelvarLowSupportList& list, int threshold,
                          OvraImage& weights) {
  // Checked before anything is written, so a refused call leaves the tiles and the workspace as
  // they were.
  for (int i = 0; i < n; ++i) {
    if (grays[i].u32PixelArrayFormat != OVRA_PAF_GRAY) return kBadArgument;
  }
  std::array<OvraImage, kHelvarMaxFrames> levelTiles;
  std::array<OvraImage, kHelvarMaxFrames> levelGrays;
  for (int i = 0; i < n; ++i) {
    ws.gray[i][0] = grays[i];
    HelvarBuildGrayPyramid(ws.gray[i].data(), levels);
    ws.bayer[i][0] = tiles[i];
    HelvarBuildBayerPyramid(ws.bayer[i].data(), levels);
  }
  for (int l = levels; l >= 1; --l) {
    for (int i = 0; i < n; ++i) {
      levelTiles[i] = ws.bayer[i][l];
      levelGrays[i] = ws.gray[i][l];
    }
    // The coarse merge goes into the level image, at the level's size.
    OvraImage target = ws.levelImage;
    target.i32Width = levelTiles[0].i32Width;
    target.i32Height = levelTiles[0].i32Height;
    HelvarTemporalMerge(levelTiles.data(), levelGrays.data(), target, table, buffers, base, n,
                        kNoBorder, &list, kNoBorder, nullptr, threshold, strength);
  }
  OvraImage& map = ws.weightMap;
  map.i32Width = tiles[0].i32Width / 4;
  map.i32Height = tiles[0].i32Height / 4;
  // Cleared for each tile, because the workspace is reused and the map still holds the last tile's
  // weights. Entries are two bytes wide.
  for (int y = 0; y < map.i32Height; ++y)
    std::memset(planeRow(map, 0, y), 0, static_cast<size_t>(2) * map.i32Width);
  // The output is the base tile itself, so its original samples are gone after this call. The
  // pyramids had to be built before it.
  HelvarTemporalMergeModulated(tiles, grays, tiles[base], maps, table, buffers, base, n, kNoBorder,
                               nullptr, kNoBorder, &map, 0, kFineIndexScale);
  HelvarRefineBlocksFine(tiles[base], grays[base], out, table, list, kCrop, threshold,
                         kRefineIndexScale);
  // Takes the middle of the map: 32 entries against 28 wanted skip 2 on each side. The weights
  // image must not be larger than the map.
  const int dx = (map.i32Width - weights.i32Width) >> 1;
  const int dy = (map.i32Height - weights.i32Height) >> 1;
  for (int y = 0; y < weights.i32Height; ++y) {
    std::memcpy(planeRow(weights, 0, y), planeRow<uint16_t>(map, 0, y + dy) + dx,
                static_cast<size_t>(2) * weights.i32Width);
  }
  return kOk;
}

}  // namespace zephyl
