#include "netwriter/ops/deconvolution.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "netwriter/padding_stage.h"
#include "nn/ops/deconvolution/deconvolution_opencl.h"

namespace zephyl::nn::writer {
namespace {

// The main kernel can stop early by itself, but begins where its program does and never extends.
// SAME pads can move the beginning when the input's size changes.
bool needsCropKernel(const QenN_DeconvLayer& layer) {
  const Pads crop = layer.netCrop();
  const int32_t ownCrop = deconvOwnCrop(layer, crop);
  const bool canMove =
      layer.pad_mode == PadMode::kSame && std::max(layer.kernel_h, layer.kernel_w) > 2;
  return canMove || crop.top != ownCrop || crop.left != ownCrop || crop.bottom < 0 ||
         crop.right < 0;
}

}  // namespace

void Deconvolution::describe(Node& node) const {
  require(groups >= 1 && outputs % groups == 0 && node.input().dims.c % groups == 0,
          "the groups do not divide the channels");
  auto& layer = node.makeLayer<QenN_DeconvLayer>();
  layer.pad_mode = padMode;
  layer.pad_value = padValue;
  layer.group = groups;
  layer.num_output = outputs;
  layer.kernel_h = kernel.h;
  layer.kernel_w = kernel.w;
  layer.stride_h = stride.h;
  layer.stride_w = stride.w;
  layer.dilation_h = dilation.h;
  layer.dilation_w = dilation.w;
  layer.pads = pads;
  layer.bias_term = bias.empty() ? 0 : 1;
  layer.activation = activation;
  const auto byte = saturateCast<uint8_t, int32_t>;
  layer.output_extra = {byte(outputPadding.top), byte(outputPadding.left),
                        byte(outputPadding.bottom), byte(outputPadding.right)};
}

void Deconvolution::bindOpenCl(Node& node) const {
  const auto& layer = node.layer<QenN_DeconvLayer>();
  auto& env = node.makeEnv<QenN_DeconvOclEnv>();
  env.activation = deviceActivation(activation);
  env.pre_pads = deconvPrePads(layer);
  env.crop_pads = layer.netCrop();
  if (env.pre_pads.any()) planStage(node, env.pre_pad, node.input(), env.pre_pads);
  if (needsCropKernel(layer)) planStage(node, env.crop, node.output(), env.crop_pads);

  node.addParam(weights, {outputs, node.input().dims.c / groups, kernel.h, kernel.w},
                Layout::kDeconvWeights);
  node.addChannelParam(bias, outputs);
  node.addChannelParam(slopes, outputs);
}

}  // namespace zephyl::nn::writer
