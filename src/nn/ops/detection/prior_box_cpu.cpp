#include <algorithm>
#include <cmath>

#include "nn/core/cpu_env.h"
#include "nn/ops/detection/prior_box.h"

namespace zephyl::nn {
namespace {

constexpr float kNoStep = 1e-6F;  // steps smaller than this take the image's size over the map's
constexpr double kUnitRatio = 1e-6;

// Writes the boxes, x1, y1, x2, y2 each, of every position in row order, then `boxes / 4` groups
// of the variances from `varianceOffset` floats on.
void mf_QenN_PriorBox_Generate(const QenN_PriorBoxLayer& layer, const Dims& feature,
                               const Dims& image, float* out, int boxes, ptrdiff_t varianceOffset) {
  const auto imageW = static_cast<float>(layer.imageWidth != 0 ? layer.imageWidth : image.w);
  const auto imageH = static_cast<float>(layer.imageHeight != 0 ? layer.imageHeight : image.h);
  const float rx = 1.0F / imageW;
  const float ry = 1.0F / imageH;
  const float sh = std::abs(layer.stepH) >= kNoStep ? layer.stepH : imageH / feature.h;
  const float sw = std::abs(layer.stepW) >= kNoStep ? layer.stepW : imageW / feature.w;
  float* next = out;
  const auto box = [&](float cx, float cy, float halfW, float halfH) {
    *next++ = (cx - halfW) * rx;
    *next++ = (cy - halfH) * ry;
    *next++ = (cx + halfW) * rx;
    *next++ = (cy + halfH) * ry;
  };
  for (int h = 0; h < feature.h; ++h) {
    for (int w = 0; w < feature.w; ++w) {
      const float cy = (static_cast<float>(h) + layer.offset) * sh;
      const float cx = (static_cast<float>(w) + layer.offset) * sw;
      for (int i = 0; i < layer.minCount; ++i) {
        const float size = layer.minSizes[i];
        box(cx, cy, size / 2, size / 2);
        if (layer.maxCount >= 1) {
          const float half = std::sqrt(size * layer.maxSizes[i]) / 2;
          box(cx, cy, half, half);
        }
        for (int r = 0; r < layer.ratioCount; ++r) {
          const double ratio = layer.aspectRatios[r];
          if (std::abs(ratio - 1.0) < kUnitRatio) continue;
          const double root = std::sqrt(ratio);
          box(cx, cy, static_cast<float>(size * root / 2), static_cast<float>(size / root / 2));
        }
      }
    }
  }
  if (layer.clip != 0) {
    std::transform(out, out + boxes, out, [](float x) { return std::clamp(x, 0.0F, 1.0F); });
  }
  float* variances = out + varianceOffset;
  for (int group = 0; group < boxes / 4; ++group) {
    for (int k = 0; k < 4; ++k) {
      variances[4 * group + k] = layer.variances[layer.varianceCount == 1 ? 0 : k];
    }
  }
}

}  // namespace

Result QenN_PriorBoxCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& output = op.output();
  if (output.dataType != QenN_DataType::kFloat32) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type (U8) in priorbox.");
  }
  if (output.data.get() == op.input().data.get()) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Inplace Operation in priorbox.");
  }
  const TensorView<float> out = viewOf<float>(output);
  const Dims& feature = op.input(0).dims;
  const int64_t wanted = int64_t{feature.h} * feature.w * op.layer.boxesPerPosition * 4;
  if (out.data == nullptr || op.layer.boxesFromSizes() != op.layer.boxesPerPosition ||
      out.dims.c < 2 || out.dims.h * out.dims.w < wanted) {
    return Result::kBadArgument;
  }
  for (int n = 0; n < out.dims.n; ++n) {
    mf_QenN_PriorBox_Generate(op.layer, feature, op.input(1).dims, out.batch(n),
                              static_cast<int>(wanted), out.pitches.channel);
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
