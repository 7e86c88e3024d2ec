// zvk::Mat, the handle in which every intermediate image of a capture is kept.
//
// Copies and views share one reference-counted buffer, and may be made and dropped on different
// threads. Constness belongs to the handle, not to the pixels. Type codes are OpenCV's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgcore/alloc.h"
#include "imgcore/error.h"
#include "imgcore/geometry.h"

namespace zvk {

enum Depth : int { k8U, k8S, k16U, k16S, k32S, k32F, k64F };

constexpr int makeType(int depth, int channels) { return depth | (channels - 1) << 3; }
constexpr int depthOf(int type) { return type & 7; }
constexpr int channelsOf(int type) { return (type >> 3 & 15) + 1; }
constexpr int elemSizeOf(int type) { return channelsOf(type) << (0xFA50 >> 2 * depthOf(type) & 3); }

inline constexpr int k8UC1 = makeType(k8U, 1);
inline constexpr int k8UC2 = makeType(k8U, 2);
inline constexpr int k8UC3 = makeType(k8U, 3);
inline constexpr int k16UC1 = makeType(k16U, 1);
inline constexpr int k16UC3 = makeType(k16U, 3);
inline constexpr int k16SC1 = makeType(k16S, 1);
inline constexpr int k16SC3 = makeType(k16S, 3);
inline constexpr int k32SC1 = makeType(k32S, 1);
inline constexpr int k32FC1 = makeType(k32F, 1);
inline constexpr int k32FC3 = makeType(k32F, 3);
inline constexpr int k64FC1 = makeType(k64F, 1);

class Mat {
 public:
  static constexpr uint32_t kTypeMask = 0x7F;
  static constexpr uint32_t kContinuous = 0x4000;
  static constexpr uint32_t kSubMatrix = 0x8000;
  static constexpr int kPackedRows = -1;

  Mat() = default;
  // A new, uninitialised buffer. The count shares its block, so the pixels start 4 bytes past a
  // 64-byte boundary: neither vectors nor doubles are aligned in it.
  Mat(int rows, int cols, int type) { create(rows, cols, type); }
  Mat(Size size, int type) { create(size, type); }
  // Wraps memory that stays the caller's.
  Mat(int rows, int cols, int type, void* data, int step = kPackedRows);
  // A view of a rectangle, which must lie inside `m`.
  Mat(const Mat& m, const Rect& roi);

  Mat(const Mat& other);
  Mat(Mat&& other) noexcept { swap(other); }
  Mat& operator=(Mat other) noexcept {
    swap(other);
    return *this;
  }
  ~Mat() { release(); }

  // Keeps the buffer, also a view's, when rows, columns and element size already match.
  void create(int rows, int cols, int type);
  void create(Size size, int type) { create(size.height, size.width, type); }
  void release();

  void copyTo(Mat& destination) const;
  Mat clone() const;
  // Fills every byte, not every element, with the value's low 8 bits.
  void setTo(int value) const;

  bool empty() const { return rows == 0 || cols == 0; }
  bool isContinuous() const { return flags & kContinuous; }
  bool isSubmatrix() const { return flags & kSubMatrix; }
  int type() const { return static_cast<int>(flags & kTypeMask); }
  int depth() const { return depthOf(type()); }
  int channels() const { return channelsOf(type()); }
  int elemSize() const { return elemSizeOf(type()); }
  Size size() const { return {cols, rows}; }
  size_t total() const { return static_cast<size_t>(rows) * cols; }

  template <typename T = uint8_t>
  T* ptr(int row = 0) const {
    return reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(row) * step);
  }
  template <typename T>
  T& at(int row, int col) const {
    return ptr<T>(row)[col];
  }

  uint32_t flags = 0;
  int rows = 0;
  int cols = 0;
  int step = 0;  // bytes from one row to the next
  uint8_t* data = nullptr;
  int32_t* refcount = nullptr;  // null when the memory is not ours

 private:
  void swap(Mat& other) noexcept;
};

}  // namespace zvk
