// Bilinear resizing of channel planes, in float or directly on bytes.
//
// Tables say which two source positions each destination column and row blends. Models may store
// them: one tap for each column, then one for each row.
#pragma once

#include <cstdint>

#include "nn/core/result.h"
#include "nn/cpukernels/planes.h"

namespace zephyl::nn {

// The weight is that of the second position: a fraction for floats, in Q10 (int32_t) for bytes.
template <class Weight>
struct QenN_BilinearTap {
  uint32_t first;
  uint32_t second;
  Weight weight;
};
static_assert(sizeof(QenN_BilinearTap<float>) == 12 && sizeof(QenN_BilinearTap<int32_t>) == 12);

// The tap at a source coordinate. Both positions stay inside the `length` of the axis.
QenN_BilinearTap<float> bilinearTap(float coordinate, int length);
QenN_BilinearTap<int32_t> toQ10(const QenN_BilinearTap<float>& tap);

// Taps of `count` destination positions over a source of `length`, the weight in Q`shift` and
// truncated: centres map by fmaf(d + 0.5, scale, -0.5), and both indices stay inside the source.
void mf_QenN_ResizeBilinear_BuildTable(int32_t length, int32_t count,
                                       QenN_BilinearTap<int32_t>* table, int32_t shift,
                                       float scale);

// One batch item. A destination side below 2, or differing channel counts, give kBadArgument.
Result mf_QenN_ResizeBilinear_Neon_FL(const Planes<const float>& source,
                                      const QenN_BilinearTap<float>* table,
                                      const Planes<float>& destination);

// The blend rounded half up; the bytes stay in the source's quantized domain.
void resizeBilinear(const Planes<const uint8_t>& source, const QenN_BilinearTap<int32_t>* table,
                    const Planes<uint8_t>& destination);

}  // namespace zephyl::nn
