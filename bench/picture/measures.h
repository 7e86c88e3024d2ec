// What a person sees in a developed picture, measured against its noiseless twin. The pictures are
// the library's output as a display decodes it: B, G, R (CV_32FC3) from 0 to 1023.
#pragma once

#include <opencv2/core.hpp>

namespace zephyl::bench {

inline constexpr double kOutputWhite = 1023;

double outputPsnr(const cv::Mat& picture, const cv::Mat& clean);

// Log luma through a band pass of about 1 to 3 pixels: the fine detail, in which noise and its
// removal show first.
cv::Mat detailBand(const cv::Mat& picture);

// The correlation of two pictures' detail bands, from -1 to 1, away from the borders.
double detailCorrelation(const cv::Mat& picture, const cv::Mat& truth);

// The pixels where the truth's luma is nearly flat: its spread over 11 x 11 pixels below 1.5
// levels, or the flattest tenth of the picture where less is that flat. CV_8U, 255 where flat.
cv::Mat flatAreas(const cv::Mat& truth);

// The spread of the luma's error against the noiseless twin over the flat areas.
double flatNoise(const cv::Mat& picture, const cv::Mat& clean, const cv::Mat& flat);

// The area of that size whose truth holds the most detail, on a grid of half its size.
cv::Rect mostDetailed(const cv::Mat& truth, cv::Size size);

}  // namespace zephyl::bench
