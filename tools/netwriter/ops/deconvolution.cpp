/*
 * Fills in a transposed convolution's layer record and binds it to the CPU or to OpenCL. On the
 * CPU the params are added first, then a scratch plan made from the finished operation says which
 * of four buffers to reserve. On OpenCL the main kernel may be given a stage before it that pads
 * the input and one after it that crops the output. Both bindings read the layer record, so
 * describe has to run before them.
 */
#include "netwriter/ops/deconvolution.h"

#include <algorithm>
#include <bit>
#include <span>

#include "imgcore/numeric.h"
#include "netwriter/padding_stage.h"
#include "nn/ops/deconvolution/deconvolution_cpu.h"
#include "nn/ops/deconvolution/deconvolution_opencl.h"

namespace zephyl::nn::writer {
namespace {

// The main kernel can stop early by itself, but begins where its program does and never extends.
// SAME pads can move the beginning when the input's size changes.
bool needsCropKernel(const QenN_DeconvLayer& layer) {
  const Pads crop = layer.netCrop();
  // One number serves both axes, so a crop with top 1 and left 0 cannot match it and needs the
  // crop kernel.
  const int32_t ownCrop = deconvOwnCrop(layer, crop);
  const bool canMove =
      layer.pad_mode == PadMode::kSame && std::max(layer.kernel_h, layer.kernel_w) > 2;
  return canMove || crop.top != ownCrop || crop.left != ownCrop || crop.bottom < 0 ||
         crop.right < 0;
}

}  // namespace

void Deconvolution::describe(Node& node) const {
  // The test that groups is at least 1 comes first, which keeps the two remainders from dividing
  // by zero.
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
  // Output padding is held in bytes and saturates: 300 becomes 255 and -1 becomes 0.
  const auto byte = saturateCast<uint8_t, int32_t>;
  layer.output_extra = {byte(outputPadding.top), byte(outputPadding.left),
                        byte(outputPadding.bottom), byte(outputPadding.right)};
  if (!quantized) return;

  // As in the 8-bit convolution, the pad value is an integer in the float's bits, not a float
  // number: 7.0F becomes the pattern 0x00000007.
  layer.pad_value = std::bit_cast<float>(uint32_t{saturateCast<uint8_t>(padValue)});
  layer.bias_term = quantized->bias.empty() ? 0 : 1;
  // Only the first multiplier and shift are used, and at() throws if either list is empty.
  layer.requant_multiplier = quantized->multipliers.at(0);
  layer.requant_shift = quantized->shifts.at(0);
}

void Deconvolution::bindCpu(Node& node) const {
  require(quantized.has_value() == (node.output().dataType == QenN_DataType::kUint8),
          "8-bit tensors and quantized filters go together");
  // A second input can supply float weights only.
  require(!quantized || node.inputCount() == 1,
          "an 8-bit deconvolution takes its weights as params");
  auto& env = node.makeEnv<QenN_DeConvCpuEnv>();
  const Dims dims = {outputs, node.input().dims.c / groups, kernel.h, kernel.w};
  if (quantized) {
    require(std::ssize(quantized->weights) == dims.elements(),
            "the weights do not fit the deconvolution");
    node.addTypedParam(std::as_bytes(std::span(quantized->weights)), QenN_DataType::kUint8, dims,
                       Layout::kWeights)
        .zeroPoint = quantized->weightZeroPoints.at(0);
    // An 8-bit layer without a bias has the weights as its only param; bias_term in the record
    // tells the two cases apart.
    if (!quantized->bias.empty()) {
      node.addTypedParam(std::as_bytes(std::span(quantized->bias)), QenN_DataType::kInt32,
                         {.n = outputs}, Layout::kVector);
    }
  } else {
    // The bias is the second param unless it is the only one, and the slopes are the last.
    const bool prelu = activation == Activation::kPrelu;
    if (node.inputCount() == 1) {
      require(std::ssize(weights) == dims.elements(), "the weights do not fit the deconvolution");
      node.addParam(weights, dims, Layout::kWeights);
    } else if (prelu) {
      // Stands in for the weights that the second input supplies, so that the bias stays second
      // and the slopes third.
      node.addChannelParam({}, 1);
    }
    // Prelu forces a bias param even if there is no bias, to hold its place before the slopes.
    if (!bias.empty() || prelu) node.addChannelParam(bias, outputs);
    if (prelu) node.addChannelParam(slopes, outputs);
  }

  // A size of zero in the plan means that the layer does not use that buffer, and nothing is
  // reserved for it.
  const DeconvScratchPlan plan = DeconvScratchPlan::of(node.op<QenN_DeconvLayer>());
  if (plan.main != 0) node.reserveScratch(env.main, plan.main);
  if (plan.genericFloat != 0) node.reserveScratch(env.genericFloat, plan.genericFloat);
  if (plan.regionA != 0) {
    // The two regions also record their sizes in the environment, limited to what 32 bits can
    // hold.
    env.regionASize = saturateCast<uint32_t>(plan.regionA);
    node.reserveScratch(env.regionA, plan.regionA);
  }
  if (plan.regionB != 0) {
    env.regionBSize = saturateCast<uint32_t>(plan.regionB);
    node.reserveScratch(env.regionB, plan.regionB);
  }
}

void Deconvolution::bindOpenCl(Node& node) const {
  require(node.inputCount() == 1 && !quantized,
          "on OpenCL a deconvolution reads float weights from its params only");
  const auto& layer = node.layer<QenN_DeconvLayer>();
  auto& env = node.makeEnv<QenN_DeconvOclEnv>();
  env.activation = deviceActivation(activation);
  env.pre_pads = deconvPrePads(layer);
  env.crop_pads = layer.netCrop();
  // The input is copied with pads only where the layer needs them.
  if (env.pre_pads.any()) planStage(node, env.pre_pad, node.input(), env.pre_pads);
  // This stage is planned on the output's tensor, since it cuts the main kernel's result down to
  // the output.
  if (needsCropKernel(layer)) planStage(node, env.crop, node.output(), env.crop_pads);

  node.addParam(weights, {outputs, node.input().dims.c / groups, kernel.h, kernel.w},
                Layout::kDeconvWeights);
  node.addChannelParam(bias, outputs);
  node.addChannelParam(slopes, outputs);
}

}  // namespace zephyl::nn::writer
