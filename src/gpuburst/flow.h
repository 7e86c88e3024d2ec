// The dense optical flow from the reference into another frame, at half size: dense inverse search
// on pyramids of their gray images, from the coarsest level down to a quarter of the frame's size.
#pragma once

#include "gpuburst/handle.h"

namespace zephyl::gpuburst {

// The gray image of the frame being processed, from its luminance.
void OclCalGrayImg(OclMfHandle& handle);

// What every search needs of the reference: gray image, pyramid, gradients and patch tensors.
void OclMfRefPrepare(OclMfHandle& handle);

// From the current gray image into the handle's flow, which is zero for frames too small to search.
void OclMfFlow(OclMfHandle& handle);

}  // namespace zephyl::gpuburst
