/*
 * Fills in a convolution's layer record and, for the CPU, its environment, working memory and
 * params. The node chooses the environment first; planning then reserves the buffers and settles
 * the packing, and only after that are the weights packed and added. Float and 8-bit layers share
 * this path up to the last step, where each has its own list of params. Those lists are
 * positional, so the order in which the helpers add them matters.
 */
#include "netwriter/ops/convolution.h"

#include <bit>

#include "imgcore/numeric.h"
#include "netwriter/weight_packing.h"
#include "nn/ops/convolution/convolution_cpu.h"

namespace zephyl::nn::writer {
namespace {

// Up to this many input channels, four times any 8-bit 3x3 sum fits in 32 bits.
constexpr int kExactWinogradInputs = 917;

// The second dimension counts the inputs of one group: 32 input channels in 4 groups with 16
// outputs and a 3x3 kernel give {16, 8, 3, 3}.
Dims weightDims(const Convolution& conv, const Node& node) {
  return {conv.outputs, node.input().dims.c / conv.groups, conv.kernel.h, conv.kernel.w};
}

// The order of the tests matters: depthwise, 1x1 and stride-2 shapes leave before Winograd is
// considered, so that flag affects only what remains.
Layout packingFor(const Convolution& conv, const CachedConvShape& shape) {
  if (shape.depthwise) return Layout::kWeights;
  if (shape.kernelSize == 1) return Layout::kPacked1x1;
  if (shape.stride == 2) return Layout::kPacked3x3S2;
  // Four times a 3x3 sum over 917 channels is at most 4 * 9 * 255 * 255 * 917 = 2,146,605,300,
  // just below the signed 32-bit limit of 2,147,483,647. With 918 channels it could pass the
  // limit, so such an 8-bit layer takes the direct packing.
  const bool exact = !conv.quantized || shape.inputChannels <= kExactWinogradInputs;
  return conv.winograd && exact ? Layout::kPackedWinograd : Layout::kPacked3x3S1;
}

void addFloatParams(const Convolution& conv, Node& node, Layout packing) {
  const Dims dims = weightDims(conv, node);
  const bool prelu = conv.activation == Activation::kPrelu;
  if (node.inputCount() == 1) {
    require(std::ssize(conv.weights) == dims.elements(), "the weights do not fit the convolution");
    node.addPackedParam(packWeights(conv.weights, dims.n, dims.c, packing), QenN_DataType::kFloat32,
                        dims, packing);
  } else if (prelu) {
    // A placeholder of one value where the weights would be, so that the bias and the slopes keep
    // their places.
    node.addChannelParam({}, 1);  // the bias comes second unless it is the only param
  }
  // With prelu the bias goes in even when it is empty, or the slopes would move into its place.
  if (!conv.bias.empty() || prelu) node.addChannelParam(conv.bias, conv.outputs);
  if (prelu) node.addChannelParam(conv.slopes, conv.outputs);
}

// An empty list becomes one zero for each channel, so a missing 8-bit bias still takes up its
// param.
Ref<QenN_Tensor> addIntegers(Node& node, std::vector<int32_t> values, int channels) {
  if (values.empty()) values.resize(channels);
  return node.net().refTo(node.addTypedParam(
      std::as_bytes(std::span(values)), QenN_DataType::kInt32, {.n = channels}, Layout::kVector));
}

void addQuantizedParams(const Convolution& conv, Node& node, Layout packing) {
  const QuantizedFilters& filters = *conv.quantized;
  const Dims dims = weightDims(conv, node);
  require(std::ssize(filters.weights) == dims.elements(), "the weights do not fit the convolution");
  const int32_t zeroPoint = filters.weightZeroPoints.at(0);
  const auto packed =
      packWeights(filters.weights, dims.n, dims.c, packing, static_cast<uint8_t>(zeroPoint));
  node.addPackedParam(packed, QenN_DataType::kUint8, dims, packing).zeroPoint = zeroPoint;
  addIntegers(node, filters.bias, conv.outputs);
  // A layer with one multiplier and shift has them in its record already, put there by describe.
  if (!filters.perChannel()) return;

  auto& env = node.env<mf_QenN_Conv_OpEnv>();
  env.multipliers = addIntegers(node, filters.multipliers, conv.outputs);
  env.shifts = addIntegers(node, filters.shifts, conv.outputs);
  addIntegers(node, filters.weightZeroPoints, conv.outputs);
}

void planGeneral(Node& node) {
  auto& env = node.env<mf_QenN_Conv_OpEnv>();
  const size_t bytes = mf_QenN_Conv_OpEnv::scratchBytes(node.op<QenN_ConvLayer>());
  env.scratchSize = saturateCast<int32_t>(bytes);
  node.reserveScratch(env.scratch, bytes);
}

// Returns the packing that the planned kernel reads.
Layout planCached(const Convolution& conv, Node& node) {
  const ConvOp op = node.op<QenN_ConvLayer>();
  // Throws if the operation has no cached shape, so this is called only after the node has chosen
  // the cached environment.
  const CachedConvShape shape = QenN_ConvCachedEnv::shapeOf(op).value();
  const Layout packing = packingFor(conv, shape);
  // The kernel is looked up by shape and packing together, so the cache is sized for the kernel
  // that reads these weights.
  node.reserveCache(conv.quantized ? findCachedByteKernel(shape, packing)->cacheBytes(shape)
                                   : findCachedFloatKernel(shape, packing)->cacheBytes(shape));
  if (const size_t bytes = QenN_ConvCachedEnv::scratchBytes(op); bytes > 0) {
    node.reserveScratch(node.env<QenN_ConvCachedEnv>().scratch, bytes);
  }
  return packing;
}

}  // namespace

void Convolution::describe(Node& node) const {
  QenN_ConvParam& param = node.makeLayer<QenN_ConvLayer>().param;
  param.pad_mode = padMode;
  param.pad_value = padValue;
  param.pad_type = padType;
  param.group = groups;
  param.num_output = outputs;
  param.kernel_h = kernel.h;
  param.kernel_w = kernel.w;
  param.stride_h = stride.h;
  param.stride_w = stride.w;
  param.dilation_h = dilation.h;
  param.dilation_w = dilation.w;
  param.setPads(pads);
  param.bias_term = bias.empty() ? 0 : 1;
  param.activation = activation;
  if (!quantized) return;

  // An 8-bit pad value is kept as an integer in the float field's bits: 7.0F is stored as the
  // pattern 0x00000007, and 300.0F saturates to 255 first.
  param.pad_value = std::bit_cast<float>(uint32_t{saturateCast<uint8_t>(padValue)});
  param.bias_term = quantized->bias.empty() ? 0 : 1;
  param.requant_multiplier = quantized->multipliers.at(0);
  param.requant_shift = saturateCast<uint8_t>(quantized->shifts.at(0));
  param.per_channel = quantized->perChannel() ? 1 : 0;
}

void Convolution::bindCpu(Node& node) const {
  require(quantized.has_value() == (node.output().dataType == QenN_DataType::kUint8),
          "8-bit tensors and quantized filters go together");
  Layout packing = Layout::kWeights;
  if (node.chooseCpuEnv() == QenN_ConvCachedEnv::kClassId) {
    packing = planCached(*this, node);
  } else {
    planGeneral(node);
  }
  if (quantized) {
    addQuantizedParams(*this, node, packing);
  } else {
    addFloatParams(*this, node, packing);
  }
}

}  // namespace zephyl::nn::writer
