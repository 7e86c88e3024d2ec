/*
 * Sets up a convolution for OpenCL in one of three ways: with weights from a second input, with
 * Winograd tiles, or with the plain or direct depthwise kernel. bindOpenCl picks the way from the
 * input count and the Winograd flag, and refuses 8-bit filters. Each way creates its environment,
 * plans a padded copy of the input where its kernel needs one, and then adds the params in order:
 * weights if they are its own, bias, slopes.
 */
#include "nn/ops/convolution/convolution_opencl.h"

#include "nn/ops/convolution/convolution_input_weights_opencl.h"
#include "nn/ops/convolution/convolution_winograd_opencl.h"

#include "netwriter/ops/convolution.h"
#include "netwriter/padding_stage.h"
#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn::writer {
namespace {

// The direct kernel handles its pads itself, so it qualifies only for constant zero padding, and
// only if the program table has a program for these parameters.
bool hasDirectKernel(const Op<QenN_ConvLayer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  return param.group > 1 && op.layer.isDepthwise(op) && param.pad_type == QenN_PadType::kConstant &&
         param.pad_value == 0.0F && findOclProgram(convProgramName(param, true)) != nullptr;
}

void addWeights(const Convolution& conv, Node& node) {
  const Dims dims = {conv.outputs, node.input().dims.c / conv.groups, conv.kernel.h, conv.kernel.w};
  require(std::ssize(conv.weights) == dims.elements(), "the weights do not fit the convolution");
  if (dims.h * dims.w > 1) {
    node.addParam(conv.weights, dims, Layout::kWeights);
    return;
  }
  // A 1x1 kernel's weights are stored with inputs and outputs swapped. Two outputs of three
  // inputs, a b c then d e f, become a d b e c f, and the dims become n = 3, c = 2.
  std::vector<float> transposed;
  for (int input = 0; input < dims.c; ++input) {
    for (int output = 0; output < dims.n; ++output) {
      transposed.push_back(conv.weights[output * dims.c + input]);
    }
  }
  node.addParam(transposed, {.n = dims.c, .c = dims.n}, Layout::kWeights);
}

// The second input holds the weights; the params are the bias, zeros where there is none, and the
// slopes.
void bindInputWeights(const Convolution& conv, Node& node) {
  const Op<QenN_ConvLayer> op = node.op<QenN_ConvLayer>();
  auto& env = node.makeEnv<QenN_ConvInputWeightOclEnv>();
  env.activation = deviceActivation(conv.activation);
  env.dw_direct = hasDirectKernel(op) ? 1 : 0;
  const Pads resolved = op.layer.param.pads();
  // Only the kernel that is not direct needs a padded copy; without pads it reads the input as it
  // is.
  if (env.dw_direct == 0 && resolved.any()) {
    OclPaddingStage stage{};
    require(stage.surround(node.input(), resolved) == Result::kOk,
            "the padded planes make no tensor");
    env.pre_pad = 1;
    env.pad_tensor = stage.tensor;
    node.reserveBlock(env.pad_block, env.pad_tensor);  // filled in once memory is planned
  }
  env.weight_tensor.dataType = node.output().dataType;
  env.weight_tensor.layout = Layout::kWeights;
  // The weight tensor is only described here, from the layer's parameters, because its contents
  // come from the second input.
  env.weight_tensor.dims =
      QenN_ConvInputWeightOclEnv::weightDims(op.layer.param, node.input().dims.c);
  node.addChannelParam(conv.bias, conv.outputs);
  node.addSlopes(conv.activation, conv.slopes);
}

// The input is padded so that the output is a whole number of tiles; the transformed input and
// the products get blocks of their own.
void bindWinograd(const Convolution& conv, Node& node) {
  const Op<QenN_ConvLayer> op = node.op<QenN_ConvLayer>();
  using Env = QenN_ConvWinogradOclEnv;
  auto& env = node.makeEnv<Env>();
  env.activation = deviceActivation(conv.activation);
  const Dims& output = node.output().dims;
  // Even a layer without pads needs the copy if its output is not a whole number of tiles: with
  // tiles of 4, an output 10 rows high leaves a remainder of 2.
  if (op.layer.param.pads().any() || output.h % Env::kTile != 0 || output.w % Env::kTile != 0) {
    planStage(node, env.pre_pad, node.input(), Env::tilingPads(op.layer.param, output));
  }
  node.formatLikeOutput(env.tile_tensor, Env::tileDims(output, node.input().dims.c));
  node.formatLikeOutput(env.product_tensor, Env::tileDims(output, output.c));
  // Both types are set before the blocks are reserved, since the blocks are reserved from these
  // tensors.
  env.tile_tensor.dataType = env.product_tensor.dataType = Env::kWideType;
  node.reserveBlock(env.tile_block, env.tile_tensor);
  node.reserveBlock(env.product_block, env.product_tensor);

  addWeights(conv, node);
  node.addChannelParam(conv.bias, conv.outputs);
  node.addSlopes(conv.activation, conv.slopes);
}

}  // namespace

void Convolution::bindOpenCl(Node& node) const {
  if (!quantized && node.inputCount() == 2) {
    bindInputWeights(*this, node);
    return;
  }
  if (!quantized && openClWinograd && node.inputCount() == 1) {
    bindWinograd(*this, node);
    return;
  }
  // What is left for this error is 8-bit filters or an input count other than one or two.
  if (quantized || node.inputCount() != 1) {
    throw Error("on OpenCL a convolution has float weights of its own", Result::kUnsupported);
  }
  const Op<QenN_ConvLayer> op = node.op<QenN_ConvLayer>();
  auto& env = node.makeEnv<QenN_ConvOclEnv>();
  env.activation = deviceActivation(activation);
  env.dw_direct = hasDirectKernel(op) ? 1 : 0;
  const Pads resolved = op.layer.param.pads();
  if (env.dw_direct == 0 && resolved.any()) planStage(node, env.pre_pad, node.input(), resolved);

  addWeights(*this, node);
  node.addChannelParam(bias, outputs);
  node.addChannelParam(slopes, outputs);
}

}  // namespace zephyl::nn::writer
