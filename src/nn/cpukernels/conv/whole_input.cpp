/*
 * Reduces each output channel to one dot product of the whole input with its kernel, plus a bias.
 * The float entry points first check that the sizes agree, then chain calls of dotProduct, each
 * taking the previous result as its start. The 8-bit one makes no such check and sums in 32-bit
 * integers. The weight pointer only moves forward, so weights must lie packed in loop order.
 */
#include "nn/cpukernels/conv/whole_input.h"

#include <algorithm>
#include <cmath>

#include "imgcore/simd.h"

namespace zephyl::nn {
namespace {

// start + the sum of a[i] * b[i].
float dotProduct(const float* a, const float* b, int count, float start) {
  const hn::ScalableTag<float> d;
  auto lanes = hn::Zero(d);
  int i = 0;
  // With 4 lanes and 10 elements, two vectors cover 0 to 7 and the scalar loop below takes 8 and
  // 9, so nothing past count is read.
  for (; i + kLanes<float> <= count; i += kLanes<float>) {
    lanes = hn::MulAdd(hn::LoadU(d, a + i), hn::LoadU(d, b + i), lanes);
  }
  float sum = hn::GetLane(hn::SumOfLanes(d, lanes)) + start;
  for (; i < count; ++i) sum = std::fma(a[i], b[i], sum);
  return sum;
}

Result checkKernelSize(int kernelH, int height, int kernelW, int width) {
  if (kernelH == height && kernelW == width) return Result::kOk;
  return QENN_FAIL(Result::kBadArgument,
                   "input size or kernel error iKnlSize_h: %d,  iInpImgHgt: %d, iKnlSize_w: %d, "
                   "iInpImgWth: %d \n",
                   kernelH, height, kernelW, width);
}

}  // namespace

Result mf_QenN_Conv_Full_Neon_FL(const Planes<const float>& input, const ConvGeometry& geometry,
                                 int groups, const float* weights, const float* biases,
                                 const Planes<float>& output) {
  QENN_TRY_OR_REPORT(checkKernelSize(geometry.kernelH, input.height, geometry.kernelW, input.width),
                     "Error: mf_QenN_Conv_Full_Neon_FL.");
  const int taps = geometry.taps();
  for (int channel = 0; channel < output.channels; ++channel) {
    // With 6 outputs in 2 groups, channels 0 to 2 read group 0 and 3 to 5 read group 1. Fewer
    // outputs than groups would make the divisor zero.
    const Planes<const float> group = input.group(channel / (output.channels / groups), groups);
    float sum = biases != nullptr ? biases[channel] : 0.0F;
    // Covers the first element too, so it has to precede the write of the finished sum.
    std::fill_n(output.row(channel, 0), output.planeStride, sum);
    for (int i = 0; i < group.channels; ++i, weights += taps) {
      // Reads the plane as a single run, so its rows must follow each other without gaps.
      sum = dotProduct(group.row(i, 0), weights, taps, sum);
    }
    *output.row(channel, 0) = sum;
  }
  return Result::kOk;
}

Result mf_QenN_ConvDw_Full_Neon_FL(const float* input, int channels, int height, int width,
                                   float* output, int kernelH, int kernelW, const float* weights,
                                   const float* biases) {
  QENN_TRY(checkKernelSize(kernelH, height, kernelW, width));
  for (int channel = 0; channel < channels; ++channel) {
    // The bias joins last here, not first as in the grouped form, so the two may round
    // differently.
    float sum = 0.0F;
    for (int y = 0; y < height; ++y, input += width, weights += width) {
      sum = dotProduct(input, weights, width, sum);
    }
    output[channel] = biases[channel] + sum;
  }
  return Result::kOk;
}

void mf_QenN_Conv_Full_U8(const Planes<const uint8_t>& input, const uint8_t* weights,
                          const ConvQuantization& quantization, const Planes<uint8_t>& output) {
  for (int channel = 0; channel < input.channels; ++channel) {
    const int32_t zeroPoint = quantization.weightZeroPoint(channel);
    auto sum = static_cast<uint32_t>(quantization.bias(channel));  // unsigned, since it may wrap
    for (int y = 0; y < input.height; ++y, weights += input.width) {
      const uint8_t* row = input.row(channel, y);
      // Input 200 and weight 120 with zero point 128 add 200 * -8 = -1600, which modulo 2^32 still
      // lowers the signed result.
      for (int x = 0; x < input.width; ++x) sum += row[x] * quantizedTap(weights[x], zeroPoint);
    }
    *output.row(channel, 0) = quantization.requantizer(channel)(static_cast<int32_t>(sum));
  }
}

}  // namespace zephyl::nn
