/*
 * Writes the layer with its axis fixed to the channels; its OpenCL OpEnv keeps the defaults and
 * asks for no scratch.
 */
#include "netwriter/ops/const_expand.h"

#include "nn/ops/shape/const_expand.h"

namespace zephyl::nn::writer {

void ConstExpand::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ConstExpandLayer>();
  layer.fill = fill;
  layer.added = added;
  layer.axis = QenN_ConstExpandLayer::kChannelAxis;
}

void ConstExpand::bindOpenCl(Node& node) const { node.makeEnv<QenN_ConstExpandOclEnv>(); }

}  // namespace zephyl::nn::writer
