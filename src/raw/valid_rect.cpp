/*
 * Works out which pixels of the reference a warp sends inside the frame. validRectAfterWarp starts
 * from the whole image and goes over the blocks: mapBlockCorners warps a block's four corners, and
 * shrinkByBlock turns them into spans of usable rows and columns that push the running rectangle
 * inwards. Sides move by minimum and maximum alone, so no block can undo what an earlier one did.
 * Positions between the corners are interpolated along the block's edges in sixteenths of a pixel,
 * not mapped one by one.
 */
#include "raw/valid_rect.h"

#include <algorithm>
#include <cmath>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr int kFraction = 16;
constexpr int kLargestBlockShift = 10;
constexpr int kSmallestCutSide = 20;
constexpr int kMostBlocksAcross = 22;  // not reached below the largest block size
constexpr int kColumnGroup = 4;

enum BlockCorner : int { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// A point on or behind the horizon comes back unmoved, since dividing by a zero or negative
// denominator would give a meaningless position.
PointD mapInFront(const Homography& warp, PointD point) {
  return warp.denominator(point) > 0 ? warp.map(point) : point;
}

// The pixels of a block, along one axis, that land in [0, limit).
struct Span {
  int64_t first;
  int64_t end;

  // Narrows to the pixels of one edge, whose ends are mapped to from < to.
  void fitEdge(int64_t from, int64_t to, int64_t limit, int side) {
    const int64_t length = to - from;
    // With a side of 16, from = -40 and to = 216, ceil(640 / 256) is 3: pixel 2 still lands at -8,
    // pixel 3 at 8.
    if (from < 0) first = std::max(first, ceilDiv(-from * side, length));
    if (to >= limit) {
      const int64_t room = (limit - from) * side;
      // One past the last pixel strictly below the limit. Division truncates towards zero, so when
      // room is zero or negative a whole length is taken off first; the end then drops to 0 or
      // below and the edge keeps no pixel.
      end = std::min(end, (room > 1 ? room - 1 : room - length) / length + 1);
    }
  }
};

void raiseTo(int32_t& side, int64_t to) {
  side = static_cast<int32_t>(std::max<int64_t>(side, to));
}
void lowerTo(int32_t& side, int64_t to) {
  side = static_cast<int32_t>(std::min<int64_t>(side, to));
}

}  // namespace

// Takes the smallest block that keeps the longer side below 22 blocks. For 1000 pixels, 22 << 5 is
// 704 and 22 << 6 is 1408, so the shift is 6. A side under 20 skips the search and gets a single
// block of 1024.
int BlockWalk::blockShiftFor(zvk::Size size) {
  const int side = std::max(size.width, size.height);
  if (side < kSmallestCutSide) return kLargestBlockShift;
  int shift = 1;
  while (shift < kLargestBlockShift && side >= kMostBlocksAcross << shift) ++shift;
  return shift;
}

std::optional<OvraRect> asIntegerShift(const Homography& warp, zvk::Size size) {
  const auto moveOf = [&](int x, int y) {
    const PointD mapped = mapInFront(warp, {static_cast<double>(x), static_cast<double>(y)});
    return std::pair(std::round(mapped.x) - x, std::round(mapped.y) - y);
  };
  const auto move = moveOf(0, 0);
  if (moveOf(size.width, 0) != move || moveOf(0, size.height) != move ||
      moveOf(size.width, size.height) != move) {
    return std::nullopt;
  }
  return OvraRect{saturateCast<int>(move.first), saturateCast<int>(move.second),
                  saturateCast<int>(move.first + size.width),
                  saturateCast<int>(move.second + size.height)};
}

MappedBlock mapBlockCorners(const Homography& warp, int blockX, int blockY, int blockShift) {
  MappedBlock mapped;
  for (int corner = kTopLeft; corner <= kBottomRight; ++corner) {
    // Bit 0 of the index picks the right side and bit 1 the bottom, which ties this to the order
    // of BlockCorner.
    const PointD point = mapInFront(warp, {std::ldexp(blockX + (corner & 1), blockShift),
                                           std::ldexp(blockY + (corner >> 1), blockShift)});
    mapped.x[corner] = saturateCast<int32_t>(kFraction * point.x);
    mapped.y[corner] = saturateCast<int32_t>(kFraction * point.y);
  }
  return mapped;
}

BlockCoverage shrinkByBlock(const MappedBlock& mapped, int blockX, int blockY, int blockShift,
                            zvk::Size size, OvraRect& running, OvraRect* validPart) {
  const auto& [x, y] = mapped;
  // fitEdge divides by an edge's length, so a block with a reversed or zero-length edge stops here
  // and leaves the running rectangle alone.
  if (x[kTopRight] <= x[kTopLeft] || x[kBottomRight] <= x[kBottomLeft] ||
      y[kBottomLeft] <= y[kTopLeft] || y[kBottomRight] <= y[kTopRight]) {
    return kBlockDegenerate;
  }
  const int side = 1 << blockShift;
  const int left = blockX * side;
  const int top = blockY * side;
  const int width = std::min(side, size.width - left);
  const int height = std::min(side, size.height - top);
  // Strictly below the last pixel there is still a neighbour to the right, hence size - 1.
  const int64_t xLimit = int64_t{kFraction} * (size.width - 1);
  const int64_t yLimit = int64_t{kFraction} * (size.height - 1);

  Span rows = {0, height};
  rows.fitEdge(y[kTopLeft], y[kBottomLeft], yLimit, side);
  rows.fitEdge(y[kTopRight], y[kBottomRight], yLimit, side);
  Span cols = {0, width};
  cols.fitEdge(x[kTopLeft], x[kTopRight], xLimit, side);
  cols.fitEdge(x[kBottomLeft], x[kBottomRight], xLimit, side);
  // At the frame's right edge a whole group of columns gives up its last, as a margin.
  if (std::max(x[kTopRight], x[kBottomRight]) >= xLimit && cols.end % kColumnGroup == 0) --cols.end;

  // A block that lies wholly outside moves the side past all of its rows or columns.
  if (rows.first >= height) raiseTo(running.top, top + height);
  if (rows.end < 1) lowerTo(running.bottom, top);
  if (cols.first >= width) raiseTo(running.left, left + width);
  if (cols.end < 1) lowerTo(running.right, left);
  if (rows.first >= rows.end || cols.first >= cols.end) return kBlockUncovered;

  if (cols.first > 0) raiseTo(running.left, left + cols.first);
  if (rows.first > 0) raiseTo(running.top, top + rows.first);
  if (cols.end < width) lowerTo(running.right, left + cols.end);
  if (rows.end < height) lowerTo(running.bottom, top + rows.end);
  if (validPart != nullptr) {
    *validPart = {static_cast<int>(cols.first), static_cast<int>(rows.first),
                  static_cast<int>(cols.end), static_cast<int>(rows.end)};
  }
  return kBlockCovered;
}

OvraRect validRectAfterWarp(const Homography& warp, const BlockWalk& walk) {
  OvraRect valid = {0, 0, walk.size.width, walk.size.height};
  const OvraRect area = walk.start.value_or(valid);

  if (const auto moved = walk.trustsIntegerShift ? asIntegerShift(warp, walk.size) : std::nullopt) {
    if (walk.start) {
      raiseTo(valid.left, int64_t{area.left} + moved->left);
      raiseTo(valid.top, int64_t{area.top} + moved->top);
      lowerTo(valid.right, int64_t{area.right} + moved->left);
      lowerTo(valid.bottom, int64_t{area.bottom} + moved->top);
    }
    return valid;
  }

  const int shift = walk.blockShift;
  // The far sides are exclusive, so the last block is the one holding bottom - 1. For an empty
  // image that is -1 >> shift, still -1, and nothing is walked.
  for (int y = area.top >> shift; y <= (area.bottom - 1) >> shift; ++y) {
    for (int x = area.left >> shift; x <= (area.right - 1) >> shift; ++x) {
      shrinkByBlock(mapBlockCorners(warp, x, y, shift), x, y, shift, walk.size, valid);
    }
  }
  return valid;
}

void get_warp_croprect(const zvk::Mat& src, zvk::Mat& dst, const HomoMatrix& homo_matrix,
                       OvraRect& rect) {
  ZVK_ASSERT(homo_matrix.size() >= 9);
  ZVK_ASSERT_AS(src.type() == zvk::k8UC1, "src.type() == ((0) | ((1 - 1) << 3))");
  dst.create(src.size(), src.type());
  ZVK_ASSERT_AS(dst.type() == zvk::k8UC1, "dst.type() == ((0) | ((1 - 1) << 3))");
  const HomoMatrix& h = homo_matrix;
  // Integer shifts are not trusted here, so even the identity is walked: a 100 x 100 image ends at
  // 99, as pixel 99 has no further neighbour.
  rect = validRectAfterWarp({{h[0], h[1], h[3], h[4]}, {h[2], h[5]}, {-h[6], -h[7]}}, {src.size()});
}

}  // namespace zephyl
