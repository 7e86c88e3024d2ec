/*
 * Fills a node for the two ends of a detector, the prior boxes and the list of detections. Each
 * `describe` copies the operator's settings into a new layer record, and the bind methods add what
 * one device needs. `DetectionOutput::bindCpu` reads that layer back to size its scratch, so
 * `describe` has to run before it.
 */
#include "netwriter/ops/detection.h"

#include <algorithm>

#include "nn/ops/detection/detection_output.h"
#include "nn/ops/detection/prior_box.h"

namespace zephyl::nn::writer {
namespace {

template <size_t Size>
int32_t copyList(const std::vector<float>& values, std::array<float, Size>& list) {
  // The copy below does not check the array's end, so a longer list must be stopped here; a list
  // of exactly `Size` values still fits.
  require(values.size() <= Size, "a prior box takes at most thirty sizes or ratios");
  std::copy(values.begin(), values.end(), list.begin());
  // Entries past this count keep what the array held before.
  return static_cast<int32_t>(values.size());
}

}  // namespace

void PriorBox::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_PriorBoxLayer>();
  layer.minCount = copyList(minSizes, layer.minSizes);
  layer.maxCount = copyList(maxSizes, layer.maxSizes);
  layer.ratioCount = copyList(aspectRatios, layer.aspectRatios);
  layer.variances = variances;
  layer.varianceCount = 4;
  layer.stepH = stepH;
  layer.stepW = stepW;
  layer.offset = offset;
  layer.clip = clip ? 1 : 0;
  // Comes after the counts and lists are filled in, and stores a negative result as 0.
  layer.boxesPerPosition = std::max(layer.boxesFromSizes(), 0);
}

void PriorBox::bindOpenCl(Node& node) const {
  node.makeEnv<QenN_PriorBoxOclEnv>();
  // An empty list still needs a buffer.
  for (const std::vector<float>* list : {&minSizes, &maxSizes, &aspectRatios}) {
    // The order of the lists fixes the order of the params.
    node.addChannelParam(*list, std::max<int>(static_cast<int>(list->size()), 1));
  }
}

void DetectionOutput::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_DetectionOutputLayer>();
  layer.classes = classes;
  layer.background = background;
  layer.nmsThreshold = nmsThreshold;
  layer.confidenceThreshold = confidenceThreshold;
  layer.topK = topK;
  layer.keepTopK = keepTopK;
}

void DetectionOutput::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  auto& env = node.env<QenN_DetectionOutputCpuEnv>();
  // One scratch area for each size returned, paired by index.
  const auto bytes = QenN_DetectionOutputCpuEnv::scratchBytes(node.op<QenN_DetectionOutputLayer>());
  for (size_t i = 0; i < bytes.size(); ++i) node.reserveScratch(env.scratch[i], bytes[i]);
}

}  // namespace zephyl::nn::writer
