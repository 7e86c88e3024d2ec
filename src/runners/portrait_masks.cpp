/*
 * Turns byte masks into three-level trimaps and bounding boxes, and rounds, merges and grows lists
 * of rectangles. The functions keep no state and do not call one another, so a caller chains them
 * in the order it needs. Rectangle edges are inclusive pixel positions. Merging and growing append
 * to `result`, which must be a different vector from `input`, since appending can invalidate the
 * iterators that walk it.
 */
#include "runners/portrait_masks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imgcore/plane_filters.h"
#include "runners/portrait_prepare.h"

namespace zephyl {

void QsegTrimap(const uint8_t* source, uint8_t* destination, int height, int width, int high,
                int low, int erosions, int dilations) {
  const size_t n = static_cast<size_t>(width) * height;
  std::memset(destination, 0, n);
  std::vector<uint8_t> sure(n, 0), maybe(n, 0), scratch(n);
  for (size_t p = 0; p < n; ++p) {
    if (source[p] > high) {
      // A pixel above `high` enters both maps, so it still comes out as 127 when the erosion takes
      // it out of `sure`. With high 200 and low 50, a 120 enters `maybe` alone.
      sure[p] = maybe[p] = 255;
    } else if (source[p] > low) {
      maybe[p] = 255;
    }
  }
  // The filters need sides of at least 2; smaller masks are left as they are.
  if (width >= 2 && height >= 2) {
    for (int k = 0; k < dilations; ++k) {
      (void)Dilate3x3_U8(maybe.data(), maybe.data(), scratch.data(), width, height);
    }
    for (int k = 0; k < erosions; ++k) {
      (void)Erode3x3_U8(sure.data(), sure.data(), scratch.data(), width, height);
    }
  }
  for (size_t p = 0; p < n; ++p)
    destination[p] = sure[p] == 255 ? 255 : (maybe[p] == 255 ? 127 : 0);
}

bool QsegMaskBoundingBox(const uint8_t* mask, int height, int width, QsegRect* box) {
  constexpr uint8_t kThreshold = 31;
  *box = {width - 1, height - 1, 0, 0};
  bool found = false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y) * width + x] < kThreshold) continue;
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x);
      box->bottom = std::max(box->bottom, y);
      found = true;
    }
  }
  return found;
}

void QsegNormalizeRects(int height, int width, std::vector<QsegRect>& rects) {
  for (QsegRect& rect : rects) (void)QsegNormalizeRect(height, width, &rect);
}

void QsegMergeRects(std::vector<QsegRect>& result, const std::vector<QsegRect>& input) {
  for (QsegRect r : input) {
    // A union can reach a rectangle that this pass already went by, so passes repeat until one
    // merges nothing. Along x, with 0..4 and 4..8 in the list, 7..9 skips the first, takes the
    // second to become 4..9, and takes the first on the next pass.
    for (bool merged = true; merged;) {
      merged = false;
      for (auto q = result.begin(); q != result.end();) {
        if (q->left <= r.right && q->top <= r.bottom && r.left <= q->right && r.top <= q->bottom) {
          r = {std::min(r.left, q->left), std::min(r.top, q->top), std::max(r.right, q->right),
               std::max(r.bottom, q->bottom)};
          q = result.erase(q);
          merged = true;
        } else {
          ++q;
        }
      }
    }
    result.push_back(r);
  }
}

void QsegExpandRects(std::vector<QsegRect>& result, const std::vector<QsegRect>& input,
                     int32_t minX, int32_t minY, int32_t maxX, int32_t maxY, float left, float top,
                     float right, float bottom) {
  for (const QsegRect& r : input) {
    const auto w = static_cast<float>(r.width());
    const auto h = static_cast<float>(r.height());
    // The casts cut toward zero: with w 25 and a fraction of 0.1, a left of 10 goes to 7.5 and
    // then 7.
    result.push_back(
        {std::max(static_cast<int32_t>(static_cast<float>(r.left) - w * left), minX),
         std::max(static_cast<int32_t>(static_cast<float>(r.top) - h * top), minY),
         std::min(static_cast<int32_t>(w * right + static_cast<float>(r.right)), maxX),
         std::min(static_cast<int32_t>(h * bottom + static_cast<float>(r.bottom)), maxY)});
  }
}

}  // namespace zephyl
