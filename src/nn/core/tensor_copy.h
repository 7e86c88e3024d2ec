// Moves elements between two views of the same size, whatever their pitches. Most operators that
// only rearrange (concat, permute, the caller's layouts) are a choice of views and one such copy.
#pragma once

#include <cstring>
#include <type_traits>

#include "nn/core/tensor_view.h"

namespace zephyl::nn {
namespace detail {

template <class From, class To, class Convert>
void convertRow(const From* __restrict from, ptrdiff_t fromStep, To* __restrict to,
                ptrdiff_t toStep, int count, Convert convert) {
  // Unit steps and the step of three interleaved channels are spelled out to be vectorised.
  const auto loop = [&](auto read, auto write) {
    for (ptrdiff_t x = 0; x < count; ++x) to[x * write] = convert(from[x * read]);
  };
  using One = std::integral_constant<ptrdiff_t, 1>;
  using Three = std::integral_constant<ptrdiff_t, 3>;
  if (toStep != 1) {
    loop(fromStep, toStep);
  } else if (fromStep == 1) {
    loop(One{}, One{});
  } else if (fromStep == 3) {
    loop(Three{}, One{});
  } else {
    loop(fromStep, One{});
  }
}

// Pixels of three channels from three planes, a whole pixel at a time.
template <class From, class To, class Convert>
void interleaveThree(const From* __restrict from, ptrdiff_t channelPitch, To* __restrict to,
                     int count, Convert convert) {
  for (ptrdiff_t x = 0; x < count; ++x) {
    for (ptrdiff_t c = 0; c < 3; ++c) to[3 * x + c] = convert(from[c * channelPitch + x]);
  }
}

}  // namespace detail

// to = convert(from) over the dims of `to`. The views must not overlap; padding is not touched.
template <class From, class To, class Convert>
void convertElements(TensorView<const From> from, TensorView<To> to, Convert convert) {
  if (to.dims.c == 3 && to.pitches.channel == 1 && to.pitches.column == 3 &&
      from.pitches.column == 1) {
    forEachRow(to.part(Dims::kC, 0, 1).dims, [&](int n, int c, int d, int y) {
      detail::interleaveThree(from.row(n, c, d, y), from.pitches.channel, to.row(n, c, d, y),
                              to.dims.w, convert);
    });
    return;
  }
  forEachRow(to.dims, [&](int n, int c, int d, int y) {
    detail::convertRow(from.row(n, c, d, y), from.pitches.column, to.row(n, c, d, y),
                       to.pitches.column, to.dims.w, convert);
  });
}

template <class T>
void copyElements(TensorView<const T> from, TensorView<T> to) {
  if (from.pitches.column != 1 || to.pitches.column != 1) {
    convertElements(from, to, [](T value) { return value; });
    return;
  }
  Dims runs = to.dims;
  size_t runBytes = static_cast<size_t>(runs.w) * sizeof(T);
  if (from.pitches.row == runs.w && to.pitches.row == runs.w) {  // a slice is one run
    runBytes *= static_cast<size_t>(runs.h);
    runs.h = 1;
  }
  forEachRow(runs, [&](int n, int c, int d, int y) {
    std::memcpy(to.row(n, c, d, y), from.row(n, c, d, y), runBytes);
  });
}

}  // namespace zephyl::nn
