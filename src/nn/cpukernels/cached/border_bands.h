// Pads the input of a float 3x3 kernel band by band.
//
// A padded copy of a whole image would travel to main memory and back before the kernel reads it.
// A band of rows stays in the second-level cache, and the results are the same.
#pragma once

#include "nn/cpukernels/cached/cached_kernels.h"

namespace zephyl::nn {

// Calls `convolve` with records without pads that together cover the output of `args`. Uses no
// more of the border buffer than the whole padded input would.
void forEachBorderedBand(QenN_ConvCachedArgs* args, int stride,
                         void (*convolve)(const QenN_ConvCachedArgs& band));

}  // namespace zephyl::nn
