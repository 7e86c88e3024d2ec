#include "tilefusion/min_max_filter.h"

#include <algorithm>

#include "imgcore/depth_dispatch.h"
#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"

namespace zq {
namespace {

// Filters a line of items in place: the pixels of one row, or the rows of a matrix. The line is cut
// into blocks as long as the window, so any window is the tail of one block and the head of the
// next.
template <typename T, typename Pick>
class LineFilter {
 public:
  LineFilter(int length, int itemSize, int radius)
      : length_(length),
        itemSize_(itemSize),
        radius_(radius),
        window_(2 * radius + 1),
        heads_(zvk::allocateBuffer<T>(size_t{1} * length * itemSize)),
        tails_(zvk::allocateBuffer<T>(size_t{1} * length * itemSize)) {}

  int blockCount() const { return zephyl::ceilDiv(length_, window_); }

  void scan(const T* line, size_t stride, const Range& blocks) const {
    for (int block = blocks.start; block < blocks.end; ++block) {
      const int first = block * window_, last = std::min(first + window_, length_) - 1;
      for (int i = first; i <= last; ++i) {
        const T* item = line + i * stride;
        combine(item, i == first ? item : head(i - 1), head(i));
      }
      for (int i = last; i >= first; --i) {
        const T* item = line + i * stride;
        combine(item, i == last ? item : tail(i + 1), tail(i));
      }
    }
  }

  // Once every block has been scanned.
  void merge(T* line, size_t stride, const Range& items) const {
    const int lastWithHead = blockCount() * window_ - radius_ - 1;
    for (int i = items.start; i < items.end; ++i) {
      const T* ahead = head(std::min(i + radius_, length_ - 1));
      const T* behind = i < radius_ ? ahead : tail(i - radius_);
      combine(behind, i > lastWithHead ? behind : ahead, line + i * stride);
    }
  }

 private:
  T* head(int i) const { return &heads_[size_t{1} * i * itemSize_]; }
  T* tail(int i) const { return &tails_[size_t{1} * i * itemSize_]; }

  void combine(const T* a, const T* b, T* __restrict out) const {
    if (itemSize_ == 1) {  // spares the pixels of a one-channel row the vector loop's set-up
      *out = Pick()(*a, *b) ? *a : *b;
      return;
    }
    for (int k = 0, count = itemSize_; k < count; ++k) out[k] = Pick()(a[k], b[k]) ? a[k] : b[k];
  }

  const int length_, itemSize_, radius_, window_;
  const zvk::Buffer<T> heads_;  // the extreme from a block's start to each item
  const zvk::Buffer<T> tails_;  // and from each item to the block's end
};

template <typename T, typename Pick>
void minMaxRows(Mat& image, int radius) {
  parallel_for({0, image.rows}, [&](const Range& rows) {
    const LineFilter<T, Pick> filter(image.cols, image.channels(), radius);
    for (int y = rows.start; y < rows.end; ++y) {
      filter.scan(image.ptr<T>(y), image.channels(), {0, filter.blockCount()});
      filter.merge(image.ptr<T>(y), image.channels(), {0, image.cols});
    }
  });
}

template <typename T, typename Pick>
void minMaxColumns(Mat& image, int radius) {
  const LineFilter<T, Pick> filter(image.rows, image.cols * image.channels(), radius);
  parallel_for({0, filter.blockCount()},
               [&](const Range& blocks) { filter.scan(image.ptr<T>(), image.step1(), blocks); });
  parallel_for({0, image.rows},
               [&](const Range& rows) { filter.merge(image.ptr<T>(), image.step1(), rows); });
}

template <typename T, typename Pick>
void filterInPlace(Mat& image, cv::Size radius) {
  if (radius.width > 0) minMaxRows<T, Pick>(image, radius.width);
  if (radius.height > 0) minMaxColumns<T, Pick>(image, radius.height);
}

}  // namespace

void minMaxFilter(const Mat& src, Mat& dst, cv::Size radius, int operation) {
  ZQ_ASSERT(src.dims == 2);
  src.copyTo(dst);
  if (radius.width == 0 || radius.height == 0) return;
  if (src.depth() > CV_64F) error(kErrorBadDepth, "unknown src depth");
  zvk::withDepthType(src.depth(), [&]<typename T>(T) {
    if (operation & kFilterMinimum) {
      filterInPlace<T, std::less<T>>(dst, radius);
    } else {
      filterInPlace<T, std::greater<T>>(dst, radius);
    }
  });
}

}  // namespace zq
