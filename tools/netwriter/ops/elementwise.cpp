/*
 * Fills a node for the eltwise and scale operators: a layer record from `describe`, then an
 * environment and params from the bind method of one device. An eltwise on OpenCL becomes a chain
 * of two-operand kernels with blocks for the results in between. A scale takes one of two paths,
 * values for each channel or for each element, and `isPerElement` makes that choice for the CPU,
 * OpenCL and Vulkan alike. On the CPU, 8-bit scales leave before that choice and store integer
 * params instead.
 */
#include "netwriter/ops/elementwise.h"

#include <algorithm>

#include "netwriter/vulkan_params.h"
#include "nn/ops/elementwise/eltwise_vulkan.h"
#include "nn/ops/elementwise/scale.h"
#include "nn/ops/elementwise/scale_vulkan.h"

namespace zephyl::nn::writer {
namespace {

using Broadcast = QenN_EltwiseOclEnv::Broadcast;

// The first kind of kernel that serves.
Broadcast broadcastFor(const Dims& operand, const Dims& output) {
  // The order is a preference: an operand that fits several kinds gets the matrix kernel before
  // the vector one, and the scalar one last.
  for (const Broadcast broadcast : {Broadcast::kMatrix, Broadcast::kVector, Broadcast::kScalar}) {
    if (QenN_EltwiseOclEnv::fits(broadcast, operand, output)) return broadcast;
  }
  throw Error("an input of the eltwise fits no broadcast", Result::kShapeMismatch);
}

// The longer of the two lists decides. With 8 channels, 8 values count as one for each channel,
// and 9 or more as one for each element. An input with a single element in each channel and a
// batch of one has equal counts, and so goes the channel way.
bool isPerElement(const Scale& op, const Node& node) {
  return std::max(op.scale.size(), op.bias.size()) > static_cast<size_t>(node.output().dims.c);
}

std::vector<float> forEachElement(const std::vector<float>& values, const Dims& dims, float none) {
  const auto count = static_cast<size_t>(dims.elements());
  // Only an empty list or a full one passes, so a list of partial length is refused and not
  // padded.
  require(values.empty() || values.size() == count, "a scale's values do not match its input");
  return values.empty() ? std::vector<float>(count, none) : values;
}

// Dense values, moved to where the device keeps the tensor's elements.
std::vector<float> atDevicePitches(const std::vector<float>& dense, const QenN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  const DevicePitches pitches = devicePitches(tensor);
  // Starting from `ptrdiff_t` keeps the whole product in the wider type, where plain `int` factors
  // could overflow.
  const ptrdiff_t planes = ptrdiff_t{dims.n} * dims.c * dims.d;
  // Sized by the slice pitch, so the padding between rows and slices is there and stays zero.
  std::vector<float> spread(planes * pitches.slice);
  // Rows are counted through all planes. With h = 2, row 5 is row 1 of plane 2: it is read from 5
  // * w and written at 2 * slice pitch + 1 * row pitch.
  for (ptrdiff_t row = 0; row < planes * dims.h; ++row) {
    std::copy_n(&dense[row * dims.w], dims.w,
                &spread[row / dims.h * pitches.slice + row % dims.h * pitches.row]);
  }
  return spread;
}

// `addWhole` stores a param that has a value for each element.
template <class AddWhole>
void addScaleParams(const Scale& op, Node& node, AddWhole addWhole) {
  const Dims& dims = node.output().dims;
  // Scale and bias both go in, in this order, even if one list is empty, so an absent list does
  // not move the params after it.
  if (isPerElement(op, node)) {
    addWhole(forEachElement(op.scale, dims, 1.0F));
    addWhole(forEachElement(op.bias, dims, 0.0F));
  } else {
    node.addChannelParam(op.scale, dims.c, 1.0F);
    node.addChannelParam(op.bias, dims.c);
  }
  node.addSlopes(op.activation, op.slopes);
}

}  // namespace

void Eltwise::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_EltwiseLayer>();
  layer.operation = operation;
  layer.activation = activation;
  // The layer's array has a fixed size and the copy below does not check it. Fewer multipliers
  // leave the remaining entries as the layer had them.
  require(multipliers.size() <= layer.multipliers.size(), "an eltwise has ten multipliers");
  std::copy(multipliers.begin(), multipliers.end(), layer.multipliers.begin());
  layer.shift = shift;
}

void Eltwise::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  node.addSlopes(activation, slopes);
}

void Eltwise::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_EltwiseOclEnv>();
  env.activation = deviceActivation(activation);
  node.addSlopes(activation, slopes);

  const Dims& dims = node.output().dims;
  // Each kernel joins one more input to the result so far, so three inputs take two kernels.
  const int kernels = std::min(node.inputCount(), QenN_EltwiseOclEnv::kMaxInputs) - 1;
  for (int i = 0; i < kernels; ++i) {
    // Only the first kernel has a choice of operand. If input 0 is 1x8x1x1 and the output 1x8x4x4,
    // input 0 is the one to broadcast, and input 1 the full-size side. Later kernels take input i
    // + 1.
    const bool firstIsSmaller = i == 0 && node.input(0).dims != dims;
    env.broadcasts[i] = broadcastFor(node.input(firstIsSmaller ? 0 : i + 1).dims, dims);
    // The last kernel needs no intermediate, so three inputs reserve one block and two inputs
    // none.
    if (i + 1 == kernels) break;
    // The kernels work on the output's copy in the block, in the output's pitches.
    node.formatLikeOutput(env.intermediates[i], dims);
    node.reserveBlock(env.intermediateBlocks[i], node.output());
  }
}

void Eltwise::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_EltwiseQuantVkEnv>();
  } else {
    node.makeEnv<QenN_EltwiseVkEnv>();
  }
  if (activation == Activation::kPrelu) addVulkanChannels(node, slopes);
}

void Scale::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ScaleLayer>();
  layer.activation = activation;
  layer.multiplier = multiplier;
  layer.shift = shift;
}

void Scale::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  // The 8-bit form adds only the factors and the int32 biases, then returns: no slopes, and no
  // filling in of absent lists.
  if (node.output().dataType == QenN_DataType::kUint8) {
    const Dims perChannel{.n = static_cast<int>(byteScale.size())};
    if (scaleType == QenN_DataType::kInt32) {
      node.addTypedParam(std::as_bytes(std::span(byteScale)), scaleType, perChannel,
                         Layout::kVector);
    } else {
      // Narrowing keeps the low eight bits, so the values must already lie in 0 to 255; 256 would
      // become 0.
      std::vector<uint8_t> bytes(byteScale.begin(), byteScale.end());
      node.addTypedParam(std::as_bytes(std::span(bytes)), scaleType, perChannel, Layout::kVector)
          .zeroPoint = scaleZeroPoint;
    }
    node.addTypedParam(std::as_bytes(std::span(byteBias)), QenN_DataType::kInt32,
                       {.n = static_cast<int>(byteBias.size())}, Layout::kVector);
    return;
  }
  // The callback runs only for values for each element, which keep the output's dims.
  addScaleParams(*this, node, [&](const std::vector<float>& values) {
    node.addParam(values, node.output().dims, Layout::kNchw);
  });
}

void Scale::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_ScaleOclEnv>();
  env.activation = deviceActivation(activation);
  // Taken from the same test that `addScaleParams` uses, so the flag and the shape of the params
  // cannot disagree.
  env.fullShape = isPerElement(*this, node) ? 1 : 0;
  addScaleParams(*this, node, [&](const std::vector<float>& values) {
    const std::vector<float> spread = atDevicePitches(values, node.output());
    // Passing the list's own size as the channel count stores the spread values whole, padding
    // included.
    node.addChannelParam(spread, static_cast<int>(spread.size()));
  });
}

void Scale::bindVulkan(Node& node) const {
  require(node.output().dataType != QenN_DataType::kUint8, "scale has no 8-bit Vulkan form");
  // Past this check neither list is longer than the channel count.
  require(!isPerElement(*this, node), "scale on Vulkan takes a value for each channel");
  node.makeEnv<QenN_ScaleVkEnv>();
  addVulkanChannels(node, scale, 1.0F);
  addVulkanChannels(node, bias);
  if (activation == Activation::kPrelu) addVulkanChannels(node, slopes);
}

}  // namespace zephyl::nn::writer
