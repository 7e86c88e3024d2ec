/*
 * Adds, subtracts and blends signed 16-bit planes for the pyramid levels. Sums and differences
 * share one row loop that takes the vector operation as a parameter. The blend has two entrances:
 * the plane version gathers the row pointers of all frames and passes each row on as a block of
 * one row, so that padded planes work too, while rows are spread over threads.
 */
#include "fusion/level_arithmetic.h"

#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {
namespace {

using zvk::Mat;

// The sources come by value, so that they outlive a destination that is the same handle.
template <class Operation>
void combine(Mat src1, Mat src2, Mat& dst, Operation operation) {
  ZVK_ASSERT(src1.depth() == 3);
  ZVK_ASSERT(src2.depth() == 3);
  dst.create(src1.size(), zvk::k16SC1);
  for (int y = 0; y < src1.rows; ++y) {
    const auto* a = src1.ptr<int16_t>(y);
    const auto* b = src2.ptr<int16_t>(y);
    auto* out = dst.ptr<int16_t>(y);
    forEachVector<int16_t>(src1.cols, [&](auto d, int x) {
      hn::StoreU(operation(hn::LoadU(d, a + x), hn::LoadU(d, b + x)), d, out + x);
    });
  }
}

}  // namespace

void calc_diff_image16s(const Mat& src1, const Mat& src2, Mat& dst) {
  combine(src1, src2, dst, [](auto a, auto b) { return hn::SaturatedSub(a, b); });
}

void calc_add_image16s(const Mat& src1, const Mat& src2, Mat& dst) {
  combine(src1, src2, dst, [](auto a, auto b) { return hn::SaturatedAdd(a, b); });
}

void calc_mul_image16s(const std::vector<Mat>& image, const std::vector<Mat>& weightmask,
                       const Mat& dst, int bits) {
  ZVK_ASSERT(image.size() == weightmask.size());
  ZVK_ASSERT(image.size() >= 2);
  const auto weighRows = [&](const zvk::Range& rows) {
    // Each stripe has its own pointer lists, reused from row to row, so that threads share nothing
    // they write.
    std::vector<const int16_t*> imageRows(image.size());
    std::vector<const int16_t*> weightRows(image.size());
    for (int y = rows.start; y < rows.end; ++y) {
      for (size_t i = 0; i < image.size(); ++i) {
        imageRows[i] = image[i].ptr<int16_t>(y);
        weightRows[i] = weightmask[i].ptr<int16_t>(y);
      }
      calc_mul_data16s(imageRows, weightRows, dst.ptr<int16_t>(y), image[0].cols, 1, bits);
    }
  };
  zvk::parallel_for({0, image[0].rows}, weighRows, zvk::stripeHint(image[0].size()));
}

void calc_mul_data16s(const std::vector<const int16_t*>& imgdata,
                      const std::vector<const int16_t*>& weidata, int16_t* dst, int cols, int rows,
                      int bits) {
  ZVK_ASSERT(imgdata.size() == weidata.size());
  ZVK_ASSERT(imgdata.size() >= 2);
  const size_t frames = imgdata.size();
  const int16_t* const* images = imgdata.data();
  const int16_t* const* weights = weidata.data();
  // Counting in 32-bit lanes makes the 16-bit loads half as wide, so that a promoted product fills
  // one vector. Non-negative weights that sum to 32767 at most cannot overflow the sum.
  forEachVector<int32_t>(cols * rows, [=](auto d32, int x) {
    const hn::Rebind<int16_t, decltype(d32)> d16;
    auto sum = hn::Zero(d32);
    for (size_t i = 0; i < frames; ++i) {
      sum += hn::PromoteTo(d32, hn::LoadU(d16, images[i] + x)) *
             hn::PromoteTo(d32, hn::LoadU(d16, weights[i] + x));
    }
    // The shift rounds down. With 8 bits, weights 200 and 55 over two samples of 100 give 25500 >>
    // 8 = 99, and over two samples of -100 they give -100.
    hn::StoreU(hn::DemoteTo(d16, hn::ShiftRightSame(sum, bits)), d16, dst + x);
  });
}

}  // namespace zephyl
