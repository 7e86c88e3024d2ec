// The guided filter: smooths a plane while following the edges of an 8-bit guide.
//
// In each (2r + 1)^2 window the input is fitted as slope * guide + offset, and the coefficients
// are then averaged over the same windows. Samples beyond the image repeat its edge. The slope is
// held to +-32 and the offset to +-4096. A window whose input sums to less than 1, or whose mean
// reaches the pass-through level, keeps its mean and ignores the guide.
//
// The cost per pixel does not depend on the radius, and the work memory is a few rings of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imgcore/ovra_image.h"

namespace zephyl {

// One channel of an image, which may be interleaved with others.
struct SampleChannel {
  enum class Type { kU8, kI8, kI16 };

  const void* data;
  ptrdiff_t pitch;  // bytes from row to row
  Type type = Type::kU8;
  int step = 1;  // samples from pixel to pixel
};

struct GuidedFilterJob {
  SampleChannel guide;
  SampleChannel input;
  int width;
  int height;
  int radius;  // at most 90, so that the window sums fit 32 bits
  double epsilon;
  int passThroughLevel;
  bool singlePrecision = false;
  // Window means as quotients by the window's area rather than products with its rounded inverse.
  // The two differ in the last bit, which the truncation to fixed point can turn into a whole step
  // on a large flat window.
  bool divideByArea = false;
};

// Receives the averaged coefficients of image row y, `width` of each: slopes in Q10, offsets in Q4.
using CoefficientSink = std::function<void(int y, const int32_t* slopes, const int32_t* offsets)>;

// The filtered sample that a pixel's coefficients give.
constexpr int applyCoefficients(int32_t slope, int32_t offset, int guide) {
  return (offset * 64 + slope * guide) >> 10;
}

// The filter behind every entry point. Delivers rows firstRow..endRow - 1 in order, on the calling
// thread. The sink may overwrite the input's row y. Returns 0, or 4 when memory runs out.
[[nodiscard]] Status guidedFilterRows(void* memory, const GuidedFilterJob& job, int firstRow,
                                      int endRow, const CoefficientSink& sink);

// The two entry points below filter the pixels inside `region` (right and bottom exclusive; null is
// the whole image). Windows take real samples from outside it, and the planes are addressed in
// image coordinates with `stride` samples to a row. Both return 0, 3 for a guide whose first plane
// is not 8-bit luma, or 4 when memory runs out.

// Single precision, on the calling thread. Filters the first plane of `input` and stores the
// coefficients, both in Q10, so that the caller can apply them to another guide.
[[nodiscard]] Status GuidedFilter(void* memory, const OvraImage* guide, const OvraImage* input,
                                  int radius, const OvraRect* region, int16_t* slopes,
                                  int32_t* offsets, int reserved, int stride, float epsilon);

// Double precision, in four bands of rows on threads of their own. `output` may be `input`. The
// only mode is 1; another gives 2.
[[nodiscard]] Status GuidedFilter_MT(void* memory, const OvraImage* guide, const int16_t* input,
                                     int radius, const OvraRect* region, int16_t* output, int mode,
                                     int stride, double epsilon);

}  // namespace zephyl
