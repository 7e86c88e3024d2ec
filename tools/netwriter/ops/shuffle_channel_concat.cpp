#include "netwriter/ops/shuffle_channel_concat.h"

#include <algorithm>

#include "nn/ops/shape/shuffle_channel_concat.h"

namespace zephyl::nn::writer {

void ShuffleChannelConcat::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ShuffleChannelConcatLayer>();
  layer.axis = axis;
  layer.multipliers = multipliers;
  layer.shift = shift;
}

// Step i < K - 2 leaves inputs 0 to i + 1 joined in a block of its own. Each block holds the
// output, so that the intermediates keep the output's pitches.
void ShuffleChannelConcat::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_ShuffleChannelConcatOclEnv>();
  const int steps = std::min(node.inputCount(), QenN_ShuffleChannelConcatOclEnv::kMaxInputs) - 1;
  for (int i = 0; i + 1 < steps; ++i) {
    node.reserveBlock(env.intermediateBlocks[static_cast<size_t>(i)], node.output());
  }
}

}  // namespace zephyl::nn::writer
