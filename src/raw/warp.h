// Warping a frame onto the reference. A homography becomes two maps of offsets at a quarter of the
// RAW size, which tell for each pixel of the reference how far away the frame shows it.
#pragma once

#include "imgcore/mat.h"
#include "raw/homography.h"

namespace zephyl {

// Fills two 32FC1 maps that the caller has sized. Pixels behind the horizon keep their values.
void get_homo_offset(const HomoMatrix& homo, zvk::Mat& offsetX, zvk::Mat& offsetY);

// Offsets to coordinates inside the image, for zvk::warpBilinear.
void convert2Maps(const zvk::Mat& offsetX, const zvk::Mat& offsetY, zvk::Mat& mapX, zvk::Mat& mapY);

// Warps a mosaic of even size, at least 16 x 16, into dst, another buffer of that size. Each 16 x
// 16 block moves by an even number of pixels, so no sample changes its colour, and where
// neighbouring blocks disagree their fetches are blended.
void warp_rawimage_by_offsets(const zvk::Mat& raw, zvk::Mat& dst, const zvk::Mat& offsetX,
                              const zvk::Mat& offsetY);

// The same with the blocks' even offsets given, as 32SC1 maps of a sixteenth of the size.
void warp_rawimage(const zvk::Mat& raw, zvk::Mat& dst, const zvk::Mat& blockX,
                   const zvk::Mat& blockY);

}  // namespace zephyl
