/*
 * Describes and binds the dense operations: inner product, matrix product, axpy and unfold. For
 * each one describe writes the layer record, and a bind method then creates the device's
 * environment and adds the params. An inner product has two forms, one along the width axis and
 * one that flattens the whole input; the form decides the size of its weights and, on Vulkan,
 * their order. On the CPU, scratch is sized last, from the operation with its params in place.
 * Unfold can be described, but its bind methods here throw.
 */
#include "netwriter/ops/dense.h"

#include <span>

#include "imgcore/numeric.h"
#include "netwriter/vulkan_packing.h"
#include "netwriter/vulkan_quant_packing.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/dense/inner_product_quant_vulkan.h"
#include "nn/ops/dense/inner_product_vulkan.h"
#include "nn/ops/dense/matmul_vulkan.h"
#include "nn/ops/dense/unfold.h"

namespace zephyl::nn::writer {
namespace {

using Layer = QenN_InnerProductLayer;

// Outputs of each vector, and values of each vector.
struct VectorExtent {
  int outputs;
  int length;
};

// Along the width axis an input 8 wide and an output 16 wide give 16 outputs of length 8. In the
// flattening form an input of 3 x 4 x 5 has length 60, and the outputs are the product of the
// output's channels, height and width. Both tensors need their dims before this is called.
VectorExtent productExtent(const Node& node) {
  const Op<Layer> op = node.op<Layer>();
  const Dims& in = node.input().dims;
  const Dims& out = node.output().dims;
  if (innerProductForm(op, op.layer) == InnerProductForm::kWidthAxis) return {out.w, in.w};
  return {out.c * out.h * out.w, in.c * in.h * in.w};
}

template <class T>
std::span<const std::byte> bytesOf(const std::vector<T>& values) {
  // This is a view, not a copy: the vector has to outlive every use of the span.
  return std::as_bytes(std::span(values));
}

void addQuantizedParams(const QuantizedFilters& filters, Node& node, const VectorExtent& extent) {
  // The product is taken in 64 bits, because 65536 outputs of length 65536 would overflow an int.
  require(std::ssize(filters.weights) == int64_t{extent.outputs} * extent.length,
          "the weights do not fit the inner product");
  // The zero point is set on the param itself; the multiplier and the shift are in the layer
  // record.
  node.addTypedParam(bytesOf(filters.weights), QenN_DataType::kUint8,
                     {extent.outputs, extent.length}, Layout::kWeights)
      .zeroPoint = filters.weightZeroPoints.at(0);
  // Without a bias the weights are the only param, in agreement with the bias_term that describe
  // wrote.
  if (filters.bias.empty()) return;
  require(std::ssize(filters.bias) == extent.outputs, "the bias does not fit the inner product");
  node.addTypedParam(bytesOf(filters.bias), QenN_DataType::kInt32, {.n = extent.outputs},
                     Layout::kVector);
}

void addMatMulParams(const MatMul& op, Node& node) {
  // When both operands are inputs there is no constant, and the slopes, if there are any, become
  // the first param.
  if (op.order != QenN_MatMulLayer::Order::kInputs) {
    require(std::ssize(op.constant) == op.constantDims.elements(),
            "the constant does not fit its dims");
    node.addParam(op.constant, op.constantDims, Layout::kNchw);
  }
  node.addSlopes(op.activation, op.slopes);
}

}  // namespace

void InnerProduct::describe(Node& node) const {
  auto& layer = node.makeLayer<Layer>();
  layer.outputs = {static_cast<uint32_t>(outputs[0]), static_cast<uint32_t>(outputs[1]),
                   static_cast<uint32_t>(outputs[2])};
  layer.axisInputWidth = static_cast<uint32_t>(axisInputWidth);
  layer.axisOutputs = static_cast<uint32_t>(axisOutputs);
  layer.activation = activation;
  layer.bias_term = bias.empty() ? 0 : 1;
  if (!quantized) return;
  // Replaces the value taken from the float bias, since an 8-bit layer keeps its bias in the
  // quantized filters.
  layer.bias_term = quantized->bias.empty() ? 0 : 1;
  // The layer has a single multiplier and shift, the first of each list; an empty list makes at()
  // throw.
  layer.requant_multiplier = quantized->multipliers.at(0);
  layer.requant_shift = static_cast<uint32_t>(quantized->shifts.at(0));
}

void InnerProduct::bindCpu(Node& node) const {
  // The output's type and the presence of quantized weights must agree, whichever of the two is
  // the odd one out.
  require(quantized.has_value() == (node.output().dataType == QenN_DataType::kUint8),
          "8-bit tensors and quantized weights go together");
  // The environment has to exist before its scratch fields are filled in at the end.
  node.chooseCpuEnv();
  const VectorExtent extent = productExtent(node);
  if (quantized) {
    addQuantizedParams(*quantized, node, extent);
  } else {
    require(std::ssize(weights) == int64_t{extent.outputs} * extent.length,
            "the weights do not fit the inner product");
    node.addPackedParam(bytesOf(weights), QenN_DataType::kFloat32, {extent.outputs, extent.length},
                        Layout::kWeights);
    if (!bias.empty()) node.addChannelParam(bias, extent.outputs);
    node.addSlopes(activation, slopes);
  }
  // Both kinds of weights end here. The size is recorded even when it is zero, but memory is
  // reserved only for a size above zero.
  auto& env = node.env<QenN_InnerProductCpuEnv>();
  const size_t bytes = QenN_InnerProductCpuEnv::scratchBytes(node.op<Layer>());
  env.scratchSize = saturateCast<uint32_t>(bytes);
  if (bytes > 0) node.reserveScratch(env.scratch, bytes);
}

void InnerProduct::bindOpenCl(Node& node) const {
  if (quantized) throw Error("on OpenCL an inner product has float weights", Result::kUnsupported);
  auto& env = node.makeEnv<QenN_InnerProductOclEnv>();
  // The kernel needs to know which form it computes, so the axis is derived from the operation's
  // dims and layer.
  env.axis = QenN_InnerProductOclEnv::axisFor(node.op<Layer>());
  env.activation = deviceActivation(activation);
  const VectorExtent extent = productExtent(node);
  require(std::ssize(weights) == int64_t{extent.outputs} * extent.length,
          "the weights do not fit the inner product");
  // The weights go in as one flat vector, in the caller's order: 16 outputs of length 60 make 960
  // values.
  node.addParam(weights, {.n = extent.outputs * extent.length}, Layout::kVector);
  if (!bias.empty()) node.addChannelParam(bias, extent.outputs);
  node.addSlopes(activation, slopes);
}

namespace {

// An 8-bit inner product's weights in the shader's order: the flattening form's in groups of four
// outputs, interleaved per input channel, as C input channels of the input's H x W plane and
// padded with the zero point; the width-axis form's as they are. Then the int32 bias.
void addVulkanQuantizedParams(const QuantizedFilters& filters, Node& node) {
  const VectorExtent extent = productExtent(node);
  require(std::ssize(filters.weights) == int64_t{extent.outputs} * extent.length,
          "the weights do not fit the inner product");
  const Dims& in = node.input().dims;
  const int32_t zeroPoint = filters.weightZeroPoints.at(0);
  // The form is asked for again here because the extent holds only the two sizes and not the form
  // they came from.
  const bool alongWidth =
      innerProductForm(node.op<Layer>(), node.op<Layer>().layer) == InnerProductForm::kWidthAxis;
  // The packed weights are a temporary vector that lives until this statement ends. It must not be
  // moved into a separate span variable, which would be left pointing at freed memory.
  QenN_Tensor& weights =
      alongWidth ? node.addPackedParam(bytesOf(filters.weights), QenN_DataType::kUint8,
                                       {extent.outputs, extent.length}, Layout::kWeights)
                 : node.addPackedParam(
                       bytesOf(VulkanPackQuantInnerProduct(filters.weights, extent.outputs, in.c,
                                                           in.h * in.w, zeroPoint)),
                       QenN_DataType::kUint8, {extent.outputs, in.c, in.h, in.w}, Layout::kWeights);
  // Set for both forms, and before the bias, whose scale is computed from this same tensor.
  weights.zeroPoint = zeroPoint;
  if (filters.bias.empty()) return;
  require(std::ssize(filters.bias) == extent.outputs, "the bias does not fit the inner product");
  QenN_Tensor& bias = node.addPackedParam(bytesOf(filters.bias), QenN_DataType::kInt32,
                                          {.n = extent.outputs}, Layout::kVector);
  // The weights' own scale is inside the multiplier; the bias counts in input scale steps.
  bias.scale = node.input().scale * weights.scale;
}

}  // namespace

// A float inner product takes the shader's texels: weights, the bias if there is one, then the
// slopes of prelu.
void InnerProduct::bindVulkan(Node& node) const {
  // The 8-bit path has an environment of its own and returns before any float texels are made; it
  // adds no slopes.
  if (quantized) {
    node.makeEnv<QenN_InnerProductQuantVkEnv>();
    addVulkanQuantizedParams(*quantized, node);
    return;
  }
  node.makeEnv<QenN_InnerProductVkEnv>();
  const VectorExtent extent = productExtent(node);
  require(std::ssize(weights) == int64_t{extent.outputs} * extent.length,
          "the weights do not fit the inner product");
  const Dims& input = node.input().dims;
  const QenN_DataType type = node.output().dataType;
  const auto addTexels = [&](const std::vector<float>& values, const Dims& shape) {
    node.addPackedParam(texelBytes(values, type), type, shape, Layout::kVector);
  };
  const bool alongWidth =
      innerProductForm(node.op<Layer>(), node.op<Layer>().layer) == InnerProductForm::kWidthAxis;
  // Along the width axis the whole weight matrix is packed as one run of values, four to a texel,
  // while its dims still tell outputs from length.
  if (alongWidth) {
    addTexels(VulkanPackChannels4(weights, extent.outputs * extent.length),
              {extent.outputs, extent.length});
  } else {
    // A one-group convolution's weights whose window is the input plane, zeros where none lies.
    std::vector<std::byte> packed(
        static_cast<size_t>(QenN_InnerProductVkEnv::weightTexels(extent.outputs, input)) *
            vulkanTexelBytes(type),
        std::byte{0});
    // The packer can refuse the input's layout, so its result is checked before the bytes become a
    // param.
    require(QenN_InnerProductVk_PackWeights(packed.data(), weights.data(), extent.outputs,
                                            node.input(), type) == Result::kOk,
            "the Vulkan inner product takes an input in the plain layout");
    node.addPackedParam(packed, type, {extent.outputs, input.c, input.h, input.w},
                        Layout::kWeights);
  }
  if (!bias.empty()) addTexels(VulkanPackChannels4(bias, extent.outputs), {.n = extent.outputs});
  // Slopes go by output channel, while the bias goes by output value. A flattening product with an
  // output of 10 x 2 x 1 has 20 bias values but 10 slopes.
  const int channels = node.output().dims.c;
  if (activation == Activation::kPrelu) {
    addTexels(VulkanPackChannels4(slopes, channels), {.n = channels});
  }
}

void MatMul::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_MatMulLayer>();
  layer.order = order;
  layer.activation = activation;
  // The constant's outer dimension becomes the size: a left matrix gives its height, a right one
  // its width. With two inputs there is no constant, and the field keeps its default.
  if (order == QenN_MatMulLayer::Order::kParamLeft) layer.size = constantDims.h;
  if (order == QenN_MatMulLayer::Order::kParamRight) layer.size = constantDims.w;
}

void MatMul::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  // The params go in before the scratch is sized, so the operation passed to scratchBytes already
  // has its constant and slopes.
  addMatMulParams(*this, node);
  auto& env = node.env<QenN_MatMulCpuEnv>();
  const size_t bytes = QenN_MatMulCpuEnv::scratchBytes(node.op<QenN_MatMulLayer>());
  env.scratchSize = saturateCast<uint32_t>(bytes);
  if (bytes > 0) node.reserveScratch(env.scratch, bytes);
}

void MatMul::bindOpenCl(Node& node) const {
  node.makeEnv<QenN_MatMulOclEnv>().activation = deviceActivation(activation);
  // The same params as on the CPU, in the same order: the constant operand if there is one, then
  // the slopes.
  addMatMulParams(*this, node);
}

// Both operands are inputs on Vulkan; the slopes of prelu are texels of four channels.
void MatMul::bindVulkan(Node& node) const {
  // The OpEnv refuses constant operands when the net is created.
  node.makeEnv<QenN_MatMulVkEnv>();
  // No other activation has values to store, so the product then has no params at all.
  if (activation != Activation::kPrelu) return;
  const QenN_DataType type = node.output().dataType;
  // There is one slope for each channel of the output, padded to whole texels: 6 channels take 2
  // texels.
  const int channels = node.output().dims.c;
  node.addPackedParam(texelBytes(VulkanPackChannels4(slopes, channels), type), type,
                      {.n = channels}, Layout::kVector);
}

// The multipliers and the shift are copied for every data type, with no test here of whether the
// tensors are 8-bit.
void Axpy::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_AxpyLayer>();
  layer.activation = activation;
  layer.productMultiplier = productMultiplier;
  layer.addendMultiplier = addendMultiplier;
  layer.shift = static_cast<uint32_t>(shift);
}

void Axpy::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  // The slopes are the only param that is added here; the operands come from the node's inputs.
  node.addSlopes(activation, slopes);
}

void Unfold::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_UnfoldLayer>();
  // The layer keeps these sizes as unsigned words, while the pads below are assigned without a
  // cast.
  const auto word = [](int value) { return static_cast<uint32_t>(value); };
  layer.kernel_h = word(kernel.h);
  layer.kernel_w = word(kernel.w);
  layer.stride_h = word(stride.h);
  layer.stride_w = word(stride.w);
  layer.dilation_h = word(dilation.h);
  layer.dilation_w = word(dilation.w);
  layer.pad_top = pads.top;
  layer.pad_left = pads.left;
  layer.pad_bottom = pads.bottom;
  layer.pad_right = pads.right;
  layer.spatial = spatial ? 1 : 0;
}

// Binding throws an unsupported error, so an unfold gets as far as its layer record and no
// environment is made for it.
void Unfold::bindCpu(Node& /*node*/) const {
  throw Error("no device computes an unfold", Result::kUnsupported);
}

// The same refusal as on the CPU, with the same result code.
void Unfold::bindOpenCl(Node& /*node*/) const {
  throw Error("no device computes an unfold", Result::kUnsupported);
}

}  // namespace zephyl::nn::writer
