/*
 * Records a gather's axis, index mode and layout in its layer, and gives the node an OpenCL
 * environment without further settings.
 */
#include "netwriter/ops/gather.h"

#include "nn/ops/shape/gather.h"

namespace zephyl::nn::writer {

void Gather::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_GatherLayer>();
  layer.axis = axis;
  layer.indexMode = list ? QenN_GatherLayer::kIndexList : 0;
  layer.layout = channelLast ? Layout::kNhwc : Layout::kNchw;
}

void Gather::bindOpenCl(Node& node) const { node.makeEnv<QenN_GatherOclEnv>(); }

}  // namespace zephyl::nn::writer
