// What the nine stages of one fusion share, and the stages themselves.
//
// A frame is split into four half planes, one for each Bayer position (blue, green, green, red), at
// a signed scale on which white is 16383. Tiles are 16 x 16 samples of those planes, 8 apart.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "imgcore/cv_view.h"

namespace zephyl {

inline constexpr int kSorvaneTile = 16;
inline constexpr int kSorvaneStride = 8;
inline constexpr int kSorvaneWhite = 16383;

using HalfPlanes = std::array<zq::Mat, 4>;

struct SorvaneContext {
  // From the descriptor.
  int verbose = 0;
  int spatial = 1;
  int tilesize = 32;
  float csvar = 0;
  float bdlarge = 0;
  float rawiso = 0;
  int blacklevel = 0;
  int whitelevel = 0;
  std::array<float, 3> wbgain = {};  // blue, green, red, with the ISP gain
  int idxref = 0;
  int chktime = 0;
  int chkcount = 0;
  std::vector<zq::Mat> input;  // crops that start on a blue sample; the first receives the result

  // From prepare.
  int count = 0;  // falls when the time budget runs out
  int brows = 0, bcols = 0;
  float noiseslope = 0, noisefloor = 0;  // variance = slope x level + floor, at 10 bits
  int lumabits = 0, lumamax = 0;         // so few that the SSD of any block fits 32 bits
  int64_t deadline = 0;
  zq::Mat window;  // 16 rows of the tile window, then a row of the factors that undo it at an edge
  zq::Mat gammalut;  // from luminance to display grey

  // One for each frame, the reference first.
  std::vector<HalfPlanes> planes;  // in the frame's own buffer
  std::vector<zq::Mat> lumas;
  std::vector<zq::Mat> grays;
  std::vector<cv::Matx33d> homographies;  // reference to frame; the last element is -1 for none
  std::vector<zq::Mat> positions;         // a point a tile: displacements after match, then places
  std::vector<zq::Mat> weights;           // a float a tile; the reference's are its mean luminances

  // One for each parity of tile row and column, so that the tiles of a set never overlap.
  std::vector<HalfPlanes> accums;

  int stageno = 0;
  int64_t stagetick = 0;
  int64_t elapsed = 0;

  int hrows() const { return brows / 2; }
  int hcols() const { return bcols / 2; }
  cv::Size tileGrid() const { return {hcols() / kSorvaneStride - 1, hrows() / kSorvaneStride - 1}; }
};

// Runs the stages below in order, leaving the merged mosaic in input[0] at the working scale.
void SorvanePipeline(SorvaneContext& context);

void SorvanePrepare(SorvaneContext& context);
void splitFrames(SorvaneContext& context);
void SorvaneChooseReference(SorvaneContext& context);
void estimateHomographies(SorvaneContext& context);
void matchTiles(SorvaneContext& context);
void weighTiles(SorvaneContext& context);
void mergeTiles(SorvaneContext& context);
void sumAccumulators(SorvaneContext& context);
void normalizeMosaic(SorvaneContext& context);

// Calls body(frame) for the frames after the reference, in parallel. Each thread stops once it has
// finished a frame past the deadline, and the frames that nobody reached leave the burst.
void forEachFrameWithinBudget(SorvaneContext& context, const std::function<void(int)>& body);

// An uninitialised matrix that is cheap to touch for the first time.
zq::Mat allocateLarge(int rows, int cols, int type);

// Copies `from` into `to` (of the same size and type) in bands of rows on all threads: a whole
// frame is too much for one.
void copyInBands(const zq::Mat& from, const zq::Mat& to);

}  // namespace zephyl
