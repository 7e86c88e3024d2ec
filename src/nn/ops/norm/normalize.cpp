/*
 * Computes (x - mean[c]) * scale[c] on the CPU and supplies the shape rule that both layer
 * directions share. The forward call checks data types and channel count, then hands the whole
 * batch to a float loop or a byte loop. Neither loop checks anything itself, so both depend on
 * those tests having passed.
 */
#include "nn/ops/norm/normalize.h"

#include <algorithm>
#include <cmath>

namespace zephyl::nn {
namespace {

constexpr int kFusedGroup = 8;  // the 8-bit path takes whole groups of this many by a fused form

// A float plane of exactly mean 0 and scale 1 is copied with its padding.
void normalizeFloat(const Op<QenN_NormalizeLayer>& op) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const int64_t count = int64_t{in.dims.h} * in.dims.w;
  for (int n = 0; n < op.output().dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      const float mean = op.layer.mean[c];
      const float scale = op.layer.scale[c];
      const float* from = in.plane(n, c);
      float* to = out.plane(n, c);
      // The comparison is exact: a scale of 0.9999999 takes the arithmetic path. The smaller of
      // the two pitches bounds the copy, so it neither reads past the input plane nor writes past
      // the output plane.
      if (mean == 0.0F && scale == 1.0F) {
        std::copy_n(from, std::min(in.pitches.channel, out.pitches.channel), to);
        continue;
      }
      for (int64_t i = 0; i < count; ++i) to[i] = (from[i] - mean) * scale;
    }
  }
}

void normalizeBytes(const Op<QenN_NormalizeLayer>& op) {
  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const Dims& dims = op.output().dims;
  // Width 21 gives 16 fused pixels and leaves 5 for the plain formula.
  const int grouped = dims.w / kFusedGroup * kFusedGroup;
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      const float mean = op.layer.mean[c];
      const float scale = op.layer.scale[c];
      // With mean 127.5 and scale 2 the offset is -255, so byte 255 gives 510 - 255 = 255. The
      // fused form rounds differently from the plain one, so moving the boundary between them can
      // change last bits.
      const float offset = -(mean * scale);
      for (int y = 0; y < dims.h; ++y) {
        const uint8_t* from = in.row(n, c, y);
        float* to = out.row(n, c, y);
        for (int x = 0; x < grouped; ++x)
          to[x] = std::fma(static_cast<float>(from[x]), scale, offset);
        for (int x = grouped; x < dims.w; ++x) to[x] = (static_cast<float>(from[x]) - mean) * scale;
      }
    }
  }
}

}  // namespace

Result copyAtMostFourChannels(const LayerView& op) {
  if (op.input().dims.c > kNormalizeChannels) return Result::kBadArgument;
  return copyNchw(op);
}

Result QenN_NormalizeCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_DataType type = op.input().dataType;
  if (op.output().dataType != QenN_DataType::kFloat32 ||
      (type != QenN_DataType::kFloat32 && type != QenN_DataType::kUint8)) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported Data Type (%d) of input in Normalize.\n", toInt(type));
  }
  // mean and scale hold four entries each; a fifth channel would index past them.
  if (op.input().dims.c > kNormalizeChannels) return Result::kBadArgument;
  if (type == QenN_DataType::kFloat32) {
    normalizeFloat(op);
  } else {
    normalizeBytes(op);
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
