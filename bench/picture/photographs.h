// The photographs that the night photograph is judged on, and the one list that splits them into
// those the networks may learn from and those that choose between trained weights.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace zephyl::bench {

enum class Role { kTraining, kValidation };

struct Photograph {
  std::string name;
  Role role;
  cv::Mat rgb;  // CV_8UC3, sRGB-coded, R, G, B
};

// Every photograph of that role, in the list's order, cut to 4:3 at the centre: the wallpapers,
// from the folder where their package installs them, resized by area to 1600 x 1200; the
// denoisers' own, smaller photographs at their own size. Throws when one cannot be read.
std::vector<Photograph> photographs(Role role);

// The names of that role, without reading anything.
std::vector<std::string> photographNames(Role role);

// sRGB-coded bytes to linear light, B, G, R (CV_32FC3), 1 at the coding's white.
cv::Mat linearBgr(const cv::Mat& rgb);

}  // namespace zephyl::bench
