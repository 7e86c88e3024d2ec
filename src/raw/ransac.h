// A homography from point pairs of which some are wrong: fit random samples of five, keep the model
// that most pairs agree with, and refit it to those. Only what a shaking hand can cause is
// accepted.
//
// Nothing here allocates, and the same pairs always give the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgcore/geometry.h"
#include "raw/homography.h"

namespace zephyl {

inline constexpr int kNoPlausibleModel = -1;
inline constexpr int kTooFewPairs = -2;  // fewer than five, or no five that are well spread
inline constexpr int kDegeneratePoints = -3;

// The bytes of work memory, aligned as a float, that so many pairs need.
constexpr size_t ransacWorkspaceSize(int pairs) {
  return pairs * (sizeof(int32_t) + 4 * sizeof(float));
}

// Points of the reference, and where the frame shows them.
template <typename Float>
struct BasicPointPairs {
  PointD ref(int i) const { return {refX[i], refY[i]}; }
  PointD cur(int i) const { return {curX[i], curY[i]}; }
  operator BasicPointPairs<const float>() const { return {refX, refY, curX, curY, count}; }

  Float* refX;
  Float* refY;
  Float* curX;
  Float* curY;
  int count;
};
using PointPairs = BasicPointPairs<const float>;
using PointPairBuffer = BasicPointPairs<float>;

// 0 or one of the codes above; the model is of use only after 0. `size` is the images'. This is the
// burst merge library's form, which leaves the identity when there are too few pairs.
int estimateHomography(void* workspace, zvk::Size size, const PointPairs& pairs, Homography& model);

// The night pipeline's form, which leaves the mean shift, if plausible, when there are too few.
int RansacPerspective(void* workspace, int width, int height, const float* refX, const float* refY,
                      const float* curX, const float* curY, int n, double A[4], double t[2],
                      double p[2]);

// Draws up to `want` pairs that are more than minDist apart, and no three in line, in both images.
// Shuffles `index`, a permutation of the pairs, and advances the generator's state.
int drawSample(int32_t* index, const PointPairs& pairs, PointPairBuffer& sample, int want,
               uint64_t& state, int minDist);

// The least-squares model of at least four pairs: 0, or kDegeneratePoints with the mean shift when
// the reference points lie on one line.
int calcPerspectiveMatrix(const PointPairs& pairs, Homography& model);

// Whether, all over an image of that size, the model scales by less than 5 % and turns or shears by
// less than about 4 degrees.
bool isPlausibleHomography(zvk::Size size, const Homography& model);

// How many draws find an all-inlier sample with 99 % confidence; at most 1000.
int updateIterNum5(int inliers, int pairs);

}  // namespace zephyl
