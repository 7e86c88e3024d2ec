// Where the elements lie in the tensors that the fixed-point operators exchange with an
// accelerator. The accelerator side reads padding as values, and its peers assume fixed pitches
// for the CPU side, so these forms are spelled out here rather than taken from a tensor's own
// alignment rule (tensor_view.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "nn/core/tensor_copy.h"
#include "nn/core/tensor_view.h"

namespace zephyl::nn {

// The CPU form that the accelerator's peers assume: 4-byte elements in planes padded to a
// multiple of 4 elements, 2-byte elements in rows padded to 4, bytes in rows padded to 8.
Pitches plainPitches(int elementBytes, const Dims& dims);

// Whether the memory at `tensor`'s data holds `elements` of its type, as laid out by one of the
// forms here: stored alignment words and lent memory may leave less than a form walks.
bool holdsElements(QenN_Net& net, const QenN_Tensor& tensor, int64_t elements);

// The elements of the CPU form at `dims`, padding included.
int64_t plainElements(int elementBytes, const Dims& dims);

// Whether `tensor` holds the CPU form of its type at `dims`: its own alignment words give that
// form's pitches, at which the layers on its other side read or write it, and its memory is large
// enough for them.
bool holdsPlainForm(QenN_Net& net, const QenN_Tensor& tensor, const Dims& dims);

// Dense N, C, H, W, and dense N, H, W, C.
Pitches packedPitches(const Dims& dims);
Pitches channelLastPitches(const Dims& dims);

// The accelerator's form, chosen by the tensor's first three alignment words (a0, a1, a2):
// rows padded with zeros to a multiple of a0 when a0 is not 1; otherwise, with a1 = 1 and a2 not
// 1, packed planes and a multiple of a2 planes per batch, the added ones zero.
struct FixedPointForm {
  Pitches pitches;
  int64_t elements = 0;  // the whole tensor with its zero padding
  // 0 when a form applies. Otherwise the number the alignment message gives: 1 for a0 = 1 with
  // a1 not 1, and with a0 = a1 = a2 = 1, 3 when a3 is not 1 and 4 when it is. -1: an alignment
  // word below 1.
  int refusal = 0;
};
FixedPointForm fixedPointForm(const QenN_Tensor& tensor);

// Bytes that a tensor in the accelerator's form needs, or 0 when its alignment words choose no
// such form (as those of every ordinary CPU tensor do).
size_t fixedPointBytes(const QenN_Tensor& tensor);

// The types that the rearranging modes move: float, 16-bit and 8-bit.
bool isRearrangeable(QenN_DataType type);

// Calls visit(T{}) with the unsigned integer type of the element size: 1, 2 or 4 bytes. False
// for other sizes.
template <class Visit>
bool withElementBits(QenN_DataType type, Visit visit) {
  switch (elementSize(type)) {
    case 1:
      visit(uint8_t{});
      return true;
    case 2:
      visit(uint16_t{});
      return true;
    case 4:
      visit(uint32_t{});
      return true;
    default:
      return false;
  }
}

template <class T>
TensorView<T> viewAt(void* data, const Dims& dims, const Pitches& pitches) {
  return {static_cast<T*>(data), dims, pitches};
}

// Copies rows from a packed N, C, H, W block into `to`, whose pitches are at least as wide, from
// the last row to the first. So `from` may begin where `to` begins: no row is overwritten before
// it has been read.
template <class T>
void unpackRowsBackwards(const void* from, TensorView<T> to) {
  const TensorView<const T> packed{static_cast<const T*>(from), to.dims, packedPitches(to.dims)};
  const size_t rowBytes = static_cast<size_t>(to.dims.w) * sizeof(T);
  for (int n = to.dims.n - 1; n >= 0; --n) {
    for (int c = to.dims.c - 1; c >= 0; --c) {
      for (int d = to.dims.d - 1; d >= 0; --d) {
        for (int y = to.dims.h - 1; y >= 0; --y) {
          std::memmove(to.row(n, c, d, y), packed.row(n, c, d, y), rowBytes);
        }
      }
    }
  }
}

// The reverse: rows of `from` into a packed N, C, H, W block, first row first, so that `to` may
// begin where `from` begins.
template <class T>
void packRowsForwards(TensorView<const T> from, void* to) {
  const TensorView<T> packed{static_cast<T*>(to), from.dims, packedPitches(from.dims)};
  const size_t rowBytes = static_cast<size_t>(from.dims.w) * sizeof(T);
  forEachRow(from.dims, [&](int n, int c, int d, int y) {
    std::memmove(packed.row(n, c, d, y), from.row(n, c, d, y), rowBytes);
  });
}

// The values that two tensors of equal C, H and W have in common.
inline Dims sharedDims(const Dims& one, const Dims& other) {
  Dims dims = one;
  dims.n = std::min(one.n, other.n);
  dims.d = std::min(one.d, other.d);
  return dims;
}

}  // namespace zephyl::nn
