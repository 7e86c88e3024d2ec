// Random convolutions, float and 8-bit, and the judges of their results.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "imgcore/numeric.h"
#include "netwriter/ops/convolution.h"
#include "nn/cpukernels/conv/geometry.h"
#include "nn/cpukernels/planes.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {

using writer::Convolution;

inline ConvGeometry geometryOf(const Convolution& conv) {
  return {conv.kernel.h,   conv.kernel.w,   conv.stride.h, conv.stride.w,
          conv.dilation.h, conv.dilation.w, conv.pads};
}

struct ConvProblem {
  static constexpr uint8_t kInputZeroPoint = 101;
  static constexpr uint8_t kOutputZeroPoint = 120;

  // Both fill in weights, bias and input; 8-bit ones are scaled so that a few outputs saturate.
  static ConvProblem ofFloats(Convolution conv, const Dims& inputSize);
  static ConvProblem ofBytes(Convolution conv, const Dims& inputSize, bool perChannel = false);

  writer::Graph graph(const writer::Format& inputFormat = {}) const;
  Dims outputSize() const;

  // Floats: within 1e-5 of the summed magnitudes of the double-precision sum. Bytes: to the bit.
  void expectResult(const Array& actual) const;

  Convolution conv;
  Array input;
};

// One batch item in a heap block that ends with its last element, so that the address sanitizer
// sees any access beyond. Gaps hold NaN, or 255.
template <class T>
struct ExactPlanes {
  static constexpr T kGap = std::is_floating_point_v<T> ? std::numeric_limits<T>::quiet_NaN() : 255;

  // Outputs may be written up to their strides, so they keep the last gap.
  ExactPlanes(const Dims& size, int alignment, bool keepLastGap) : dims(size) {
    rowStride = std::is_floating_point_v<T> ? dims.w : alignUp(dims.w, alignment);
    planeStride = alignUp(rowStride * dims.h, alignment);
    const size_t count =
        keepLastGap ? dims.c * planeStride : indexOf({0, dims.c - 1, dims.h - 1, dims.w});
    elements.assign(count, kGap);
  }

  ExactPlanes(const Array& array, int alignment) : ExactPlanes(array.dims, alignment, false) {
    generate(dims, [&](const Dims& p) { return elements[indexOf(p)] = static_cast<T>(array[p]); });
  }

  Array array() const {
    return generate(dims, [&](const Dims& p) { return elements[indexOf(p)]; });
  }
  Planes<T> planes() { return {elements.data(), dims.c, dims.h, dims.w, rowStride, planeStride}; }
  Planes<const T> planes() const {
    return {elements.data(), dims.c, dims.h, dims.w, rowStride, planeStride};
  }
  size_t indexOf(const Dims& p) const { return p.c * planeStride + p.h * rowStride + p.w; }

  Dims dims;
  int rowStride;
  int planeStride;
  std::vector<T> elements;
};

}  // namespace zephyl::nn::test
