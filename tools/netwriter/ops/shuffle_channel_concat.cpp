#include "netwriter/ops/shuffle_channel_concat.h"

#include "nn/ops/shape/shuffle_channel_concat.h"

namespace zephyl::nn::writer {

void ShuffleChannelConcat::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ShuffleChannelConcatLayer>();
  layer.axis = axis;
  layer.multipliers = multipliers;
  layer.shift = shift;
}

}  // namespace zephyl::nn::writer
