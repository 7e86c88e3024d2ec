// Synthetic night scenes and the RAW bursts a hand-held camera would take of them, with the ground
// truth. Everything follows from the seeds.
//
//   const Scene scene({1024, 768});
//   const Camera camera{.pattern = QBP_GRBG, .gain = 16};
//   const std::vector<Frame> burst = shootBurst(scene, camera, {.evs = {-2, 0, 0, 0}, .shake = 6});
//
// Radiance is linear, white-balanced BGR (CV_32FC3) in which 1 is the sensor's white at 0 EV.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

#include "zephyl/zephyl.h"

namespace zephyl::test {

// A flat area of the scene. `area` stays clear of the patch's edges.
struct Patch {
  cv::Rect area;
  cv::Vec3f bgr;
};

// A street at night: sky, houses with lit windows, lamps, a cobbled road with texture at every
// scale, and a test chart. The layout scales with the size; below about 256 x 192 the chart's
// patches are only a few pixels wide.
class Scene {
 public:
  explicit Scene(cv::Size size, uint64_t seed = 1);
  // A scene of the caller's own radiance, without landmarks.
  explicit Scene(const cv::Mat& radiance);
  // Only texture, of every scale and in every place, between about 0.02 and 0.6.
  static Scene textured(cv::Size size, uint64_t seed = 1);

  cv::Mat radiance;
  std::vector<Patch> greys;    // six neutral patches, from 0.02 doubling to 0.64
  std::vector<Patch> colours;  // six coloured ones
  cv::Rect highlight;          // a sign with stripes of 2 and 6, clipped to plain white at 0 EV
  cv::Rect edge;               // holds one vertical step from 0.05 to 0.4, at its middle
};

struct Camera {
  QEN_BAYER_PATITEMN pattern = QBP_RGGB;
  int depth = 10;
  int blackLevel = 64;                                     // in counts of that depth
  std::array<float, 3> whiteBalance = {2.0f, 1.0f, 1.6f};  // R, G, B gains that make grey neutral
  float vignetting = 0;  // the corners need the gain 1 + vignetting
  float gain = 0;        // analogue gain, 1 at ISO 100; it scales the noise, and 0 gives none

  int whiteLevel() const { return (1 << depth) - 1; }
  uint32_t format() const;

  // Shot plus read noise of a sample; both in units of white, above black.
  float noiseVariance(float signal) const;

  // The gain that undoes the vignetting at (u, v), both from 0 to 1 across the frame.
  float shadingGain(float u, float v) const;
  // shadingGain on a grid that spans the frame, row by row.
  std::vector<float> shadingTable(int columns = 17, int rows = 13) const;
};

// A flat rectangle in front of the scene; an empty area means none.
struct MovingObject {
  cv::Rect area = {};   // in the scene's coordinates, in the reference frame
  cv::Point step = {};  // pixels from one frame to the next
  cv::Vec3f bgr = {0.6f, 0.6f, 0.6f};
};

// One exposure.
struct Shot {
  float ev = 0;
  cv::Matx33d frameToScene = cv::Matx33d::eye();  // where each pixel of the frame looks
  float blur = 0;                                 // sigma of a Gaussian, in pixels
  MovingObject object = {};
  uint64_t seed = 1;  // of the noise
};

struct Burst {
  std::vector<float> evs = {0};
  int reference = 0;   // the frame that is not moved against the scene
  float shake = 0;     // largest shift of the others, in pixels
  float rotation = 0;  // largest rotation about the centre, in degrees
  MovingObject object = {};
  uint64_t seed = 1;
};

struct Frame {
  cv::Mat raw;  // CV_16UC1 with packed rows
  uint32_t format = 0;
  Shot shot;

  OvraImage image() const;
};

// What the frame would show without mosaic, vignetting, clipping or noise, at 0 EV.
cv::Mat groundTruth(const Scene& scene, const Shot& shot);

Frame shoot(const Scene& scene, const Camera& camera, const Shot& shot = {});

// The same frame without noise, for measuring what a denoiser left.
Frame shootClean(const Scene& scene, Camera camera, const Shot& shot = {});

std::vector<Shot> planBurst(cv::Size size, const Burst& burst);
std::vector<Frame> shootBurst(const Scene& scene, const Camera& camera, const Burst& burst);

}  // namespace zephyl::test
