// The portrait, face and sky masks of the reference, which the noise back-fill, the saturation and
// the fusion treat apart.
#pragma once

#include "pipeline/raw_hdr.h"

namespace zephyl {

// Leaves both masks empty when the capture has no faces. The segmenter and the face-mask module
// that make them from faces are not part of this build, so a capture with faces goes on without
// them, as one without. 0.
int getportraitmask(RAW_HDR& hdr, Frames& hdrArray, zvk::Mat& portrait, zvk::Mat& face,
                    faceInfo* faces, int count);

// Nothing unless the sky segmentation is switched on, which the exports never do. 0.
int get_sky_mask(RAW_HDR& hdr);

// Clears the highlight ghosts inside the portrait (a mask of the ghosts' size, or empty), and
// smooths what is left.
void RefineHLGhostInPortraitCase(zvk::Mat& face_mask, zvk::Mat& hl_ghost);

// Turns a square mask of side `width` by 90, 180 or 270 degrees; other angles leave it.
void rotate_mask(uint8_t* mask, int width, int height, int angle);

}  // namespace zephyl
