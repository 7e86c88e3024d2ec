/*
 * Filters an image in two passes, rows into intermediate_ and then columns from there into the
 * destination. init checks and stores the filters, types and borders, and must come before apply.
 * For each source, prepare sizes the buffers and works out the border, which both passes then only
 * read. The destination may be the source because nothing is written to it until the intermediate
 * image is full. As prepare rewrites members, an engine serves one apply at a time.
 */
#include "imgcore/sep_filter.h"

#include <algorithm>
#include <cstring>

#include "imgcore/depth_dispatch.h"
#include "imgcore/parallel.h"

namespace zvk {

void scalarToRawData(const double scalar[4], void* destination, int type, int unrollTo) {
  const int cn = channelsOf(type);
  ZVK_ASSERT(cn <= 4);
  withDepthType(depthOf(type), [&]<typename T>(T) {
    for (int i = 0; i < std::max(cn, unrollTo); ++i) {
      zephyl::storeUnaligned(static_cast<T*>(destination) + i, convertElement<T>(scalar[i % cn]));
    }
  });
}

class SepFilterEngine::SepRowFilter final : public ParallelLoopBody {
 public:
  SepRowFilter(const SepFilterEngine& engine, const Mat& src) : engine_(engine), src_(src) {}

  void operator()(const Range& rows) const override {
    const BaseRowFilter& filter = *engine_.rowFilter_;
    const std::vector<int>& table = engine_.borderTable_;
    const size_t leftBytes = filter.anchor * src_.elemSize();
    const size_t rowBytes = src_.cols * src_.elemSize();
    // A private copy for this stripe, since stripes may run at the same time. Under a constant
    // border the table is empty, and the copied bytes already are the border.
    std::vector<uint8_t> padded = engine_.constantRow_;
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* row = src_.ptr(y);
      std::memcpy(&padded[leftBytes], row, rowBytes);
      for (size_t i = 0; i < table.size(); ++i) {
        // The table holds the left border first, then the right. With one-byte pixels, width 10,
        // ksize 5 and anchor 2, entries 0 and 1 go to bytes 0 and 1, entries 2 and 3 to bytes 12
        // and 13.
        padded[i < leftBytes ? i : i + rowBytes] = row[table[i]];
      }
      filter(padded.data(), engine_.intermediate_.ptr(y), src_.cols, src_.channels());
    }
  }

 private:
  const SepFilterEngine& engine_;
  const Mat& src_;
};

// Claims its own chunks in place of the stripe it is given, because every chunk pays for a whole
// kernel height before its first row. Their size does not follow the thread count: a running sum
// of floats rounds differently when it starts at another row.
class SepFilterEngine::SepColFilter final : public ParallelLoopBody {
 public:
  SepColFilter(const SepFilterEngine& engine, const Mat& dst)
      : engine_(engine),
        dst_(dst),
        chunk_(std::max(dst.rows / kChunks, 2 * engine.colFilter_->ksize)) {}

  void operator()(const Range&) const override {
    const BaseColumnFilter& filter = *engine_.colFilter_;
    std::vector<const uint8_t*> rows(chunk_ + filter.ksize - 1);
    // With 1080 rows and ksize 5 the chunk is max(33, 10) = 33, so claims start at 0, 33, 66 and
    // so on; the last, at 1056, gets 24 rows. nextRow_ is not reset, so each pass needs a new
    // object.
    for (int start; (start = nextRow_.fetch_add(chunk_)) < dst_.rows;) {
      const int count = std::min(chunk_, dst_.rows - start);
      for (int i = 0; i < count + filter.ksize - 1; ++i) {
        const int y =
            borderInterpolate(start - filter.anchor + i, dst_.rows, engine_.columnBorderType_);
        rows[i] = engine_.intermediate_.ptr(y < 0 ? dst_.rows : y);
      }
      filter(rows.data(), dst_.ptr(start), dst_.step, count,
             dst_.cols * channelsOf(engine_.dstType_));
    }
  }

 private:
  static constexpr int kChunks = 32;  // four for each of eight threads

  const SepFilterEngine& engine_;
  const Mat& dst_;
  const int chunk_;
  mutable std::atomic<int> nextRow_ = 0;
};

void SepFilterEngine::init(std::shared_ptr<const BaseRowFilter> rowFilter,
                           std::shared_ptr<const BaseColumnFilter> colFilter, int srcType,
                           int dstType, int bufType, int rowBorderType, int columnBorderType) {
  ZVK_ASSERT(rowFilter && colFilter);
  const Size ksize = {rowFilter->ksize, colFilter->ksize};
  const struct { int x, y; } anchor = {rowFilter->anchor, colFilter->anchor};
  ZVK_ASSERT(0 <= anchor.x && anchor.x < ksize.width && 0 <= anchor.y && anchor.y < ksize.height);

  srcType_ = srcType;
  dstType_ = dstType;
  bufType_ = bufType;
  rowBorderType_ = rowBorderType;
  columnBorderType_ = columnBorderType < 0 ? rowBorderType : columnBorderType;
  rowFilter_ = std::move(rowFilter);
  colFilter_ = std::move(colFilter);

  constexpr double kZero[4] = {};
  const int channels = channelsOf(srcType);
  constantValue_.resize(elemSizeOf(srcType));
  // A 6-channel pixel is written as a 4-channel type stretched to 6 elements, which keeps within
  // scalarToRawData's limit of four channels.
  scalarToRawData(kZero, constantValue_.data(), makeType(depthOf(srcType), std::min(channels, 4)),
                  channels);
}

void SepFilterEngine::prepare(const Mat& src) {
  // Not a buffer of the matrix's own, in which sums of doubles would be misaligned.
  if (intermediate_.size() != Size{src.cols, src.rows + 1} || intermediate_.type() != bufType_) {
    // One row more than the source: 640 by 480 takes 307200 + 640 elements. storage_ has to live
    // as long as the Mat laid over it.
    storage_ = allocateBuffer<uint8_t>((src.total() + src.cols) * elemSizeOf(bufType_));
    intermediate_ = Mat(src.rows + 1, src.cols, bufType_, storage_.get());
  }

  const int pixelBytes = elemSizeOf(srcType_);
  constantRow_.resize((src.cols + rowFilter_->ksize) * pixelBytes);
  for (size_t i = 0; i < constantRow_.size(); ++i) constantRow_[i] = constantValue_[i % pixelBytes];
  if (columnBorderType_ == kBorderConstant) {
    (*rowFilter_)(constantRow_.data(), intermediate_.ptr(src.rows), src.cols, src.channels());
  }

  // Cleared before the return, so that entries from an earlier call cannot overwrite a constant
  // border.
  borderTable_.clear();
  if (rowBorderType_ == kBorderConstant) return;
  for (int i = 0; i < rowFilter_->ksize - 1; ++i) {
    // For width 10, ksize 5 and anchor 2, i from 0 to 3 gives -2, -1, 10 and 11, the columns just
    // outside the row.
    const int outside = i - rowFilter_->anchor + (i < rowFilter_->anchor ? 0 : src.cols);
    const int x = borderInterpolate(outside, src.cols, rowBorderType_);
    for (int byte = 0; byte < pixelBytes; ++byte) borderTable_.push_back(x * pixelBytes + byte);
  }
}

void SepFilterEngine::apply(const Mat& src, Mat& dst) {
  ZVK_ASSERT(src.size() == dst.size());
  prepare(src);
  constexpr size_t kMostSerialSamples = 1 << 20;
  const double hint = src.total() * src.channels() > kMostSerialSamples ? -1 : 0;
  parallel_for({0, src.rows}, SepRowFilter(*this, src), hint);
  parallel_for({0, src.rows}, SepColFilter(*this, dst), hint);
}

}  // namespace zvk
