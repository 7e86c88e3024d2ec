// How much each of four exposure brackets counts at each pixel.
//
// A frame weighs by how well it is exposed there: the darkest fully in the highlights, the
// brightest fully in the shadows, the two between on bell curves. A pixel's four weights sum to
// 2^bits - 1, less what truncation loses; one that no frame exposes well goes to the reference,
// frame 2.
//
// Sources and masks are single 16-bit planes of one size. The masks are the caller's to allocate
// and may share their buffers with the sources.
#pragma once

#include <vector>

#include "imgcore/mat.h"

namespace zephyl {

// By the plain curves, the same in every camera mode.
void calc_weight_mask(const std::vector<zvk::Mat>& src, const std::vector<zvk::Mat>& weight_mask,
                      int bits);

// With the camera mode's curves and smoothing. The 8-bit ghost masks, of the sources' size, fade
// out frames 0 and 1.
void calc_weight_mask(const std::vector<zvk::Mat>& src, const std::vector<zvk::Mat>& weight_mask,
                      const zvk::Mat& highlightGhosts, const zvk::Mat& otherGhosts, int bits,
                      int fusion_num);

// Likewise, and hands the portrait to the reference frame unless that is close to clipping. The
// portrait mask may have any size.
void calc_weight_mask_face_keepportrait(const std::vector<zvk::Mat>& src,
                                        const zvk::Mat& portraitMask,
                                        const std::vector<zvk::Mat>& weight_mask,
                                        const zvk::Mat& highlightGhosts,
                                        const zvk::Mat& otherGhosts, int bits, int fusion_num);

}  // namespace zephyl
