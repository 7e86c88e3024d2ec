// One tile of the grid, merged from all frames.
#include <algorithm>
#include <cstring>

#include "burstmerge/helvar.h"
#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"
#include "imgcore/plane_filters.h"

namespace zephyl {
namespace {

// The temporal merge scales a weight by (w * mod + 64) >> 7, so 128 leaves it unchanged: 200 gives
// 25664 >> 7 = 200.
constexpr uint8_t kNeutralModulation = 128;

using Span = HelvarTileSpan;

}  // namespace

// Places one tile along one axis, in cells of 2 x 2 raw samples. start and size include the margin
// on both sides, outStart and outSize leave it out. The first tile starts at minus the margin,
// outside the frame.
HelvarTileSpan HelvarTileSpanOf(int index, int step, int cells) {
  const bool last = index == kHelvarGrid - 1;
  Span s{};
  s.size = (last ? cells - step * index : step) + 2 * kHelvarMargin;
  s.start = step * index - kHelvarMargin;
  // Rounds the size up to a multiple of 4; the outer remainder turns a padding of 4 into 0.
  const int d = (4 - s.size % 4) % 4;
  s.size += d;
  // The last tile pads towards the start, so its far end stays on the frame's edge. With step *
  // index = 1300, cells = 1402 and d = 2, outStart is 1298, outSize 104 and skip 2.
  if (last) s.start -= d;
  s.outStart = s.start + kHelvarMargin;
  s.outSize = last ? cells - s.outStart : step;
  // The last tile's window grows into the tile before; that part stays the other tile's, so that
  // the two never write the same samples.
  s.skip = last ? step * index - s.outStart : 0;
  return s;
}

namespace {

// Changes the visible size only. Planes and pitch stay, so one buffer serves tiles of different
// sizes.
void resize(OvraImage& image, int width, int height) {
  image.i32Width = width;
  image.i32Height = height;
}

}  // namespace

HelvarTileGrid HelvarTileGrid::of(int width, int height) {
  HelvarTileGrid g{};
  g.hw = width / 2;
  g.hh = height / 2;
  // The step is the even share rounded to the nearest multiple of 4, halves upwards: 101 gives 100
  // and 102 gives 104. The last tile takes up the difference.
  g.stepX = (g.hw / kHelvarGrid + 2) & ~3;
  g.stepY = (g.hh / kHelvarGrid + 2) & ~3;
  // Room for the larger of a regular and the last tile with its margins, rounded up to 4: a last
  // tile of 102 cells beside a step of 100 gives 102 + 16 = 118, so 120.
  g.tileW = (std::max(g.hw - 13 * g.stepX, g.stepX) + 16 + 3) & ~3;
  g.tileH = (std::max(g.hh - 13 * g.stepY, g.stepY) + 16 + 3) & ~3;
  return g;
}

bool HelvarMergeFits(int width, int height) { return HelvarTileGrid::of(width, height).valid(); }

// Brings the tiles of the frames to 14 bits and builds what the merge compares them on.
void prepareTile(const HelvarTileJob& job, HelvarWorkerContext& c, int tw, int th) {
  // The gain runs first because the difference images are made from the scaled samples. Samples in
  // a 16-bit format are scaled as 10-bit ones.
  const int bits = helvarRawBits(job.frames[0].u32PixelArrayFormat);
  HelvarApplyDigitalGain(c.bayer.data(), job.n, job.tuning.black, bits == 16 ? 10 : bits,
                         job.tuning.ispGain);
  switch (job.filterMode) {
    case 1:
    case 2:
      HelvarMakeDiffImages(c.bayer.data(), c.gray.data(), job.n, job.base, job.tuning,
                           c.guideScratch, job.filterMode, job.diffTor);
      break;
    default:
      HelvarMedianDiffImages(c.bayer.data(), c.gray.data(), job.n, job.base, job.tuning,
                             c.guideScratch);
      break;
  }
  // This path measures no modulation, so the maps are filled with the factor that leaves the
  // weights alone.
  for (int i = 0; i < job.n; ++i) {
    for (int y = 0; y < c.quarter[i].i32Height; ++y) {
      std::memset(planeRow(c.quarter[i], 0, y), kNeutralModulation, c.quarter[i].i32Width);
    }
  }
  (void)tw;
  (void)th;
}

// The base's guide: the gamma luma of its greens, smoothed.
Status baseGuide(const HelvarTileJob& job, HelvarWorkerContext& c) {
  // Reads the base's Bayer tile, so the digital gain must have been applied before. The mean
  // filter then works in place, with the worker's scratch beside it.
  OvraImage& gray = c.gray[job.base];
  ZEPHYL_TRY(HelvarBayerToGray(c.bayer[job.base], gray, job.tuning.gamma));
  MeanFilter(gray.ppu8Plane[0], gray.ppu8Plane[0], c.workspace.scratch.data(), 3, gray.i32Width,
             gray.i32Height, gray.pi32Pitch[0]);
  return kOk;
}

// Filled by layoutTile and read by finishTile, which needs the output part of each span.
struct TileGeometry {
  Span x;
  Span y;
};

// With a frame index, only the base's and that frame's warps are moved to the tile.
Status layoutTile(const HelvarTileJob& job, HelvarWorkerContext& c, int index, TileGeometry& g,
                  int frame = -1) {
  const int row = index / kHelvarGrid;
  const int column = index % kHelvarGrid;
  g.x = HelvarTileSpanOf(column, job.grid.stepX, job.grid.hw);
  g.y = HelvarTileSpanOf(row, job.grid.stepY, job.grid.hh);
  // Checked before any resize, so no image is given a size beyond the worker's tile buffers.
  if (g.x.size > c.tileW || g.y.size > c.tileH) return kOutOfMemory;
  for (int i = 0; i < job.n; ++i) {
    resize(c.bayer[i], 2 * g.x.size, 2 * g.y.size);
    resize(c.gray[i], g.x.size, g.y.size);
    resize(c.quarter[i], g.x.size / 2, g.y.size / 2);
  }
  const auto dx = static_cast<float>(g.x.start);
  const auto dy = static_cast<float>(g.y.start);
  if (frame < 0) {
    HelvarShiftHomographies(job.warps, c.tileWarps.data(), job.n, dx, dy);
  } else {
    HelvarShiftHomographyPair(job.warps, c.tileWarps.data(), job.n, job.base, frame, dx, dy);
  }
  return kOk;
}

// Merges the prepared tile and writes its own part of both outputs.
Status finishTile(const HelvarTileJob& job, HelvarWorkerContext& c, const TileGeometry& g) {
  // A copy of the image header: size and pitch are set for this tile while the samples still land
  // in the worker's buffer. The pitch is 4 bytes per cell, two samples of two bytes.
  OvraImage work = c.work;
  work.i32Width = 2 * g.x.outSize;
  work.i32Height = 2 * g.y.outSize;
  work.pi32Pitch[0] = 4 * g.x.outSize;
  OvraImage weights = *job.outLow;
  weights.i32Width = g.x.outSize / 2;
  weights.i32Height = g.y.outSize / 2;
  // The weights go to rows of the tile's own first, because the merge fills the whole window,
  // including the part that belongs to the tile before.
  std::vector<uint16_t> weightRows(static_cast<size_t>(std::max(weights.i32Width, 1)) *
                                   std::max(weights.i32Height, 1));
  weights.ppu8Plane[0] = reinterpret_cast<uint8_t*>(weightRows.data());
  weights.pi32Pitch[0] = 2 * weights.i32Width;

  ZEPHYL_TRY(HelvarMergePyramid(c.bayer.data(), c.gray.data(), work, c.quarter.data(), job.base,
                                job.n, kHelvarLevels, job.strength, job.table, c.workspace,
                                c.buffers, c.list, job.threshold, weights));

  // Full-size output, from the first cell that is this tile's own.
  const int skipX = g.x.skip;
  const int skipY = g.y.skip;
  // Two samples per cell: with outStart 1298 and skip 2, copying begins at work row 4 and lands on
  // output row 2600, which is 2 * 1300.
  for (int y = 2 * skipY; y < work.i32Height; ++y) {
    const auto* src = planeRow<const uint16_t>(work, 0, y) + 2 * skipX;
    auto* dst = planeRow<uint16_t>(*job.out, 0, 2 * g.y.outStart + y) + 2 * (g.x.outStart + skipX);
    std::memcpy(dst, src, static_cast<size_t>(2) * (work.i32Width - 2 * skipX));
  }
  // Quarter-size output: a block of its own starts on an even cell.
  const int lowX = (g.x.outStart + skipX) / 2;
  const int lowY = (g.y.outStart + skipY) / 2;
  // The first own block, counted within the tile: outStart 1298 and skip 2 give block 650 of the
  // output and 650 - 649 = 1 here.
  const int firstX = lowX - g.x.outStart / 2;
  const int firstY = lowY - g.y.outStart / 2;
  // Clamped to the output's width, since the tile's blocks may reach past it.
  const int lowW = std::min(weights.i32Width - firstX, job.outLow->i32Width - lowX);
  for (int y = firstY; y < weights.i32Height; ++y) {
    const int outY = g.y.outStart / 2 + y;
    if (outY >= job.outLow->i32Height || lowW <= 0) break;
    std::memcpy(planeRow<uint16_t>(*job.outLow, 0, outY) + lowX,
                weightRows.data() + static_cast<size_t>(y) * weights.i32Width + firstX,
                static_cast<size_t>(2) * lowW);
  }
  return kOk;
}

Status HelvarMergeTile(const HelvarTileJob& job, HelvarWorkerContext& c, int index) {
  // The temporal merge appends to its list without clearing it, so entries of the worker's
  // previous tile must go first.
  c.list.entries.clear();
  TileGeometry g;
  ZEPHYL_TRY(layoutTile(job, c, index, g));
  const std::array<int, 4> margins = {kHelvarMargin, kHelvarMargin, kHelvarMargin, kHelvarMargin};
  HelvarExtractTiles(job.frames, c.bayer.data(), c.tileWarps.data(), job.base, job.n, margins);
  prepareTile(job, c, g.x.size, g.y.size);
  ZEPHYL_TRY(baseGuide(job, c));
  return finishTile(job, c, g);
}

// The difference tolerance for a total gain, truncated to an integer. It climbs by 1 for every 8
// steps of gain: 32 gives 10 + 22 / 8 = 12 and 255 gives 40, while anything above that gives 50.
int HelvarFrameSyncTolerance(float sensorGain, float ispGain) {
  const int g = static_cast<int>(sensorGain * ispGain);
  if (g < 10) return 10;
  if (g > 255) return 50;
  return 10 + (g - 10) / 8;
}

// Prepares one frame of one tile and keeps the result in the store for HelvarMergeTileSynced. The
// base has to be prepared first for the tile, as the other frames read its stored detail map.
Status HelvarPrepareTileFrame(const HelvarTileJob& job, HelvarWorkerContext& c, int index,
                              int frame, HelvarFrameSyncTile& store) {
  c.list.entries.clear();
  TileGeometry g;
  ZEPHYL_TRY(layoutTile(job, c, index, g, frame));
  const std::array<int, 4> margins = {kHelvarMargin, kHelvarMargin, kHelvarMargin, kHelvarMargin};
  HelvarExtractTileOne(job.frames, c.bayer.data(), c.tileWarps.data(), job.base, margins, frame);
  const int bits = helvarRawBits(job.frames[0].u32PixelArrayFormat);
  // The headers are copied but point at the same samples, so the gain reaches the worker's tiles.
  // For the base itself the count is 1, or its samples would be scaled twice.
  OvraImage pair[2] = {c.bayer[job.base], c.bayer[frame]};
  HelvarApplyDigitalGain(pair, frame == job.base ? 1 : 2, job.tuning.black, bits == 16 ? 10 : bits,
                         1.0f);
  const int radius = job.filterMode == 1 || job.filterMode == 2 ? job.filterMode : 0;
  // The samples get a gain of 1 here; the ISP gain enters through the tolerance instead.
  const int tolerance = HelvarFrameSyncTolerance(job.tuning.sensorGain, job.tuning.ispGain);
  if (radius == 0) {
    HelvarMedianDiffImageOne(c.bayer.data(), c.gray.data(), job.base, job.tuning, store.baseGuide,
                             frame);
  } else {
    HelvarMakeDiffImageOne(c.bayer.data(), c.gray.data(), job.base, job.tuning, store.baseGuide,
                           radius, tolerance, frame);
  }
  // Stores the rows packed, without the pitch. The restore in HelvarMergeTileSynced relies on the
  // same width and height.
  const auto keep = [](const OvraImage& image, std::vector<uint8_t>& into) {
    into.resize(static_cast<size_t>(image.i32Width) * image.i32Height);
    for (int y = 0; y < image.i32Height; ++y) {
      std::memcpy(into.data() + static_cast<size_t>(y) * image.i32Width, planeRow(image, 0, y),
                  image.i32Width);
    }
  };
  if (frame != job.base) {
    // the base's detail, which this frame's is measured against
    const OvraImage& baseMap = c.quarter[job.base];
    for (int y = 0; y < baseMap.i32Height; ++y) {
      std::memcpy(planeRow(c.quarter[job.base], 0, y),
                  store.quarter[job.base].data() + static_cast<size_t>(y) * baseMap.i32Width,
                  baseMap.i32Width);
    }
  }
  ZEPHYL_TRY(HelvarModulationMap(c.bayer.data(), c.quarter.data(), job.base, job.tuning, frame));
  // Has to come before the copy below, so that the base's stored gray is its smoothed guide and
  // not a difference image.
  if (frame == job.base) ZEPHYL_TRY(baseGuide(job, c));
  keep(c.gray[frame], store.gray[frame]);
  keep(c.quarter[frame], store.quarter[frame]);
  return kOk;
}

// Merges a tile from stored maps instead of computing them. Each frame must have been prepared for
// this same index, since whole images are copied out of the store.
Status HelvarMergeTileSynced(const HelvarTileJob& job, HelvarWorkerContext& c, int index,
                             HelvarFrameSyncTile& store) {
  c.list.entries.clear();
  TileGeometry g;
  ZEPHYL_TRY(layoutTile(job, c, index, g));
  const std::array<int, 4> margins = {kHelvarMargin, kHelvarMargin, kHelvarMargin, kHelvarMargin};
  HelvarExtractTiles(job.frames, c.bayer.data(), c.tileWarps.data(), job.base, job.n, margins);
  const int bits = helvarRawBits(job.frames[0].u32PixelArrayFormat);
  // The same unit gain as in HelvarPrepareTileFrame, so the samples match those the stored
  // differences were measured on.
  HelvarApplyDigitalGain(c.bayer.data(), job.n, job.tuning.black, bits == 16 ? 10 : bits, 1.0f);
  for (int i = 0; i < job.n; ++i) {
    const auto restore = [](OvraImage& image, const std::vector<uint8_t>& from) {
      for (int y = 0; y < image.i32Height; ++y) {
        std::memcpy(planeRow(image, 0, y), from.data() + static_cast<size_t>(y) * image.i32Width,
                    image.i32Width);
      }
    };
    restore(c.gray[i], store.gray[i]);
    // The base's stored map is its own detail, not a factor, so the neutral value takes its place.
    if (i == job.base) {
      for (int y = 0; y < c.quarter[i].i32Height; ++y) {
        std::memset(planeRow(c.quarter[i], 0, y), kNeutralModulation, c.quarter[i].i32Width);
      }
    } else {
      restore(c.quarter[i], store.quarter[i]);
    }
  }
  return finishTile(job, c, g);
}

}  // namespace zephyl
