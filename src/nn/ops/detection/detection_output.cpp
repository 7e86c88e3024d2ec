#include "nn/ops/detection/detection_output.h"

namespace zephyl::nn {

Result QenN_DetectionOutputLayer::inferShape(const LayerView& op) const {
  // No rows, or no candidates, would leave nothing to compute.
  if (keepTopK < 0 || topK < 1) return Result::kBadArgument;
  op.output().dims = {1, 1, keepTopK, kRowValues};
  return Result::kOk;
}

}  // namespace zephyl::nn
