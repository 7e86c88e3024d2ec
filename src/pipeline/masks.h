// The portrait, face and sky masks of the reference, which the noise back-fill, the saturation and
// the fusion treat apart.
#pragma once

#include "pipeline/raw_hdr.h"
#include "runstate/globals.h"

namespace zephyl {

// The portrait and face masks of the reference (the last of `count` levels), at a quarter of its
// size; both stay empty when the capture has no faces. Rewrites the faces' orientation codes as
// angles. 0, or the code of the first module that failed.
int getportraitmask(RAW_HDR& hdr, Frames& hdrArray, zvk::Mat& portrait, zvk::Mat& face,
                    faceInfo* faces, int count);

// The two halves of getportraitmask, for a capture that releases the reference's pixels in
// between. First the quarter-size 8-bit BGR thumbnail of the reference, which needs the ghost
// masks; then the masks of that thumbnail, which rewrite the faces' orientation codes.
zvk::Mat portraitThumbnail(RAW_HDR& hdr, Frames& hdrArray, int count);
int portraitMasks(zvk::Mat& thumb, zvk::Mat& portrait, zvk::Mat& face, faceInfo* faces);

// Whether the portrait segmenter can turn the thumbnail as a face orientation asks: the codes 1, 2,
// 4 and 8, or an angle of 0, 90, 180, 270 or 360 degrees. Any other makes getportraitmask fail.
bool isKnownFaceOrientation(int32_t orientation);

// Whether this camera mode wants the portrait mask hard: cut at the middle, eroded by a pixel and
// softened again over 5 x 5 (what hardenPortraitMask does, on an 8-bit mask in place).
bool hardensPortrait(int32_t cameraMode);
void hardenPortraitMask(zvk::Mat& mask);

// The portrait segmenter's mask of an 8-bit BGR image, turned like the first face, in `dst` at the
// image's size.
int get_portrait_mask(zvk::Mat& src_bgr, zvk::Mat& dst, faceInfo* faces);

// The smallest face, in pixels a side of the frame, that gets a face mask: one pixel of the
// quarter-size thumbnail.
inline constexpr int kSmallestFace = 4;

// The face-mask module's mask of the faces (rectangles at four times the image's scale), softened.
// Faces smaller than kSmallestFace add nothing to it.
int get_face_mask(zvk::Mat& src, zvk::Mat& dst, faceInfo* faces);

// When the pipeline's parameters ask for it and the device is turned by a quarter turn or none:
// the scene segmenter's labels of the reference thumbnail in `sky_mask`, and from them and the
// reference's grey `sky_weight`. 0, or the segmenter's code.
int get_sky_mask(RAW_HDR& hdr);

// `sky_weight` from `sky_mask` and the reference's grey thumbnail: dark sky weighs most, and a sky
// of less than 2 % of the picture weighs nothing.
void get_sky_weight(RAW_HDR& hdr);

// The segmentation already ran inside get_sky_mask; this only marks the end of it. 0.
int wait_sky_seg_thread(DuskweaveHandle* handle);

// Clears the highlight ghosts inside the portrait (a mask of the ghosts' size, or empty), and
// smooths what is left.
void RefineHLGhostInPortraitCase(zvk::Mat& face_mask, zvk::Mat& hl_ghost);

// Turns a square mask of side `width` by 90, 180 or 270 degrees; other angles leave it.
void rotate_mask(uint8_t* mask, int width, int height, int angle);

}  // namespace zephyl
