// Box means: the rows of a box are added up across the whole width, which vectorises at any ratio,
// and then each box adds its few columns.
#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/resize.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Box i of an axis is [edge(i), edge(i + 1)).
class BoxEdges {
 public:
  BoxEdges(int srcExtent, int dstExtent)
      : ratio_(static_cast<double>(srcExtent) / std::max(dstExtent, 1)), end_(srcExtent) {}
  int operator()(int i) const { return std::min(static_cast<int>(i * ratio_) + 1, end_); }

 private:
  double ratio_;
  int end_;
};

class AreaResizer {
 public:
  AreaResizer(const OvraImage& src, const OvraImage& dst, int channels)
      : src_(src),
        dst_(dst),
        rowEdge_(src.i32Height, dst.i32Height),
        columnEdges_(nullptr, std::max(dst.i32Width, 0) + 1),
        columnSums_(nullptr, static_cast<size_t>(src.i32Width) * channels) {
    const BoxEdges edge(src.i32Width, dst.i32Width);
    for (size_t i = 0; i < columnEdges_.size(); ++i) columnEdges_[i] = edge(static_cast<int>(i));
  }

  bool allocated() const { return columnEdges_ && columnSums_; }

  // A plane at 1 / 2^shift of the image's size. Its first `reciprocalColumns` image columns
  // multiply by a rounded reciprocal, which for some counts comes out 1 below the quotient.
  template <int Channels>
  void resizePlane(int plane, int shift, int reciprocalColumns) {
    for (int y = 0; y < dst_.i32Height >> shift; ++y) {
      const int top = rowEdge_(y << shift) >> shift;
      const int bottom = rowEdge_((y + 1) << shift) >> shift;
      addRows(plane, top, bottom, (src_.i32Width >> shift) * Channels);
      uint8_t* out = dst_.ppu8Plane[plane] + ptrdiff_t{y} * dst_.pi32Pitch[0];
      for (int x = 0; x < dst_.i32Width >> shift; ++x) {
        const int left = columnEdges_[x << shift] >> shift;
        const int right = columnEdges_[(x + 1) << shift] >> shift;
        const int64_t count = int64_t{right - left} * (bottom - top);
        for (int c = 0; c < Channels; ++c) {
          int64_t sum = 0;
          for (int i = left; i < right; ++i) sum += columnSums_[i * Channels + c];
          out[x * Channels + c] = mean(sum, count, (x << shift) < reciprocalColumns);
        }
      }
    }
  }

 private:
  void addRows(int plane, int top, int bottom, int bytes) {
    uint32_t* __restrict sums = columnSums_.data();
    std::fill_n(sums, bytes, 0);
    for (int y = top; y < bottom; ++y) {
      const uint8_t* __restrict in = planeRow(src_, plane, y);
      for (int i = 0; i < bytes; ++i) sums[i] += in[i];
    }
  }

  static uint8_t mean(int64_t sum, int64_t count, bool byReciprocal) {
    if (!byReciprocal || count == 0) return static_cast<uint8_t>(safeDivide(sum, count));
    return saturateCast<uint8_t>(static_cast<float>(sum) * static_cast<float>(1.0 / count));
  }

  const OvraImage& src_;
  const OvraImage& dst_;
  BoxEdges rowEdge_;
  ManagedArray<int> columnEdges_;
  ManagedArray<uint32_t> columnSums_;
};

}  // namespace

Status ResizeArea_YUV420(const OvraImage* src, OvraImage* dst) {
  if (!src || !dst) return kNullArgument;
  if (src->u32PixelArrayFormat != OVRA_PAF_YUV420_VUVU || dst->i32Height >= src->i32Height ||
      dst->i32Width >= src->i32Width || dst->u32PixelArrayFormat != OVRA_PAF_YUV420_VUVU) {
    return kOutOfRange;
  }
  AreaResizer resizer(*src, *dst, 1);
  if (!resizer.allocated()) return kOutOfMemory;

  // Up to a ratio of 16, whole blocks of eight columns take the reciprocal.
  const bool moderate = 16 * int64_t{dst->i32Width} >= src->i32Width;
  const int reciprocalColumns = moderate ? alignDown(dst->i32Width, 8) : 0;
  resizer.resizePlane<1>(0, 0, reciprocalColumns);
  resizer.resizePlane<2>(1, 1, reciprocalColumns);
  return kOk;
}

Status ResizeArea_BGR(const OvraImage* src, OvraImage* dst) {
  if (dst->i32Width > src->i32Width) return kOutOfRange;
  AreaResizer resizer(*src, *dst, 3);
  if (!resizer.allocated()) return kOutOfMemory;
  resizer.resizePlane<3>(0, 0, 0);
  return kOk;
}

}  // namespace zephyl
