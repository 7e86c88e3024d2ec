// The standard image operations on zvk::Mat. All but the box filter are OpenCV's own.
//
// Each creates its destination, which may be the source handle itself. Borders are reflect-101.
#pragma once

#include <vector>

#include "imgcore/mat.h"

namespace zvk {

enum Interpolation : int { kInterNearest = 0, kInterLinear = 1, kInterArea = 3 };

void resize(const Mat& src, Mat& dst, Size size, int interpolation = kInterLinear);

// An empty size means half the source's, rounded up, or twice the source's.
void pyrDown(const Mat& src, Mat& dst, Size size = {});
void pyrUp(const Mat& src, Mat& dst, Size size = {});

// Levels 0 to maxLevel; level 0 shares the source's buffer.
void buildPyramid(const Mat& src, std::vector<Mat>& levels, int maxLevel);

// dst = saturate(src x scale + offset), rounded to nearest, in another depth.
void convertTo(const Mat& src, Mat& dst, int depth, double scale = 1, double offset = 0);

void cvtColorBGR2Gray(const Mat& src, Mat& dst);

// Takes our border codes; a constant border is 0.
void copyMakeBorder(const Mat& src, Mat& dst, int top, int bottom, int left, int right,
                    int borderType = kBorderReflect101);

// Contrast-limited adaptive equalisation of one 8-bit or 16-bit unsigned channel.
void applyCLAHE(const Mat& src, Mat& dst, double clipLimit, Size tiles);

// The mean (or sum) over a centred window, which must be smaller than the image both ways. A
// negative depth keeps the source's. Runs on SepFilterEngine and may work in place.
void boxFilter(const Mat& src, Mat& dst, int depth, Size ksize, bool normalize = true,
               int borderType = kBorderReflect101);

// The brightest component of each pixel of an 8UC3 image.
void cvtColorBGR2Max(const Mat& src, Mat& dst);

// Samples an 8UC1 image of at least 2 x 2 at (mapX, mapY), two 32FC1 maps of its size, with 7-bit
// weights. Outside the image the nearest cell is used with the coordinate's own fraction.
void warpBilinear(const Mat& src, Mat& dst, const Mat& mapX, const Mat& mapY);

}  // namespace zvk
