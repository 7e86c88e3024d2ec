// The merge library's image records: layouts in its own set of formats, allocation in one block,
// copies, the merge workers' accumulation arrays, the weight table and the 64-knot curves.
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

inline constexpr uint32_t kHelvarBlockMap = 0xD50;    // 16-bit samples, one per block or cell
inline constexpr uint32_t kHelvarFourPlanes = 0xD51;  // four 16-bit planes
inline constexpr uint32_t kHelvarYuv444 = 0x604;

// Clears the record and sets format, size (rounded down to even) and pitches; the planes stay null.
// The byte size that the planes need, or -1 for a null record, a size below 1 or another format.
int64_t HelvarImageLayout(int width, int height, uint32_t format, OvraImage* image);

// All planes in one block. kBadArgument, kUnsupported or kOutOfMemory leave the record cleared.
Status HelvarImageInit(void* memory, int width, int height, uint32_t format, OvraImage* image);
void HelvarImageFree(void* memory, OvraImage* image);

// Row by row with each record's pitch. kBadArgument when size or format differ.
Status HelvarImageCopy(OvraImage* dst, const OvraImage* src);

// The byte size of the records' plane layouts, as HelvarImageLayout reports it.
int64_t HelvarImageSize(int width, int height, uint32_t format, OvraImage* image);

// Images with their record, both from the manager (the image core's off-screen images).
Status HelvarOffScreenAlloc(OvraImage** out, int width, int height, uint32_t format, void* memory);
void HelvarOffScreenFree(OvraImage** image, void* memory);
// Format, size, pitches and each plane's rows of a record (the image core's layouts); kBadArgument
// for a null record, kUnsupported for an unknown format.
Status HelvarOffScreenSetPlanes(OvraImage* image, int width, int height, uint32_t format,
                                int planeHeights[3]);
// Between equally large rectangles (right and bottom exclusive; null is the whole image) of one
// format: kBadArgument for a missing image, other formats, a rectangle outside its image or of
// another size; kUnsupported for a format it does not copy.
Status HelvarImageCopyRect(OvraImage* dst, const OvraRect* dstRect, const OvraImage* src,
                           const OvraRect* srcRect);
// The whole image; nothing happens when either is missing or the formats differ.
void HelvarOffScreenCopy(OvraImage* dst, const OvraImage* src);

// One merge worker's accumulators for n frames and rows of k blocks.
struct HelvarMergeBuffers {
  uint32_t* ring = nullptr;        // 5 rows of k per frame
  uint32_t* columnSums = nullptr;  // k per frame
  uint32_t* blocks = nullptr;      // 17 per block: the weight sum, then 16 weighted sums
  int frames = 0;
  int rowLength = 0;
};
Status HelvarAllocMergeBuffers(void* memory, HelvarMergeBuffers* buffers, int n, int k);
void HelvarFreeMergeBuffers(void* memory, HelvarMergeBuffers* buffers);

// How much of a frame's block counts at a distance d: 255 at 0, falling like a Gaussian of the
// squared distance; entry 511 is 0.
Status HelvarMakeWeightTable(uint8_t table[512], int radius, float gain);

// 64 knots (x, y), x ascending, as x0, y0, x1, y1, ...
float HelvarCurveLookup(const float knots[128], float v);
float HelvarCurveInverse(const float knots[128], float v);

}  // namespace zephyl
