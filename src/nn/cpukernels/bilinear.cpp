/*
 * Resizes channel planes by blending four source samples into each destination sample, in float or
 * in Q10 integers. The width is cut into strips, and within a strip each channel is walked down
 * its rows with two gathered source rows, which are kept while the row taps still refer to them.
 * One table serves both axes: the column taps come first and the row taps follow.
 */
#include "nn/cpukernels/bilinear.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "imgcore/numeric.h"

namespace zephyl::nn {
namespace {

constexpr int kWeightBits = 10;
constexpr int32_t kUnitWeight = 1 << kWeightBits;
// Bounds the arrays that a strip keeps on the stack, however wide the destination is.
constexpr int kStripColumns = 512;

// The order of the operations is part of the result.
float blend(float topLeft, float topStep, float bottomLeft, float bottomStep, float wx, float wy) {
  const float top = std::fma(topStep, wx, topLeft);
  // The inner fma yields the bottom blend less `top` in one rounding, so regrouping the terms
  // would change the low bits.
  return std::fma(std::fma(bottomStep, wx, bottomLeft - top), wy, top);
}

uint8_t blend(int32_t topLeft, int32_t topStep, int32_t bottomLeft, int32_t bottomStep, int32_t wx,
              int32_t wy) {
  const int32_t top = topLeft * kUnitWeight + topStep * wx;
  const int32_t bottom = bottomLeft * kUnitWeight + bottomStep * wx;
  // Two Q10 weights make the sum Q20, and the last term is half a unit. Samples 10 above and 11
  // below with wx = 0 and wy = 512 give 10485760 + 524288 + 524288, which shifts down to 11.
  const int32_t sum = top * kUnitWeight + (bottom - top) * wy + kUnitWeight * kUnitWeight / 2;
  return saturateCast<uint8_t>(sum >> 2 * kWeightBits);
}

// What a strip of destination columns needs of one source row. Gathering is the costly step, and
// when enlarging, several destination rows share it.
template <class Weight>
struct GatheredRow {
  const void* source = nullptr;
  Weight left[kStripColumns];
  Weight step[kStripColumns];  // right less left

  template <class Sample>
  void gather(const Sample* row, const QenN_BilinearTap<Weight>* columns, int count) {
    // The row's address is the only key, so an object must keep to one set of columns; each strip
    // therefore starts with fresh ones.
    if (std::exchange(source, row) == row) return;
    for (int x = 0; x < count; ++x) {
      left[x] = row[columns[x].first];
      step[x] = row[columns[x].second] - left[x];
    }
  }
};

template <class Sample, class Weight>
void resizeStrip(const Planes<const Sample>& source, const QenN_BilinearTap<Weight>* table,
                 const Planes<Sample>& destination, int first) {
  const int count = std::min(kStripColumns, destination.width - first);
  const QenN_BilinearTap<Weight>* columns = table + first;
  const QenN_BilinearTap<Weight>* rows = table + destination.width;
  Weight weights[kStripColumns];
  for (int x = 0; x < count; ++x) weights[x] = columns[x].weight;

  GatheredRow<Weight> gathered[2];
  GatheredRow<Weight>* top = &gathered[0];
  GatheredRow<Weight>* bottom = &gathered[1];
  for (int channel = 0; channel < destination.channels; ++channel) {
    for (int y = 0; y < destination.height; ++y) {
      const Sample* upper = source.row(channel, rows[y].first);
      // Going from row tap (0, 1) to (1, 2), the swap brings row 1 to the top already gathered,
      // and only row 2 is read.
      if (top->source != upper) std::swap(top, bottom);
      top->gather(upper, columns, count);
      bottom->gather(source.row(channel, rows[y].second), columns, count);

      const Weight wy = rows[y].weight;
      Sample* __restrict pixels = destination.row(channel, y) + first;
      for (int x = 0; x < count; ++x) {
        pixels[x] =
            blend(top->left[x], top->step[x], bottom->left[x], bottom->step[x], weights[x], wy);
      }
    }
  }
}

template <class Sample, class Weight>
void resizePlanes(const Planes<const Sample>& source, const QenN_BilinearTap<Weight>* table,
                  const Planes<Sample>& destination) {
  for (int first = 0; first < destination.width; first += kStripColumns) {
    resizeStrip(source, table, destination, first);
  }
}

}  // namespace

QenN_BilinearTap<float> bilinearTap(float coordinate, int length) {
  const float whole = std::floor(coordinate);
  // Half-pixel centres at the align-corners scale can pass the last position.
  const auto inside = [&](float position) {
    return static_cast<uint32_t>(std::max(std::min(saturateCast<int>(position), length - 1), 0));
  };
  // The weight is not clamped with the positions. At coordinate -0.25 both positions are 0 and the
  // weight is 0.75, which has no effect because the step between equal positions is 0.
  return {inside(whole), inside(whole + 1.0F), coordinate - whole};
}

QenN_BilinearTap<int32_t> toQ10(const QenN_BilinearTap<float>& tap) {
  return {tap.first, tap.second, saturateCast<int32_t>(tap.weight * kUnitWeight)};
}

Result mf_QenN_ResizeBilinear_Neon_FL(const Planes<const float>& source,
                                      const QenN_BilinearTap<float>* table,
                                      const Planes<float>& destination) {
  if (destination.width < 2 || destination.height < 2 || source.channels != destination.channels) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Output Image Size Err: %d %d \n",
                     destination.height, destination.width);
  }
  resizePlanes(source, table, destination);
  return Result::kOk;
}

// Nothing is checked here: the source needs at least as many channels as the destination, and the
// taps must lie inside it.
void resizeBilinear(const Planes<const uint8_t>& source, const QenN_BilinearTap<int32_t>* table,
                    const Planes<uint8_t>& destination) {
  resizePlanes(source, table, destination);
}

}  // namespace zephyl::nn
