#include <bit>

#include "nn/ops/detection/prior_box.h"

namespace zephyl::nn {

Result QenN_PriorBoxOclEnv::prepare(const Op<Layer>& op) {
  const Layer& layer = op.layer;
  const QenN_Tensor* minSizes = op.params.find(Layer::kMinSizes);
  const QenN_Tensor* maxSizes = op.params.find(Layer::kMaxSizesParam);
  const QenN_Tensor* ratios = op.params.find(Layer::kAspectRatios);
  if (minSizes == nullptr || maxSizes == nullptr || ratios == nullptr ||
      layer.boxesFromSizes() != layer.boxesPerPosition) {
    return Result::kBadArgument;
  }
  // The kernel writes one slice of each channel; the shape rule leaves the depth as stored.
  const QenN_Tensor& output = op.output();
  if (output.dims.d != 1) return Result::kBadArgument;
  const Dims& feature = op.input(0).dims;
  const Dims& image = op.input(1).dims;
  const bool ownImage = layer.imageWidth != 0 && layer.imageHeight != 0;
  const int32_t imageW = ownImage ? layer.imageWidth : image.w;
  const int32_t imageH = ownImage ? layer.imageHeight : image.h;
  const bool ownSteps = layer.stepW != 0.0F && layer.stepH != 0.0F;
  const float stepW = ownSteps ? layer.stepW : static_cast<float>(imageW) / feature.w;
  const float stepH = ownSteps ? layer.stepH : static_cast<float>(imageH) / feature.h;
  const DevicePitches out = devicePitches(output);
  // The last word, free in the block, is the distance between entries of the three vectors.
  OclArguments arguments(kernel);
  arguments.vector(minSizes, layer.minCount)
      .vector(maxSizes, layer.maxCount)
      .vector(ratios, layer.ratioCount)
      .memory(output);
  arguments.words<16>({layer.minCount, layer.maxCount, layer.ratioCount, output.dims.w,
                       output.dims.h, output.dims.c, out.row, out.slice, feature.w, feature.h,
                       imageW, imageH, static_cast<int32_t>(layer.flag),
                       static_cast<int32_t>(layer.clip), layer.boxesPerPosition,
                       slicePitchOf(*minSizes)});
  // A single variance serves all four values, as on the CPU.
  const auto variance = [&](int k) { return layer.variances[layer.varianceCount == 1 ? 0 : k]; };
  const auto bits = [](float value) { return std::bit_cast<int32_t>(value); };
  arguments.words<8>({bits(stepW), bits(stepH), bits(layer.offset), bits(variance(0)),
                      bits(variance(1)), bits(variance(2)), bits(variance(3)), 0});
  return arguments.over({feature.w, feature.h, 1, 1, 1});
}

}  // namespace zephyl::nn
