// The activation that convolution, eltwise, scale, concat and matmul fuse into their own pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "nn/core/layer.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// Prelu takes one slope per channel from the layer's last param.
enum class Activation : int32_t { kNone = 0, kRelu = 1, kRelu6 = 2, kPrelu = 3 };

inline constexpr float kRelu6Limit = 6.0F;
inline constexpr float kNoLimit = std::numeric_limits<float>::max();

// A NaN stays a NaN, and relu turns -0 into +0.
constexpr float activate(float x, Activation activation, float slope = 0.0F) {
  switch (activation) {
    case Activation::kRelu:
      return x <= 0.0F ? 0.0F : x;
    case Activation::kRelu6:
      return x <= 0.0F ? 0.0F : (x > kRelu6Limit ? kRelu6Limit : x);
    case Activation::kPrelu:
      return x < 0.0F ? x * slope : x;
    default:
      return x;
  }
}

// The form that OpenCL OpEnvs store and hand to kernels: relu6 is a relu with a limit.
struct DeviceActivation {
  Activation code = Activation::kNone;
  float limit = kNoLimit;
};

constexpr DeviceActivation deviceActivation(Activation activation) {
  if (activation == Activation::kRelu6) return {Activation::kRelu, kRelu6Limit};
  return {activation, kNoLimit};
}

enum class ReluMode : int32_t { kRelu = 0, kLeaky = 1, kPrelu = 2, kRelu6 = 3 };

// Activates `channels` planes of `planeSize` floats, in place or not. The two modes with slopes
// need one slope or one for each channel; the others need none. Prints and answers kBadArgument.
Result mf_QenN_Relu_Neon_FL(const float* input, float* output, int channels, ptrdiff_t planeSize,
                            ReluMode mode, const float* slopes, int slopeCount);

// The fused activation, in place over whole planes with their padding. kNone does nothing.
Result mf_QenN_Neon_Relu_For_NonReluOp_FL(float* data, const float* slopes, int slopeCount,
                                          int channels, ptrdiff_t planeSize, Activation activation);

// The slopes a PReLU reads from param `index` for `channels` channels: one for each, or a single
// one that serves them all; 0 where the param's stored dims count neither.
int slopeCount(const LayerView& op, int index, int channels);

// Whether those slopes, read as T, lie in the param block.
template <class T>
bool slopesHeld(const LayerView& op, int index, int channels) {
  const int count = slopeCount(op, index, channels);
  return (count != 0 || channels == 0) && op.paramHolds<T>(index, count);
}

// 2 unless the slopes of a fused PReLU, which float outputs apply from the layer's last param,
// are held for the present output's channels. Other activations and 8-bit outputs read none.
Result fusedSlopesReach(const LayerView& op, Activation activation);

// The same for one batch item of a layer's float output, with the layer's own slopes.
Result activateOutput(const LayerView& op, int batch, Activation activation);

}  // namespace zephyl::nn
