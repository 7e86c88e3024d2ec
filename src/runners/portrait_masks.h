// Small helpers of the two-stage portrait models: trimaps, the box of a mask and lists of
// rectangles. Masks are bytes with packed rows.
#pragma once

#include <cstdint>
#include <vector>

#include "runners/portrait_segmenter.h"

namespace zephyl {

// 255 where the mask is above `high` after `erosions` 3 x 3 erosions, else 127 where it is above
// `low` after `dilations` dilations, else 0.
void QsegTrimap(const uint8_t* source, uint8_t* destination, int height, int width, int high,
                int low, int erosions, int dilations);

// The box of the pixels of 31 and more; without any, false and {width - 1, height - 1, 0, 0}.
bool QsegMaskBoundingBox(const uint8_t* mask, int height, int width, QsegRect* box);

void QsegNormalizeRects(int height, int width, std::vector<QsegRect>& rects);

// Rectangles that overlap or touch become their union.
void QsegMergeRects(std::vector<QsegRect>& result, const std::vector<QsegRect>& input);

// Each rectangle grown by fractions of its own size on each side, and held to the bounds.
void QsegExpandRects(std::vector<QsegRect>& result, const std::vector<QsegRect>& input,
                     int32_t minX, int32_t minY, int32_t maxX, int32_t maxY, float left, float top,
                     float right, float bottom);

}  // namespace zephyl
