// The rectangle of the reference that a warped frame covers: the pixels that a homography maps to
// where a bilinear fetch finds all four neighbours. The image is walked in square blocks, and every
// block that leaves the frame pushes a side of the rectangle inwards. Rectangles are half-open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "imgcore/mat.h"
#include "raw/homography.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// The night pipeline's form. It also creates dst like src (8UC1), but does not write it.
void get_warp_croprect(const zvk::Mat& src, zvk::Mat& dst, const HomoMatrix& homo_matrix,
                       OvraRect& rect);

struct BlockWalk {
  zvk::Size size;
  int blockShift = blockShiftFor(size);  // a block's side is 2 to this power
  std::optional<OvraRect> start = {};    // only blocks that meet it are walked
  // The burst merge library's rule: a warp that rounds to a shift by whole pixels is not walked,
  // and gives the whole image, or `start` moved by the shift.
  bool trustsIntegerShift = false;

  static int blockShiftFor(zvk::Size size);
};

OvraRect validRectAfterWarp(const Homography& warp, const BlockWalk& walk);

// The steps of the walk.

// The moved image, if all four of its corners move by the same whole pixels after rounding.
std::optional<OvraRect> asIntegerShift(const Homography& warp, zvk::Size size);

// Top left, top right, bottom left, bottom right, in sixteenths of a pixel.
struct MappedBlock {
  std::array<int32_t, 4> x;
  std::array<int32_t, 4> y;
};

// A corner behind the horizon stays where it is.
MappedBlock mapBlockCorners(const Homography& warp, int blockX, int blockY, int blockShift);

enum BlockCoverage : int { kBlockCovered = 0, kBlockDegenerate = 2, kBlockUncovered = 3 };

// Shrinks `running`. A covered block also reports its valid part, counted from its own corner.
BlockCoverage shrinkByBlock(const MappedBlock& mapped, int blockX, int blockY, int blockShift,
                            zvk::Size size, OvraRect& running, OvraRect* validPart = nullptr);

}  // namespace zephyl
