// Splits each mosaic, inside its own buffer, into four half planes at the working scale, and makes
// the luminance on which it is aligned.
#include <algorithm>

#include "imgcore/zq_parallel.h"
#include "tilefusion/context.h"
#include "tilefusion/gain_lut.h"

namespace zephyl {
namespace {

class SorvaneLuminaryBody {
 public:
  explicit SorvaneLuminaryBody(SorvaneContext& context)
      : context_(context),
        hrows_(context.hrows()),
        hcols_(context.hcols()),
        lut_(makeNormalizingLut(context.blacklevel, context.whitelevel, context.wbgain)) {
    context.planes.resize(context.count);
    context.lumas.resize(context.count);
  }

  // The stacked planes take the place of the mosaic they are made from, so every row is split
  // into scratch memory first, by all threads, and moved in only once the whole mosaic is read.
  void operator()(int frame) {
    zq::Mat& mosaic = context_.input[frame];
    zq::Mat stacked(4 * hrows_, hcols_, CV_16S, mosaic.data);
    zq::Mat& luma = context_.lumas[frame] = allocateLarge(hrows_, hcols_, CV_16S);
    zq::parallel_for({0, hrows_}, [&](const zq::Range& range) {
      for (int y = range.start; y < range.end; ++y) {
        const std::array rows = {scratch_.ptr<int16_t>(y), scratch_.ptr<int16_t>(hrows_ + y),
                                 scratch_.ptr<int16_t>(2 * hrows_ + y),
                                 scratch_.ptr<int16_t>(3 * hrows_ + y)};
        splitRow(mosaic.ptr<int16_t>(2 * y), 0, rows[0], rows[1]);
        splitRow(mosaic.ptr<int16_t>(2 * y + 1), 2, rows[2], rows[3]);
        sumToLuma(rows, luma.ptr<int16_t>(y));
      }
    });
    copyInBands(scratch_, stacked);
    for (int p = 0; p < 4; ++p)
      context_.planes[frame][p] = stacked.rowRange(p * hrows_, (p + 1) * hrows_);
  }

 private:
  void splitRow(const int16_t* row, int position, int16_t* even, int16_t* odd) const {
    const int16_t* evenTable = lut_.table(position);
    const int16_t* oddTable = lut_.table(position + 1);
    for (int x = 0; x < hcols_; ++x) {
      odd[x] = oddTable[row[2 * x + 1]];
      even[x] = evenTable[row[2 * x]];
    }
  }

  void sumToLuma(const std::array<int16_t*, 4>& rows, int16_t* __restrict luma) const {
    const int shift = 16 - context_.lumabits, most = context_.lumamax;
    for (int x = 0; x < hcols_; ++x) {
      const int sum = rows[0][x] + rows[1][x] + rows[2][x] + rows[3][x];
      luma[x] = static_cast<int16_t>(std::clamp(sum >> shift, 0, most));
    }
  }

  SorvaneContext& context_;
  const int hrows_, hcols_;
  const SorvaneGainLut lut_;
  zq::Mat scratch_ = allocateLarge(4 * hrows_, hcols_, CV_16S);  // one frame's four planes
};

}  // namespace

// One frame after the other, each split by all threads: a burst may be as short as two frames.
void splitFrames(SorvaneContext& context) {
  SorvaneLuminaryBody body(context);
  for (int frame = 0; frame < context.count; ++frame) body(frame);
}

}  // namespace zephyl
