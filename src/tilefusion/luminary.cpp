// Splits each mosaic, inside its own buffer, into four half planes at the working scale, and makes
// the luminance on which it is aligned.
#include <algorithm>

#include "tilefusion/claim.h"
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

  // Plane 0 only ever overwrites samples that have been read; the others wait in scratch memory.
  void operator()(int frame) const {
    zq::Mat& mosaic = context_.input[frame];
    zq::Mat stacked(4 * hrows_, hcols_, CV_16S, mosaic.data);
    zq::Mat waiting = allocateLarge(3 * hrows_, hcols_, CV_16S);
    zq::Mat& luma = context_.lumas[frame] = allocateLarge(hrows_, hcols_, CV_16S);
    for (int y = 0; y < hrows_; ++y) {
      const std::array rows = {stacked.ptr<int16_t>(y), waiting.ptr<int16_t>(y),
                               waiting.ptr<int16_t>(hrows_ + y),
                               waiting.ptr<int16_t>(2 * hrows_ + y)};
      splitRow(mosaic.ptr<int16_t>(2 * y), 0, rows[0], rows[1]);
      splitRow(mosaic.ptr<int16_t>(2 * y + 1), 2, rows[2], rows[3]);
      sumToLuma(rows, luma.ptr<int16_t>(y));
    }
    waiting.copyTo(stacked.rowRange(hrows_, 4 * hrows_));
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
};

}  // namespace

void splitFrames(SorvaneContext& context) {
  claimEach({0, context.count}, SorvaneLuminaryBody(context));
}

}  // namespace zephyl
