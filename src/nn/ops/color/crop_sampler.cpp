#include "nn/ops/color/crop_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zephyl::nn::color {
namespace {

// A float times 65536, truncated, saturating at the 32-bit limits.
int32_t toFixed(float value) {
  const double scaled = static_cast<double>(value) * 65536.0;
  if (std::isnan(scaled)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(scaled, kMin, kMax));
}

// Two's-complement steps, as 32-bit registers wrap.
int32_t wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

Source CropSampler::at(int column, int row) const {
  Source source{true, kTableShift, {}, {}, {}, {}};
  if (args_.resizeMode == 0) {
    const QenN_BilinearTap<int32_t>& across = args_.columns[column];
    const QenN_BilinearTap<int32_t>& down = args_.rows[row];
    const auto first = static_cast<int>(across.first);
    const auto second = static_cast<int>(across.second);
    const auto top = static_cast<int>(down.first);
    const auto bottom = static_cast<int>(down.second);
    source.x = {args_.cropX + first, args_.cropX + second, across.weight};
    source.y = {args_.cropY + top, args_.cropY + bottom, down.weight};
    source.chromaX = {chromaColumn(first), chromaColumn(second), across.weight};
    source.chromaY = {chromaRow(top), chromaRow(bottom), down.weight};
    return source;
  }
  // Nearest: absolute positions, clamped to the source rather than to the crop.
  const int x = std::min(args_.cropX + static_cast<int>((int64_t{column} * stepX_) >> kStepShift),
                         args_.inputWidth - 1);
  const int y = std::min(args_.cropY + static_cast<int>((int64_t{row} * stepY_) >> kStepShift),
                         args_.inputHeight - 1);
  source.x = source.chromaX = {x, x, 0};
  source.y = source.chromaY = {y, y, 0};
  return source;
}

RotationSteps rotationSteps(const QenN_RotateParams& params, int outHeight, int outWidth) {
  const float zoom = params.zoom;
  const float sy = zoom * static_cast<float>(params.cropHeight) / static_cast<float>(outHeight);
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
  const float startX = static_cast<float>(params.sourceX) - std::fmaf(e, centreY, a * centreX);
  const float startY = static_cast<float>(params.sourceY) - std::fmaf(d, centreY, b * -centreX);
  return {toFixed(startX), toFixed(startY), toFixed(a), toFixed(b), toFixed(e), toFixed(d)};
}

Source rotatedSource(const RotationSteps& steps, int column, int row, int width, int height) {
  const int32_t x =
      wrapped(int64_t{steps.x0} + int64_t{row} * steps.rowX + int64_t{column} * steps.columnX);
  const int32_t y =
      wrapped(int64_t{steps.y0} + int64_t{row} * steps.rowY - int64_t{column} * steps.columnY);
  Source source{false, kStepShift, {}, {}, {}, {}};
  const int xi = x >> kStepShift;
  const int yi = y >> kStepShift;
  if (x < 0 || y < 0 || xi >= width - 1 || yi >= height - 1) return source;
  const int32_t fx = x & 0xFFFF;
  const int32_t fy = y & 0xFFFF;
  source.inside = true;
  source.x = source.chromaX = {xi, xi + 1, fx};
  source.y = source.chromaY = {yi, yi + 1, fy};
  return source;
}

}  // namespace zephyl::nn::color
