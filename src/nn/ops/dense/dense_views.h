// Packed copies of activations: the dense operators read each batch item as one run of values.
#pragma once

#include <cstdint>

#include "nn/core/tensor_copy.h"
#include "nn/core/tensor_view.h"

namespace zephyl::nn {

// The pitches of `dims` without any padding.
constexpr Pitches densePitches(const Dims& dims) {
  Pitches pitches;
  pitches.row = dims.w;
  pitches.slice = ptrdiff_t{dims.h} * dims.w;
  pitches.channel = pitches.slice * dims.d;
  pitches.batch = pitches.channel * dims.c;
  return pitches;
}

// Whether each batch item of the view is one run.
template <class T>
bool isDense(const TensorView<T>& view) {
  const Dims& dims = view.dims;
  const Pitches dense = densePitches(dims);
  return (dims.h == 1 || view.pitches.row == dense.row) &&
         (dims.d == 1 || view.pitches.slice == dense.slice) &&
         (dims.c == 1 || view.pitches.channel == dense.channel);
}

// The batch items of `view`, each as one run: in place when it is dense, else copied to `packed`.
template <class T>
const T* packedItems(const TensorView<const T>& view, T* packed, ptrdiff_t& itemPitch) {
  if (isDense(view)) {
    itemPitch = view.pitches.batch;
    return view.data;
  }
  const TensorView<T> to{packed, view.dims, densePitches(view.dims)};
  copyElements(view, to);
  itemPitch = to.pitches.batch;
  return packed;
}

// Low bytes of a zero point, as the 8-bit operators read it.
constexpr int32_t zeroPointByte(int32_t zeroPoint) { return zeroPoint & 0xFF; }

}  // namespace zephyl::nn
