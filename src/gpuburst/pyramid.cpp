/*
 * Launches the kernels that copy, shrink and enlarge planes, and computes on the CPU the tables
 * that area averaging needs. OclMfResizeAreaTabs fills one set of tables for a pair of sizes, and
 * OclResizeAREA then hands that set to its kernel, so the tables must come from planes of the same
 * sizes. Flow fields need no tables. Both resizers decide by width alone whether a plain copy will
 * do.
 */
#include "gpuburst/pyramid.h"

#include <algorithm>
#include <cmath>

#include "imgcore/numeric.h"

namespace zephyl::gpuburst {
namespace {

constexpr WorkSize kImageGroup = {32, 8};

float ratio(int numerator, int denominator) {
  return static_cast<float>(static_cast<double>(numerator) / denominator);
}

}  // namespace

OclMem& ensurePlane(OclMfContext& gpu, OwnedMem& slot, int height, int width, ElementType element) {
  // Only the size is compared, so a slot has to be requested with the same element type each time.
  if (!slot || slot->height != height || slot->width != width) {
    slot = createPlane(gpu, height, width, element);
  }
  return *slot;
}

// Cell i covers the source from i x scale to (i + 1) x scale, and each share is the covered length
// divided by the cell's. For 5 pixels to 2 the scale is 2.5: cell 0 takes pixels 0, 1, 2 with 0.4,
// 0.4, 0.2, cell 1 takes 2, 3, 4 with 0.2, 0.4, 0.4, and the offsets are 0, 3, 6.
void OclMfAreaTab(int sourceSize, int destinationSize, int* offsets, int* map, float* alpha) {
  constexpr double kNegligible = 0.001;  // of a source pixel
  const double scale = static_cast<double>(sourceSize) / destinationSize;
  int entries = 0;
  for (int i = 0; i < destinationSize; ++i) {
    offsets[i] = entries;
    const double begin = i * scale, end = begin + scale;
    const double cell = std::min(scale, sourceSize - begin);
    const auto add = [&](int index, double covered) {
      map[entries] = index;
      alpha[entries++] = static_cast<float>(covered / cell);
    };
    const int last = std::min(static_cast<int>(std::floor(end)), sourceSize - 1);
    // A cell inside a single pixel has its ceiling beyond its floor. The clamp leaves it to the
    // last step, where the cell's length caps the share: 0.4 to 0.8 gives min(0.8, 1, 0.4) / 0.4 =
    // 1.
    const int first = std::min(static_cast<int>(std::ceil(begin)), last);
    if (first - begin > kNegligible) add(first - 1, first - begin);
    for (int index = first; index < last; ++index) add(index, 1);
    if (end - last > kNegligible) add(last, std::min({end - last, 1.0, cell}));
  }
  // The closing offset lets the last cell's end be read like the others, as offsets[i + 1].
  offsets[destinationSize] = entries;
}

void OclMfResizeAreaTabs(const OclMem& source, const OclMem& destination, AreaTables& tables) {
  OclMfContext& gpu = *source.gpu;
  const int entries = 2 * (source.width + source.height);
  ensurePlane(gpu, tables.offsets, 1, destination.width + destination.height + 2, kI32);
  ensurePlane(gpu, tables.map, 1, entries, kI32);
  ensurePlane(gpu, tables.alpha, 1, entries, kF32);

  auto* offsets = static_cast<int*>(OclMemMap(*tables.offsets));
  auto* map = static_cast<int*>(OclMemMap(*tables.map));
  auto* alpha = static_cast<float*>(OclMemMap(*tables.alpha));
  if (offsets && map && alpha) {
    OclMfAreaTab(source.width, destination.width, offsets, map, alpha);
    // The row tables follow the column tables in the same planes, but their offsets start from
    // zero again. They therefore count from entry 2 x source.width of map and alpha.
    OclMfAreaTab(source.height, destination.height, offsets + destination.width + 1,
                 map + 2 * source.width, alpha + 2 * source.width);
  }
  for (const OwnedMem* table : {&tables.offsets, &tables.map, &tables.alpha}) OclMemUnmap(**table);
}

void OclCopyDataBuffer2buffer(const OclMem& source, const OclMem& destination) {
  source.gpu->launch(source.element == kF32 ? Knl_CopyDataFloat : Knl_CopyDataUchar,
                     {ceilDiv(destination.width, 4), destination.height}, kImageGroup,
                     {source.buffer, source.width, source.height, source.pitch, destination.buffer,
                      destination.width, destination.height, destination.pitch});
}

void OclResizeAREA(const OclMem& source, const OclMem& destination, const AreaTables& tables) {
  if (source.width == destination.width) return OclCopyDataBuffer2buffer(source, destination);
  source.gpu->launch(
      Knl_ResizeAREA, {destination.width, destination.height}, kImageGroup,
      {source.buffer, source.pitchBytes(), 0, source.height, source.width, destination.buffer,
       destination.pitchBytes(), 0, destination.height, destination.width,
       ratio(destination.width, source.width), ratio(destination.height, source.height),
       tables.offsets->buffer, tables.map->buffer, tables.alpha->buffer});
}

void OclResizeRescale_32fc2(const OclMem& source, const OclMem& destination, float scale) {
  if (source.width == destination.width) return OclCopyDataBuffer2buffer(source, destination);
  // Two floats make a vector, so a plane 640 wide has 320 columns. The ratio of the plane widths
  // needs no halving.
  const int columns = destination.width / 2;
  source.gpu->launch(
      Knl_ResizeLN, {columns, destination.height}, kImageGroup,
      {source.buffer, source.pitchBytes(), 0, source.height, source.width / 2, destination.buffer,
       destination.pitchBytes(), 0, destination.height, columns,
       ratio(source.width, destination.width), ratio(source.height, destination.height), scale});
}

}  // namespace zephyl::gpuburst
