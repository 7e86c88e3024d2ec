// The padding or cropping kernel of an OpenCL window operator, as the writer plans it.
#pragma once

#include "netwriter/node.h"
#include "nn/gpu/opencl/padding_stage.h"

namespace zephyl::nn::writer {

// Turns the stage on, and reserves a block for the planes of `inner` with `pads` around them.
inline void planStage(Node& node, OclPaddingStage& stage, const QenN_Tensor& inner,
                      const Pads& pads) {
  stage.enabled = 1;
  require(stage.surround(inner, pads) == Result::kOk, "the padded planes make no tensor");
  node.reserveBlock(stage.block, stage.tensor);
}

}  // namespace zephyl::nn::writer
