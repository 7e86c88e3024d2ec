/*
 * Implements a counted handle on a block of pixels. create() puts the count in front of the
 * pixels, copies and views raise it, and release() frees the block when it falls to zero. Since
 * refcount rather than data addresses the block, a view can move data and still free the right
 * memory. Wrapped memory has a null refcount, which turns the counting off.
 */
#include "imgcore/mat.h"

#include <cstring>
#include <utility>

namespace zvk {

Mat::Mat(int rows, int cols, int type, void* data, int step)
    : flags(type & kTypeMask), rows(rows), cols(cols), data(static_cast<uint8_t*>(data)) {
  const int packed = cols * elemSize();
  this->step = step < 0 || rows == 1 ? packed : step;
  if (this->step == packed) flags |= kContinuous;
}

Mat::Mat(const Mat& m, const Rect& roi) {
  ZVK_ASSERT(roi.inSize(m.cols, m.rows));
  // An empty rectangle leaves an empty handle that holds no share of the buffer.
  if (roi.width < 1 || roi.height < 1) return;
  *this = m;
  rows = roi.height;
  cols = roi.width;
  data = m.ptr(roi.y) + static_cast<ptrdiff_t>(roi.x) * m.elemSize();
  if (cols < m.cols) flags &= ~kContinuous;
  // One row has no gap before a next one, so it is continuous even when narrower than its parent.
  if (rows == 1) flags |= kContinuous;
  if (size() != m.size()) flags |= kSubMatrix;
}

Mat::Mat(const Mat& other)
    : flags(other.flags),
      rows(other.rows),
      cols(other.cols),
      step(other.step),
      data(other.data),
      refcount(other.refcount) {
  if (refcount) __atomic_add_fetch(refcount, 1, __ATOMIC_SEQ_CST);
}

void Mat::swap(Mat& other) noexcept {
  std::swap(flags, other.flags);
  std::swap(rows, other.rows);
  std::swap(cols, other.cols);
  std::swap(step, other.step);
  std::swap(data, other.data);
  std::swap(refcount, other.refcount);
}

void Mat::release() {
  if (refcount && __atomic_sub_fetch(refcount, 1, __ATOMIC_SEQ_CST) == 0) fastFree(refcount);
  flags = rows = cols = step = 0;
  data = nullptr;
  refcount = nullptr;
}

void Mat::create(int newRows, int newCols, int newType) {
  const uint32_t typeBits = newType & kTypeMask;
  // An equal element size is enough for reuse: k8UC2 and k16UC1 both take 2 bytes, so just the
  // type bits change and a view keeps its step.
  if (data && rows == newRows && cols == newCols && elemSize() == elemSizeOf(newType)) {
    flags = (flags & ~kTypeMask) | typeBits;
    return;
  }
  release();
  flags = typeBits | kContinuous;
  rows = newRows;
  cols = newCols;
  step = cols * elemSize();
  if (rows < 1 || cols < 1) return;

  const size_t bytes = static_cast<size_t>(rows) * step;
  // Room for the 4-byte count, rounded up to a multiple of 4: 5 pixel bytes ask for (5 + 7) & ~3 =
  // 12.
  refcount = static_cast<int32_t*>(fastMalloc((bytes + 7) & ~size_t{3}));
  *refcount = 1;
  data = reinterpret_cast<uint8_t*>(refcount + 1);
}

void Mat::copyTo(Mat& destination) const {
  destination.create(rows, cols, type());
  if (empty() || destination.data == data) return;
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  if (isContinuous() && destination.isContinuous()) {
    std::memmove(destination.data, data, rowBytes * rows);
    return;
  }
  for (int y = 0; y < rows; ++y) std::memmove(destination.ptr(y), ptr(y), rowBytes);
}

Mat Mat::clone() const {
  Mat copy;
  copyTo(copy);
  return copy;
}

// Counts in row bytes, not steps: a one-row view is continuous but keeps its parent's step.
void Mat::setTo(int value) const {
  if (empty()) return;
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  if (isContinuous()) {
    std::memset(data, value, rowBytes * rows);
    return;
  }
  for (int y = 0; y < rows; ++y) std::memset(ptr(y), value, rowBytes);
}

}  // namespace zvk
