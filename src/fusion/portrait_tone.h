// Brings a portrait in the tone-mapped thumbnail back towards the brightness it had before HDR.
//
// `thumbnail`, changed in place, and `before` hold 10-bit codes; `portrait` is an 8-bit mask of at
// least their size. Pixels that were clipped before are not measured.
#pragma once

#include "imgcore/mat.h"

namespace zephyl {

// Lifts each quarter of the tonal range by what it lost, through one smooth curve. If any did lose,
// the mask is smoothed in place first.
void restorePortraitCurve(const zvk::Mat& thumbnail, const zvk::Mat& portrait,
                          const zvk::Mat& before);

// Then corrects the mean by up to 20 % either way, sparing the highlights.
void restorePortraitMean(const zvk::Mat& thumbnail, const zvk::Mat& portrait,
                         const zvk::Mat& before);

}  // namespace zephyl
