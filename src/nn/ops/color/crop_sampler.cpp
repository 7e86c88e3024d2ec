/*
 * Turns an angle, a zoom, a crop size, an output centre and a source point into the 16.16 start
 * and steps that rotatedSource sums for each output pixel.
 */
#include "nn/ops/color/crop_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyl::nn::color {
namespace {

// A float times 65536, truncated, saturating at the 32-bit limits.
int32_t toFixed(float value) {
  const double scaled = static_cast<double>(value) * 65536.0;
  // std::clamp passes a NaN through, and casting one to an integer is undefined.
  if (std::isnan(scaled)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(scaled, kMin, kMax));
}

}  // namespace

RotationSteps rotationSteps(const QenN_RotateParams& params, int outHeight, int outWidth) {
  const float zoom = params.zoom;
  const float sy = zoom * static_cast<float>(params.cropHeight) / static_cast<float>(outHeight);
  // With angle 0, zoom 1 and a crop twice as wide as the output, sx is 2, so a becomes 131072 and
  // b 0.
  const float sx = zoom * static_cast<float>(params.cropWidth) / static_cast<float>(outWidth);
  const auto theta = static_cast<float>(static_cast<double>(params.angle) * 0.017453292516666667);
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const float a = c * sx;
  const float b = s * sx;
  const float d = c * sy;
  const float e = s * sy;
  const auto centreX = static_cast<float>(params.centreX);
  const auto centreY = static_cast<float>(params.centreY);
  // Output pixel (centreX, centreY) lands on (sourceX, sourceY): centreY row steps and centreX
  // column steps add back what is subtracted here.
  const float startX = static_cast<float>(params.sourceX) - std::fmaf(e, centreY, a * centreX);
  const float startY = static_cast<float>(params.sourceY) - std::fmaf(d, centreY, b * -centreX);
  return {toFixed(startX), toFixed(startY), toFixed(a), toFixed(b), toFixed(e), toFixed(d)};
}

}  // namespace zephyl::nn::color
