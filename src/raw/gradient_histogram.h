// How sharp an image is, from the histogram of its gradients. Frame selection and the burst merge
// library each look through their own window.
#pragma once

#include <array>
#include <cstdint>

#include "imgcore/mat.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct GradientHistogram {
  // Counts |right - centre| + |below - centre| of an 8UC1 image over the window, which must leave
  // out the last column and row. It may be empty.
  void count(const zvk::Mat& gray, const OvraRect& window);

  int64_t sum() const;
  // The sum of the largest twentieth of the gradients.
  int64_t sumOfStrongest() const;

  std::array<uint32_t, 512> bins = {};
};

// Frame selection's windows: the middle three fifths, or a face given at twice the image's scale.
OvraRect centralSharpnessWindow(zvk::Size gray);
OvraRect faceSharpnessWindow(zvk::Size gray, const OvraRect& face);

// The burst merge library's window: the middle two thirds.
constexpr OvraRect burstSharpnessWindow(zvk::Size gray) {
  return {gray.width / 6, gray.height / 6, 5 * gray.width / 6, 5 * gray.height / 6};
}

}  // namespace zephyl
