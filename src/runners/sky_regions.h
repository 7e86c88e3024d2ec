// The sky segmenter's label-map steps: small-region removal, the quarter turns and the nearest
// resize. Maps are bytes with packed rows.
#pragma once

#include <cstdint>

#include "imgcore/status.h"

namespace zephyl {

// The turn of a rotation code (0 copy, 1 or 90 clockwise, 2 or 270 counter-clockwise, 3 or 180),
// in clockwise quarters, or -1 for any other code.
int skyQuarterTurns(uint16_t code);

// Turns a square side x side image of `channels` bytes a pixel by `quarters` clockwise quarters.
void turnSquare(const uint8_t* src, uint8_t* dst, int side, int channels, int quarters);

// Labels 1 .. classes, 0 (taken as the last class) and 255 (unclassified). Each 8-connected region
// of one class smaller than `minimumArea`, and every unclassified pixel, takes the value above it
// (on the first row, the one to its left). kOutOfMemory when the label image cannot be had.
Status Terravu_RemoveSmallRegions(void* manager, uint8_t* mask, int width, int height,
                                  int minimumArea, int classes);

// Nearest-neighbour resize with centres rounded down. kOutOfMemory without its column table.
Status Terravu_ResizeNearest(void* manager, const uint8_t* src, int srcPitch, int srcWidth,
                             int srcHeight, uint8_t* dst, int dstPitch, int dstWidth, int dstHeight,
                             int channels);

}  // namespace zephyl
