#include "nn/ops/volume/conv3d_vulkan.h"
#include "netwriter/ops/conv3d.h"
#include "netwriter/vulkan_packing.h"

namespace zephyl::nn::writer {

// Weights, then the bias if there is one, then the slopes of prelu: the shader's texels. The pad
// type keeps the CPU's numbering, which this back end reads too.
void Conv3D::bindVulkan(Node& node) const {
  require(!quantized, "Vulkan runs 3-D convolutions in float or half");
  auto& env = node.makeEnv<QenN_Conv3DVkEnv>();
  const auto& layer = node.layer<QenN_Conv3DLayer>();
  const Dims& input = node.input().dims;
  if (layer.pads().any()) {
    Dims wide = input;
    const Pads3 pads = layer.pads();
    wide.d += pads.d.before + pads.d.after;
    wide.h += pads.h.before + pads.h.after;
    wide.w += pads.w.before + pads.w.after;
    QenN_Tensor record;
    node.formatLikeOutput(record, wide);
    node.reserveBlock(env.block, record);
    env.padded = 1;
  }
  const int perGroup = input.c / groups;
  const Dims dims = {.n = outputs, .c = perGroup, .h = kernel.h, .w = kernel.w, .d = kernel.d};
  require(std::ssize(weights) == dims.elements(), "the weights do not fit the convolution");

  const QenN_DataType type = node.output().dataType;
  node.addPackedParam(vulkanWeightBytes(weights, outputs, perGroup, kernel.volume(), type), type,
                      dims, Layout::kWeights3d);
  const auto addChannels = [&](const std::vector<float>& values) {
    node.addPackedParam(texelBytes(VulkanPackChannels4(values, outputs), type), type,
                        {.n = outputs}, Layout::kVector);
  };
  if (!bias.empty()) addChannels(bias);
  if (activation == Activation::kPrelu) addChannels(slopes);
}

}  // namespace zephyl::nn::writer
