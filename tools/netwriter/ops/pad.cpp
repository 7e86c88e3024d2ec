#include "netwriter/ops/pad.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/pad.h"

namespace zephyl::nn::writer {

void Pad::describe(Node& node) const {
  if (fourSided) {
    require(d.before == 0 && d.after == 0, "a four-sided pad leaves the depth alone");
    auto& layer = node.makeLayer<QenN_Pad4DLayer>();
    layer.type = type;
    layer.value = value;
    layer.n = n;
    layer.c = c;
    layer.h = h;
    layer.w = w;
  } else {
    auto& layer = node.makeLayer<QenN_PadLayer>();
    layer.type = type;
    layer.value = value;
    layer.n = n;
    layer.c = c;
    layer.h = h;
    layer.w = w;
    layer.d = d;
  }
}

void Pad::bindOpenCl(Node& node) const {
  if (fourSided) {
    node.makeEnv<QenN_Pad4DOclEnv>();
  } else {
    node.makeEnv<QenN_PadOclEnv>();
  }
}

void Pad::bindVulkan(Node& node) const {
  if (fourSided) {
    node.makeEnv<QenN_Pad4DVkEnv>();
  } else {
    node.makeEnv<QenN_PadVkEnv>();
  }
}

}  // namespace zephyl::nn::writer
