// Saturating element-wise arithmetic on the signed 16-bit planes of a pyramid. A destination may be
// one of the sources.
#pragma once

#include <cstdint>
#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

// Both create dst with the size of src1.
void calc_diff_image16s(const zvk::Mat& src1, const zvk::Mat& src2, zvk::Mat& dst);
void calc_add_image16s(const zvk::Mat& src1, const zvk::Mat& src2, zvk::Mat& dst);

// dst = (sum of image[i] * weightmask[i]) >> bits, into a dst that has the images' size already.
// The weights may be larger.
void calc_mul_image16s(const std::vector<zvk::Mat>& image, const std::vector<zvk::Mat>& weightmask,
                       const zvk::Mat& dst, int bits);

// The same on rows x cols samples without padding.
void calc_mul_data16s(const std::vector<const int16_t*>& imgdata,
                      const std::vector<const int16_t*>& weidata, int16_t* dst, int cols, int rows,
                      int bits);

}  // namespace zephyl
