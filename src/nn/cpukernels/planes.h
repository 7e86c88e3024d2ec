// The image that a CPU kernel works on: the channel planes of one batch item.
#pragma once

#include <algorithm>
#include <cstddef>

#include "imgcore/numeric.h"
#include "nn/core/padding.h"
#include "nn/core/tensor_view.h"

namespace zephyl::nn {

template <class T>
struct Planes {
  T* data;
  int channels;
  int height;
  int width;
  ptrdiff_t rowStride;    // in elements
  ptrdiff_t planeStride;  // in elements

  T* row(int channel, int y) const { return data + channel * planeStride + y * rowStride; }
  size_t bytes() const { return static_cast<size_t>(channels * planeStride) * sizeof(T); }
  Planes<const T> readOnly() const {
    return {data, channels, height, width, rowStride, planeStride};
  }

  // Part `index` of `count` equal parts of the channels.
  Planes group(int index, int count) const {
    return {row(index * (channels / count), 0),
            channels / count,
            height,
            width,
            rowStride,
            planeStride};
  }
};

template <class T>
Planes<T> planesOf(const TensorView<T>& view, int batch) {
  return {view.batch(batch), view.dims.c,      view.dims.h,
          view.dims.w,       view.pitches.row, view.pitches.channel};
}

constexpr int widestPad(const Pads& pads) {
  return std::max({pads.top, pads.left, pads.bottom, pads.right});
}
constexpr bool anyPositive(const Pads& pads) { return widestPad(pads) > 0; }
constexpr bool anyNegative(const Pads& pads) {
  return std::min({pads.top, pads.left, pads.bottom, pads.right}) < 0;
}

// The geometry of a bordered copy of `source` whose rows and planes start at multiples of the
// given alignments (in elements).
template <class T>
Planes<T> borderedPlanes(T* data, const Planes<const T>& source, const Pads& pads, int rowAlignment,
                         int planeAlignment) {
  const int height = pads.top + source.height + pads.bottom;
  const int width = pads.left + source.width + pads.right;
  const ptrdiff_t rowStride = alignUp<ptrdiff_t>(width, rowAlignment);
  return {data,  source.channels, height,
          width, rowStride,       alignUp<ptrdiff_t>(rowStride * height, planeAlignment)};
}

// Copies `source` into `bordered` and surrounds it with `fill`. No pad may be negative.
// The alignment gaps of rows and planes are not written.
template <class T>
void copyWithBorder(const Planes<const T>& source, const Pads& pads, T fill,
                    const Planes<T>& bordered) {
  // The usual single column is not worth a block fill.
  const auto fillPad = [fill](T* samples, int count) {
    if (count != 1) return std::fill_n(samples, count, fill);
    *samples = fill;
    return samples + 1;
  };
  for (int c = 0; c < source.channels; ++c) {
    for (int y = -pads.top; y < source.height + pads.bottom; ++y) {
      T* row = bordered.row(c, y + pads.top);
      if (y < 0 || y >= source.height) {
        std::fill_n(row, bordered.width, fill);
        continue;
      }
      row = fillPad(row, pads.left);
      row = std::copy_n(source.row(c, y), source.width, row);
      fillPad(row, pads.right);
    }
  }
}

// Copies `input` into `padded` and surrounds it with copies of its nearest edge, so that corners
// take the corner values. The input needs a row and a column.
template <class T>
void copyWithRepeatedEdge(const Planes<const T>& input, const Pads& pads, const Planes<T>& padded) {
  for (int c = 0; c < input.channels; ++c) {
    for (int y = 0; y < padded.height; ++y) {
      const T* from =
          input.row(c, borderIndex(y - pads.top, input.height, QenN_PadType::kReplicate));
      T* to = std::fill_n(padded.row(c, y), pads.left, from[0]);
      to = std::copy_n(from, input.width, to);
      std::fill_n(to, pads.right, from[input.width - 1]);
    }
  }
}

}  // namespace zephyl::nn
