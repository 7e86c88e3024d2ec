// The tile merge: the frames are cut into a 14 x 14 grid of tiles, and each tile is merged from all
// frames on its own (warped out of each frame, compared on small 8-bit images, averaged block by
// block with weights from how well each frame matches the base, weakly supported blocks smoothed
// spatially). Positions are in cells (2 x 2 Bayer quads) unless they are said to be pixels; a block
// is 2 x 2 cells.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "burstmerge/images.h"
#include "burstmerge/records.h"

namespace zephyl {

inline constexpr int kHelvarGrid = 14;
inline constexpr int kHelvarTileWorkers = 8;
inline constexpr int kHelvarLevels = 1;
inline constexpr int kHelvarMargin = 4 << kHelvarLevels;  // cells around a tile's window

// What the guide and difference images need of the capture.
struct HelvarTileTuning {
  const uint32_t* black;  // by position
  const HelvarMergeParam* param;
  const uint8_t* gamma;  // 1024 entries, from a 10-bit value
  float sensorGain;
  float ispGain;
  float extraGain;
  const float* gains;  // white balance by position
};

// Margins in cells that a step leaves out: left, right, top, bottom.
struct HelvarBorder {
  int left, right, top, bottom;
};

// Blocks of the coarse level that the other frames support weakly.
struct HelvarLowSupportList {
  struct Entry {
    int32_t block;
    int32_t support;
  };
  std::vector<Entry> entries;
};

// A tile's level images: level 0 views the caller's tile, the others are the workspace's.
struct HelvarPyramidWorkspace {
  int w = 0;  // tile size in cells
  int h = 0;
  std::array<std::array<OvraImage, kHelvarLevels + 1>, kHelvarMaxFrames> gray = {};
  std::array<std::array<OvraImage, kHelvarLevels + 1>, kHelvarMaxFrames> bayer = {};
  OvraImage weightMap = {};   // one 16-bit value per block of level 0
  OvraImage levelImage = {};  // 2w x 2h in the frames' format: where the coarse levels merge
  std::vector<uint8_t> scratch;
};

// 2 * max(32 + 6 (w / 2), 8 w + 32, 10 w + 48) bytes for a tile w cells wide.
int HelvarPyramidScratchSize(int w);

Status HelvarAllocPyramidWorkspace(void* memory, int w, int h, uint32_t format, int n, int levels,
                                   HelvarPyramidWorkspace* workspace, int minScratch);
void HelvarFreePyramidWorkspace(void* memory, int n, int levels, HelvarPyramidWorkspace* workspace);

// Guide and difference images.

// The difference of every frame but the base into its 8-bit image: the cored, halved difference
// per cell from the base after a same-colour box mean (radius 1 or 2), offset by 128.
void HelvarMakeDiffImages(const OvraImage tiles[], OvraImage grays[], int n, int base,
                          const HelvarTileTuning& tuning, std::vector<uint8_t>& scratch, int radius,
                          int diffTor);
// The same after a same-colour 3 x 3 median, without coring.
void HelvarMedianDiffImages(const OvraImage tiles[], OvraImage grays[], int n, int base,
                            const HelvarTileTuning& tuning, std::vector<uint8_t>& scratch);
// The base's filtered image into `guide` (frame == base), or frame's difference against it. A
// radius of 0 is the median.
void HelvarMakeDiffImageOne(const OvraImage tiles[], OvraImage grays[], int base,
                            const HelvarTileTuning& tuning, std::vector<uint8_t>& guide, int radius,
                            int diffTor, int frame);
// The same with the median, whose differences are not cored.
void HelvarMedianDiffImageOne(const OvraImage tiles[], OvraImage grays[], int base,
                              const HelvarTileTuning& tuning, std::vector<uint8_t>& guide,
                              int frame);
// The gamma luma of each cell's greens. kUnsupported for a format outside the RAW families.
Status HelvarBayerToGray(const OvraImage& tile, OvraImage& gray, const uint8_t gamma[1024]);

// The per-block detail of a frame against the base's, as a factor in Q7 (the base keeps its own
// detail). The base's map must come first.
Status HelvarModulationMap(const OvraImage tiles[], OvraImage maps[], int base,
                           const HelvarTileTuning& tuning, int frame);

// Tiles out of the frames: the base is moved by its translation, the others are warped in blocks
// of 8 x 8 cells, which keeps every sample's colour. Margins are {left, top, right, bottom}.
void HelvarExtractTiles(const OvraImage frames[], OvraImage tiles[],
                        const HelvarHomography homographies[], int base, int n,
                        const std::array<int, 4>& margins);
void HelvarExtractTileOne(const OvraImage frames[], OvraImage tiles[],
                          const HelvarHomography homographies[], int base,
                          const std::array<int, 4>& margins, int frame);

// Each homography followed by a move of the input by (dx, dy), normalised.
void HelvarShiftHomographies(const HelvarHomography src[], HelvarHomography dst[], int n, float dx,
                             float dy);
// The same for the two listed indices only; the other destinations are left alone.
void HelvarShiftHomographyPair(const HelvarHomography src[], HelvarHomography dst[], int n,
                               int index1, int index2, float dx, float dy);
// To 14 bits, with the gain applied above the black level.
void HelvarApplyDigitalGain(OvraImage tiles[], int count, const uint32_t black[4], int bits,
                            float gain);

// The block merges of one level. `out` may be the base tile itself (with a zero border).
// `modulation`, if given, holds a Q7 factor per block and frame.
void HelvarTemporalMerge(const OvraImage tiles[], const OvraImage diffs[], OvraImage& out,
                         const uint8_t table[512], HelvarMergeBuffers& buffers, int base, int n,
                         const HelvarBorder& border, HelvarLowSupportList* list,
                         const HelvarBorder& listRange, OvraImage* weightMap, int threshold,
                         float indexScale, const OvraImage* modulation = nullptr);
// The same with a modulation map per frame (one 8-bit factor per input block, 128 = 1).
Status HelvarTemporalMergeModulated(const OvraImage tiles[], const OvraImage diffs[],
                                    OvraImage& out, const OvraImage modulation[],
                                    const uint8_t table[512], HelvarMergeBuffers& buffers, int base,
                                    int n, const HelvarBorder& border, HelvarLowSupportList* list,
                                    const HelvarBorder& listRange, OvraImage* weightMap,
                                    int threshold, float indexScale);

// Smooths the listed blocks from their neighbours under the guide, and crops the margins.
void HelvarRefineBlocksFine(const OvraImage& source, const OvraImage& guide, OvraImage& out,
                            const uint8_t table[512], const HelvarLowSupportList& list,
                            const HelvarBorder& crop, int budget, float indexScale);

// One tile position from all frames: the coarse level finds the weakly supported blocks, the full
// level is merged and refined, and `weights` receives the support of each output block.
Status HelvarMergePyramid(OvraImage tiles[], OvraImage grays[], OvraImage& out,
                          const OvraImage maps[], int base, int n, int levels, float strength,
                          const uint8_t table[512], HelvarPyramidWorkspace& workspace,
                          HelvarMergeBuffers& buffers, HelvarLowSupportList& list, int threshold,
                          OvraImage& weights);

// A merge worker's storage, made once and reused for every tile it merges.
struct HelvarWorkerContext {
  int n = 0;
  int tileW = 0;
  int tileH = 0;
  std::array<OvraImage, kHelvarMaxFrames> bayer = {};
  std::array<OvraImage, kHelvarMaxFrames> gray = {};
  std::array<OvraImage, kHelvarMaxFrames> quarter = {};
  std::array<HelvarHomography, kHelvarMaxFrames> tileWarps = {};
  HelvarPyramidWorkspace workspace;
  HelvarMergeBuffers buffers;
  OvraImage work = {};
  HelvarLowSupportList list;
  std::vector<uint8_t> guideScratch;
};

// The tile grid of a frame.
struct HelvarTileGrid {
  int hw, hh;        // cells
  int stepX, stepY;  // cells of the first 13 columns and rows
  int tileW, tileH;  // buffer size of a tile, with its margins

  static HelvarTileGrid of(int width, int height);
  // Whether the last column and row keep some cells of their own.
  bool valid() const { return hw - 13 * stepX > 0 && hh - 13 * stepY > 0; }
};

// The window of a tile along one axis, in cells: its start and size (a multiple of 4, grown to the
// left in the last tile), and the part of it that the tile writes.
struct HelvarTileSpan {
  int start;
  int size;
  int outStart;
  int outSize;
  int skip;  // cells at the start of the output that the tile before writes
};
HelvarTileSpan HelvarTileSpanOf(int index, int step, int cells);

// Everything a tile needs that all tiles share.
struct HelvarTileJob {
  const OvraImage* frames;
  OvraImage* out;
  OvraImage* outLow;
  const HelvarHomography* warps;  // per frame
  int n;
  int base;
  float strength;
  const uint8_t* table;
  HelvarTileTuning tuning;
  int threshold;
  int filterMode;
  int diffTor;
  HelvarTileGrid grid;
};

Status HelvarMergeTile(const HelvarTileJob& job, HelvarWorkerContext& context, int index);

// In frame-sync mode a tile is prepared frame by frame into a store and merged at the end.
struct HelvarFrameSyncTile {
  std::array<std::vector<uint8_t>, kHelvarMaxFrames> gray;     // per frame: guide or difference
  std::array<std::vector<uint8_t>, kHelvarMaxFrames> quarter;  // per frame: modulation
  std::vector<uint8_t> baseGuide;
};
Status HelvarPrepareTileFrame(const HelvarTileJob& job, HelvarWorkerContext& context, int index,
                              int frame, HelvarFrameSyncTile& store);
Status HelvarMergeTileSynced(const HelvarTileJob& job, HelvarWorkerContext& context, int index,
                             HelvarFrameSyncTile& store);
// The difference tolerance of frame-sync mode, from the gains.
int HelvarFrameSyncTolerance(float sensorGain, float ispGain);

// Merges n aligned frames into out (14-bit samples) and the support of each 4 x 4 block into
// outLow. 0, kBadArgument for a grid that leaves the last tile empty, kOutOfMemory,
// kHelvarThreadNotStarted, or the first error of a tile.
Status HelvarMergeTiles(void* memory, const OvraImage frames[], OvraImage* out, OvraImage* outLow,
                        const HelvarMergeParam* param, int n, int base,
                        const HelvarHomography* const warps[], const uint8_t gamma[1024],
                        const HelvarNoiseParams* noise, HelvarHandle* handle, int diffTor,
                        uint64_t offload, float gain, float strength);

}  // namespace zephyl
