/*
 * Works out how elements are spaced in the CPU, dense and accelerator forms, and whether a
 * tensor's memory can hold them. Sizes are taken from the same pitches that describe the layout,
 * so an element count and the rows it covers stay in agreement, padding included.
 */
#include "nn/ops/quant/arrangement.h"

#include "nn/core/cpu_memory_context.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

constexpr int kPlaneAlignment = 4;    // elements, for 4-byte types
constexpr int kWideRowAlignment = 4;  // elements, for 2-byte types
constexpr int kByteRowAlignment = 8;  // bytes

// The channel count is passed apart from dims because a batch may hold more planes than dims.c.
Pitches stack(const Dims& dims, ptrdiff_t row, ptrdiff_t slice, int channels) {
  Pitches pitches;
  pitches.row = row;
  pitches.slice = slice;
  pitches.channel = slice * dims.d;
  pitches.batch = pitches.channel * channels;
  return pitches;
}

}  // namespace

// With w = 9 and h = 3, 4-byte rows stay 9 apart and the plane grows from 27 to 28 elements;
// 2-byte rows become 12 and byte rows 16, for planes of 36 and 48.
Pitches plainPitches(int elementBytes, const Dims& dims) {
  switch (elementBytes) {
    case 4:
      return stack(dims, dims.w, alignUp<ptrdiff_t>(ptrdiff_t{dims.h} * dims.w, kPlaneAlignment),
                   dims.c);
    case 2: {
      const ptrdiff_t row = alignUp<ptrdiff_t>(dims.w, kWideRowAlignment);
      return stack(dims, row, row * dims.h, dims.c);
    }
    default: {
      const ptrdiff_t row = alignUp<ptrdiff_t>(dims.w, kByteRowAlignment);
      return stack(dims, row, row * dims.h, dims.c);
    }
  }
}

int64_t plainElements(int elementBytes, const Dims& dims) {
  return saturatingProduct(plainPitches(elementBytes, dims).batch, dims.n);
}

// The product saturates, so a huge count cannot wrap to a small size that seems to fit.
bool holdsElements(QenN_Net& net, const QenN_Tensor& tensor, int64_t elements) {
  const int64_t bytes = saturatingProduct(elements, elementSize(tensor.dataType));
  return bytes >= 0 && static_cast<uint64_t>(bytes) <= QenN_CpuMemCtx_Room(net, tensor);
}

bool holdsPlainForm(QenN_Net& net, const QenN_Tensor& tensor, const Dims& dims) {
  const int elementBytes = elementSize(tensor.dataType);
  return cpuPitches(tensor, dims) == plainPitches(elementBytes, dims) &&
         holdsElements(net, tensor, plainElements(elementBytes, dims));
}

Pitches packedPitches(const Dims& dims) {
  return stack(dims, dims.w, ptrdiff_t{dims.w} * dims.h, dims.c);
}

Pitches channelLastPitches(const Dims& dims) {
  Pitches pitches;
  pitches.column = dims.c;
  pitches.row = ptrdiff_t{dims.w} * dims.c;
  pitches.slice = pitches.row * dims.h;
  pitches.channel = 1;
  pitches.batch = pitches.slice * dims.d;
  return pitches;
}

// The first word decides before the others: with w = 5, words 4, 1, 1 give rows of 8, while 1, 1,
// 4 keep rows of 5 and turn 6 channels into 8 planes. After a refusal the pitches are still the
// defaults, so test refusal first.
FixedPointForm fixedPointForm(const QenN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  const Alignment& words = tensor.alignment;
  FixedPointForm form;
  if (words[0] < 1 || words[1] < 1 || words[2] < 1) {
    form.refusal = -1;
  } else if (words[0] != 1) {
    const ptrdiff_t row = alignUp<ptrdiff_t>(dims.w, words[0]);
    form.pitches = stack(dims, row, row * dims.h, dims.c);
  } else if (words[1] != 1) {
    form.refusal = 1;
  } else if (words[2] != 1) {
    form.pitches = stack(dims, dims.w, ptrdiff_t{dims.w} * dims.h, alignUp(dims.c, words[2]));
  } else {
    form.refusal = words[3] != 1 ? 3 : 4;
  }
  form.elements = form.pitches.batch * dims.n;
  return form;
}

size_t fixedPointBytes(const QenN_Tensor& tensor) {
  const FixedPointForm form = fixedPointForm(tensor);
  if (form.refusal != 0 || form.elements < 0) return 0;
  return static_cast<size_t>(form.elements) * static_cast<size_t>(elementSize(tensor.dataType));
}

bool isRearrangeable(QenN_DataType type) {
  return type == QenN_DataType::kFloat32 || type == QenN_DataType::kUint16 ||
         type == QenN_DataType::kUint8;
}

}  // namespace zephyl::nn
