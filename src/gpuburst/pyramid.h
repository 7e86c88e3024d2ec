// Resizing on the GPU: gray pyramids on the way down, flow fields on the way up.
//
// A flow field is a plane of floats, two to a pixel.
#pragma once

#include "gpuburst/ocl_memory.h"

namespace zephyl::gpuburst {

// For each destination column, then each row: its source indices (map) and their shares (alpha),
// which begin at its entry of `offsets`.
struct AreaTables {
  OwnedMem offsets, map, alpha;
};

// Gives the slot a plane of this size, keeping the one it has if that fits.
OclMem& ensurePlane(OclMfContext& gpu, OwnedMem& slot, int height, int width, ElementType element);

// One axis of the tables: destinationSize + 1 offsets and at most 2 x sourceSize entries.
void OclMfAreaTab(int sourceSize, int destinationSize, int* offsets, int* map, float* alpha);

void OclMfResizeAreaTabs(const OclMem& source, const OclMem& destination, AreaTables& tables);

// Between planes of bytes or of floats that have the same width.
void OclCopyDataBuffer2buffer(const OclMem& source, const OclMem& destination);

// Shrinks a plane of bytes by area averaging. Equal widths make it a copy, without tables.
void OclResizeAREA(const OclMem& source, const OclMem& destination, const AreaTables& tables);

// Resizes a flow field and multiplies its vectors. Equal widths make it a copy, unscaled.
void OclResizeRescale_32fc2(const OclMem& source, const OclMem& destination, float scale);

}  // namespace zephyl::gpuburst
