// A separable filter in two parallel passes: every row into a whole intermediate image, then the
// columns of that in chunks of rows. It costs more memory than a ring buffer and needs no locks.
#pragma once

#include <memory>
#include <vector>

#include "imgcore/mat.h"

namespace zvk {

struct BaseRowFilter {
  virtual ~BaseRowFilter() = default;
  // `src` starts `anchor` pixels before the first output pixel.
  virtual void operator()(const uint8_t* src, uint8_t* dst, int width, int channels) const = 0;
  int ksize = 0;
  int anchor = 0;
};

// Threads share one column filter, so it keeps nothing from one call to the next.
struct BaseColumnFilter {
  virtual ~BaseColumnFilter() = default;
  // Writes `count` rows of `width` elements from count + ksize - 1 source rows.
  virtual void operator()(const uint8_t* const* src, uint8_t* dst, int dstStep, int count,
                          int width) const = 0;
  int ksize = 0;
  int anchor = 0;
};

class SepFilterEngine {
 public:
  // A negative column border means the row border. A constant border is 0.
  void init(std::shared_ptr<const BaseRowFilter> rowFilter,
            std::shared_ptr<const BaseColumnFilter> colFilter, int srcType, int dstType,
            int bufType, int rowBorderType, int columnBorderType = -1);

  // `dst` must already have the source's size; it may be the source.
  void apply(const Mat& src, Mat& dst);

 private:
  class SepRowFilter;
  class SepColFilter;

  void prepare(const Mat& src);

  Mat intermediate_;  // its extra last row is the filtered constant border
  Buffer<uint8_t> storage_;
  int srcType_ = 0;
  int dstType_ = 0;
  int bufType_ = 0;
  int rowBorderType_ = 0;
  int columnBorderType_ = 0;
  std::vector<int> borderTable_;  // the source byte behind each byte of the left and right border
  std::vector<uint8_t> constantRow_;
  std::vector<uint8_t> constantValue_;
  std::shared_ptr<const BaseRowFilter> rowFilter_;
  std::shared_ptr<const BaseColumnFilter> colFilter_;
};

// Converts up to four channel values to the type's depth, saturating, and repeats that pixel until
// `unrollTo` elements are written.
void scalarToRawData(const double scalar[4], void* destination, int type, int unrollTo = 0);

}  // namespace zvk
