// The DSP net's table of its inputs and outputs, one record each, which travels to the DSP as it
// is; and the arithmetic that turns a record into the length of the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zephyl::nn {

struct QenN_HvxTensorRec {
  uint64_t data = 0;      // the caller's buffer, 0 until bound
  int32_t dims[5] = {};   // N, C, H, W, D; 0 = not set
  int32_t align[4] = {};  // a0 to a3; 0 = not set
  uint32_t dataType = 0;  // the low four bits are the element size
  uint32_t layout = 0;    // of the caller's buffer
  float scale = 0.0F;     // quantisation
  uint32_t zeroPoint = 0;
  uint32_t zero = 0;
};
static_assert(sizeof(QenN_HvxTensorRec) == 64);
static_assert(offsetof(QenN_HvxTensorRec, dims) == 8 && offsetof(QenN_HvxTensorRec, align) == 28);
static_assert(offsetof(QenN_HvxTensorRec, dataType) == 44);
static_assert(offsetof(QenN_HvxTensorRec, layout) == 48 &&
              offsetof(QenN_HvxTensorRec, scale) == 52);
static_assert(offsetof(QenN_HvxTensorRec, zeroPoint) == 56);

// Elements of one plane, and of one item along N, by the buffer's layout; 0 for a layout that the
// DSP does not take. In 64 bits: a large record overflows 32.
int64_t QenN_HvxPlaneElems(const QenN_HvxTensorRec& record);
int64_t QenN_HvxItemElems(const QenN_HvxTensorRec& record);

// Bytes of the caller's buffer: items (N, or N rounded up to 128 for the batched layout) x the
// item's elements x the element size.
int64_t hvxBufferBytes(const QenN_HvxTensorRec& record);
// The same as a call sends it, in a 32-bit word; none when it does not fit.
std::optional<uint32_t> hvxWireLength(const QenN_HvxTensorRec& record);

// The reported dims: up to the last one that is at least 2, and at least one. With a null array
// the count; otherwise as many as fit, then a 0 when there is room for it.
int hvxShapeOf(const QenN_HvxTensorRec& record, int32_t* out, int capacity);

// The DSP leaves an 8-bit result in the last quarter of each row of the float buffer; each row
// becomes scale x q - scale x zero point, in place. Rows are `rowElements` floats.
void hvxWidenBytes(const QenN_HvxTensorRec& record, std::span<float> buffer, int64_t rowElements);

}  // namespace zephyl::nn
