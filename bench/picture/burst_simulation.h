// A photograph taken again at night by the camera, hand-held: its linear light becomes a bracketed
// burst of RAW frames in the camera's mosaic, with black level, vignetting, shot and read noise,
// and the same burst without noise, so that each development has a noiseless twin.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/scene.h"

namespace zephyl::bench {

// How dark the scene is, as the sensor's gain (1 at ISO 100), which scales the noise: the darker,
// the more gain brings the frames at 0 EV to the same levels.
struct Exposure {
  const char* name;
  float gain;
};
inline constexpr std::array kExposures = {
    Exposure{"dim room", 4},
    Exposure{"evening", 12},
    Exposure{"night street", 32},
};

// Three darker brackets and five frames at 0 EV, of which the first is the reference.
inline const std::vector<float> kBracket = {-4, -2, -2, 0, 0, 0, 0, 0};
inline constexpr int kReference = 3;

struct SimulatedBurst {
  test::Camera camera;
  std::vector<test::Frame> noisy;
  std::vector<test::Frame> clean;  // the same shots without noise
};

// The burst of linear light (B, G, R, 1 at the photograph's white) at that exposure. The shake,
// the noise and everything else follow from the seed.
SimulatedBurst simulateBurst(const cv::Mat& linearBgr, const Exposure& exposure, uint64_t seed);

}  // namespace zephyl::bench
