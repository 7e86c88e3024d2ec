// Sharpening a RAW frame in its mosaic, with the merge library's tiled unsharp mask.
#pragma once

#include "imgcore/mat.h"
#include "imgcore/status.h"

namespace zephyl {

// Sharpens `src` (16-bit samples of `depth` bits in a mosaic of `bayer`) into `dst`, then copies
// the result back over `src`. Both are 16-bit single-channel matrices of one size, and `dst` has a
// buffer of its own, since the sharpening reads tiles of `src` with a border while its threads
// write `dst`. 0, or the sharpening's code with `src` left as it was.
Status raw_sharp(zvk::Mat& src, zvk::Mat& dst, int bayer, int depth, int strength);

}  // namespace zephyl
