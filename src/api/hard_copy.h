// Letting the DSP reach a capture's buffers: registering them, and, in hard-copy mode, replacing
// the caller's by shared buffers of our own.
#pragma once

#include <span>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// Registers plane 0 of the record's ImgNum images, or takes the registration back. kBadArgument
// unless there are 1 to 20 of them.
Status register_buf(const InputInfo* info, bool reg);

// A buffer whose area is a multiple of 2,048 although its width is not one of 64 ends in 8 rows of
// padding (4000 x 3008 holds 4000 x 3000), which its copy leaves out.
int hardCopyHeight(const OvraImage& source);

// Describes and allocates, but does not fill, a copy of plane 0. The copy keeps at least
// `minHeight` rows (up to the source's own), so that an output copy holds every row of the frames
// that the pipeline writes into it even where its own padding rule would cut them.
Status AllocOffScreenBySrc(const OvraImage* src, OvraImage* dst, int minHeight = 0);

// Plane 0, for as many rows as the shorter of the two has.
void copyPlane(const OvraImage& from, const OvraImage& to);

// kBadArgument when there is nothing to release.
Status ReleaseOffScreen(OvraImage* img);
void releaseHardCopies(std::span<OvraImage> images);

}  // namespace zephyl
