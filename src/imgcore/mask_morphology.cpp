/*
 * Erodes or grows a mask in place without a second buffer. A rule type supplies the marker value,
 * the tests on neighbours and the final clean-up, and the same passes run with either rule. Each
 * iteration visits the top and bottom rows with their corners, then the side columns, then the
 * interior, and turns marks into final values only after the whole mask has been scanned.
 */
#include "imgcore/mask_morphology.h"

#include <cstddef>

namespace zephyl {
namespace {

// A pass first marks pixels with a value so close to their old one that the marks cannot tip a
// neighbour's sum, and then settles them.
struct Erosion {
  static constexpr uint8_t kCandidate = 255, kMark = 254;
  // With four neighbours the limit is 1016. Four marked ones reach it exactly and do not count,
  // while a single 0 leaves at most 765 and marks the pixel.
  static bool marks(int sum, int neighbours) { return sum < kMark * neighbours; }
  static bool marksCorner(int beside, int across, bool) { return beside == 0 || across == 0; }
  static uint8_t settle(uint8_t value) { return value == kMark ? 0 : value; }
};

struct Growth {
  static constexpr uint8_t kCandidate = 0, kMark = 1;
  // Four marked neighbours sum to 4, which is not above the limit; one neighbour of 255 is.
  static bool marks(int sum, int neighbours) { return sum > kMark * neighbours; }
  static bool marksCorner(int beside, int across, bool top) {
    return beside + across > (top ? 1 : 0);
  }
  static uint8_t settle(uint8_t value) { return value ? 255 : 0; }
};

template <typename Rule>
void markEdgeRow(uint8_t* row, const uint8_t* inner, int width, bool top) {
  const int last = width - 1;
  if (Rule::marksCorner(row[1], inner[0], top)) row[0] = Rule::kMark;
  if (Rule::marksCorner(row[last - 1], inner[last], top)) row[last] = Rule::kMark;
  for (int x = 1; x < last; ++x) {
    // An edge pixel has three neighbours inside the mask, hence the 3; the missing side is left
    // out rather than taken as background.
    if (row[x] == Rule::kCandidate && Rule::marks(row[x - 1] + row[x + 1] + inner[x], 3)) {
      row[x] = Rule::kMark;
    }
  }
}

template <typename Rule>
void markEdgeColumn(uint8_t* top, ptrdiff_t stride, int inward, int height) {
  // The corners belong to the edge rows. `inward` is 1 for the left column and -1 for the right,
  // so the third neighbour lies inside.
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* pixel = top + y * stride;
    if (*pixel == Rule::kCandidate &&
        Rule::marks(pixel[-stride] + pixel[stride] + pixel[inward], 3)) {
      *pixel = Rule::kMark;
    }
  }
}

template <typename Rule>
void markInterior(uint8_t* mask, ptrdiff_t stride, int width, int height) {
  // Leaving out the border keeps all four neighbour reads within the mask.
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = mask + y * stride;
    for (int x = 1; x < width - 1; ++x) {
      if (row[x] == Rule::kCandidate &&
          Rule::marks(row[x - 1] + row[x + 1] + row[x - stride] + row[x + stride], 4)) {
        row[x] = Rule::kMark;
      }
    }
  }
}

template <typename Rule>
void applyRule(uint8_t* mask, ptrdiff_t stride, int width, int height, int iterations) {
  // The corner tests read the next pixel and the next row, so both sides need at least 2.
  if (width < 2 || height < 2) return;
  uint8_t* bottom = mask + (height - 1) * stride;
  for (int pass = 0; pass < iterations; ++pass) {
    markEdgeRow<Rule>(mask, mask + stride, width, true);
    markEdgeRow<Rule>(bottom, bottom - stride, width, false);
    markEdgeColumn<Rule>(mask, stride, 1, height);
    markEdgeColumn<Rule>(mask + width - 1, stride, -1, height);
    markInterior<Rule>(mask, stride, width, height);
    // Settling waits until all marking is done. Earlier, a freshly cleared pixel would count as
    // background for the next one, and the change could run across the mask in a single iteration.
    for (int y = 0; y < height; ++y) {
      uint8_t* row = mask + y * stride;
      for (int x = 0; x < width; ++x) row[x] = Rule::settle(row[x]);
    }
  }
}

}  // namespace

void MaskErode(uint8_t* mask, int stride, int width, int height, int iterations) {
  applyRule<Erosion>(mask, stride, width, height, iterations);
}

void MaskGrow(uint8_t* mask, int stride, int width, int height, int iterations) {
  applyRule<Growth>(mask, stride, width, height, iterations);
}

}  // namespace zephyl
