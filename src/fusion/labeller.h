// Connected regions of one pixel value in an 8-bit image: their areas, their bounding boxes and a
// plane that maps each pixel to its region.
//
// Labelling works run by run with a table of `max` provisional labels. A run that touches no
// labelled run above takes a new one; once max - 1 are taken, further such runs belong to no
// region. Regions are numbered from 1 in the order they are met: rows from the top, each row from
// the right.
//
// Call order: CCL_Init, CCL_Label any number of times, CCL_Free. A context serves one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imgcore/status.h"
#include "platform/base_memory.h"

namespace zephyl {

// The capacity that the whole library labels with.
inline constexpr int kMaxRegions = 256;

// What CCL_Label returns, and leaves in `count`, when it runs out of memory.
inline constexpr int kNoNeighbourList = -1;
inline constexpr int kNoRunTable = -2;

struct CCL_Region {
  int area;
  int id;                        // index of this record; the region's pixels carry the label id + 1
  int left, top, right, bottom;  // inclusive, relative to the window
};

struct CCL_Context {
  ManagedArray<CCL_Region> regions;  // `max` records
  ManagedArray<uint16_t> labels;     // w x h without padding; 0 is the background
  int x0 = 0, y0 = 0;                // the window inside the image
  int w = 0, h = 0;
  int pitch = 0;  // of the image, in bytes
  int rows = 0;   // of the image
  int count = 0;  // regions found by the last labelling
  int max = 0;
};

// Returns 0, or 4 when memory runs out.
[[nodiscard]] Status CCL_Init(void* memory, CCL_Context* context, int x0, int y0, int w, int h,
                              int pitch, int rows, int max);

// Releases the records and the label plane ahead of the context's own end. The geometry stays.
void CCL_Free(void* memory, CCL_Context* context);

// Returns the number of regions, or one of the two negative codes above. Any connectivity but 4
// means 8. Without `relabel` the label plane is left with the provisional labels.
[[nodiscard]] int CCL_Label(void* memory, CCL_Context* context, const uint8_t* image,
                            int connectivity, uint8_t value, bool relabel);

// Sets to 255 every 4-connected region of zeros of at most `limit` pixels, also one at the border.
// The mask is w x h of the context, without padding. Returns 0, 2 for a null context, or 4 when
// memory runs out, and has then changed nothing.
[[nodiscard]] Status CCL_FillHoles(void* memory, const CCL_Context* context, uint8_t* mask,
                                   int limit);

// Calls visit(x, y) for each pixel of a region of a relabelled context.
template <class Visit>
void forEachPixelOf(const CCL_Context& context, const CCL_Region& region, Visit visit) {
  for (int y = region.top; y <= region.bottom; ++y) {
    const uint16_t* labels = context.labels.data() + static_cast<size_t>(y) * context.w;
    for (int x = region.left; x <= region.right; ++x) {
      if (labels[x] == region.id + 1) visit(x, y);
    }
  }
}

// The records of the last labelling.
inline std::span<const CCL_Region> regionsOf(const CCL_Context& context) {
  return {context.regions.data(), static_cast<size_t>(std::max(context.count, 0))};
}

}  // namespace zephyl
