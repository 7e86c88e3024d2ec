#include "picture/burst_simulation.h"

namespace zephyl::bench {
namespace {

constexpr float kShake = 8;         // pixels between frames of a steady hand
constexpr float kRotation = 0.25f;  // degrees
// The photograph's white at 0 EV, a little below the sensor's, so that only its brightest
// highlights clip.
constexpr float kWhite = 0.9f;

}  // namespace

SimulatedBurst simulateBurst(const cv::Mat& linearBgr, const Exposure& exposure, uint64_t seed) {
  SimulatedBurst burst;
  burst.camera = {.vignetting = 0.5f, .gain = exposure.gain};
  const test::Scene scene(linearBgr * kWhite);
  const std::vector<test::Shot> shots =
      test::planBurst(scene.radiance.size(), {.evs = kBracket,
                                              .reference = kReference,
                                              .shake = kShake,
                                              .rotation = kRotation,
                                              .seed = seed});
  for (const test::Shot& shot : shots) {
    burst.noisy.push_back(test::shoot(scene, burst.camera, shot));
    burst.clean.push_back(test::shootClean(scene, burst.camera, shot));
  }
  return burst;
}

}  // namespace zephyl::bench
