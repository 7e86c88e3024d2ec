// Where the elements of a tensor lie: the only place that knows the pitch rules.
//
// On the CPU a tensor is N batches of C channels of D slices of H rows.
//   - Five-dimensional layouts pad each row to the D alignment word.
//   - Otherwise 4-byte elements have packed rows, and each slice is padded to the C word;
//   - and narrower elements pad each row to the W word.
// Padding holds no values: an operator may overwrite it and must not let it reach a result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "nn/core/tensor.h"
#include "nn/core/window.h"

namespace zephyl::nn {

// Distances in elements between neighbours along each axis.
struct Pitches {
  ptrdiff_t batch = 0;
  ptrdiff_t channel = 0;
  ptrdiff_t slice = 0;
  ptrdiff_t row = 0;
  ptrdiff_t column = 1;

  constexpr bool operator==(const Pitches&) const = default;

  constexpr ptrdiff_t along(int axis) const {
    return std::array{batch, channel, row, column, slice}[static_cast<size_t>(axis)];
  }
};

// The pitches that a CPU tensor of this type, layout and alignment has at the size `dims`.
// A stored alignment word below 1 counts as the default, 1.

constexpr Pitches cpuPitches(const QenN_Tensor& tensor, const Dims& dims) {
  const auto word = [&tensor](int axis) { return paddingWord(tensor.alignment[axis]); };
  Pitches pitches;
  ptrdiff_t sliceAlignment = 1;
  if (isFiveDimensional(tensor.layout)) {
    pitches.row = alignUp<int64_t>(dims.w, word(Dims::kD));
  } else if (elementSize(tensor.dataType) == 4) {
    pitches.row = dims.w;
    sliceAlignment = word(Dims::kC);
  } else {
    pitches.row = alignUp<int64_t>(dims.w, word(Dims::kW));
  }
  // Stored alignment words may ask for more than memory holds: such pitches saturate, so that no
  // tensor of them fits its block.
  pitches.slice = saturatingAlignUp(saturatingProduct(pitches.row, dims.h), sliceAlignment);
  pitches.channel = saturatingProduct(pitches.slice, dims.d);
  pitches.batch = saturatingProduct(pitches.channel, dims.c);
  return pitches;
}

constexpr Pitches cpuPitches(const QenN_Tensor& tensor) { return cpuPitches(tensor, tensor.dims); }

constexpr size_t cpuByteSize(const QenN_Tensor& tensor) {
  return static_cast<size_t>(saturatingProduct(
      saturatingProduct(cpuPitches(tensor).batch, tensor.dims.n), elementSize(tensor.dataType)));
}

// What OpenCL kernels are told of an activation. Its plane (n * C + c) * D + d starts at a multiple
// of `slice`. The pitches are those of the planned size and outlast a reshape.
struct DevicePitches {
  int32_t row;
  int32_t slice;
};

// Stored words: a slice pitch past an int32 is held at its largest, which no object holds.
constexpr DevicePitches devicePitches(const QenN_Tensor& tensor) {
  const int64_t slice = int64_t{tensor.alignment[0]} * tensor.alignment[1];
  return {tensor.alignment[0],
          static_cast<int32_t>(std::clamp<int64_t>(slice, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()))};
}

// Elements in host memory. It does not own them; T is const for a view that only reads.
template <class T>
struct TensorView {
  T* data = nullptr;
  Dims dims;
  Pitches pitches;

  T* batch(int n) const { return data + n * pitches.batch; }
  T* plane(int n, int c) const { return batch(n) + c * pitches.channel; }
  T* row(int n, int c, int y) const { return plane(n, c) + y * pitches.row; }
  T* row(int n, int c, int d, int y) const { return row(n, c, y) + d * pitches.slice; }

  // `count` positions along one axis, from `first` on.
  TensorView part(int axis, int first, int count) const {
    TensorView result{data + first * pitches.along(axis), dims, pitches};
    result.dims[axis] = count;
    return result;
  }

  TensorView<const T> readOnly() const { return {data, dims, pitches}; }
};

// The view of a CPU activation whose elements are of type T.
template <class T>
TensorView<T> viewOf(const QenN_Tensor& tensor) {
  return {tensor.dataAs<T>(), tensor.dims, cpuPitches(tensor)};
}

// Calls visit(n, c, d, y) for each row, in memory order.
template <class Visit>
void forEachRow(const Dims& dims, Visit visit) {
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      for (int d = 0; d < dims.d; ++d) {
        for (int y = 0; y < dims.h; ++y) visit(n, c, d, y);
      }
    }
  }
}

}  // namespace zephyl::nn
