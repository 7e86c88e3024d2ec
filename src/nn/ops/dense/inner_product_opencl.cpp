/*
 * Chooses the OpenCL program for an inner product from the input's shape, then binds its tensors,
 * params and sizes and sets the range it runs over. `axis` names the chosen program and has to be
 * set before `kernelName` and `prepare` use it; `prepare` refuses an op whose present dims call
 * for another axis.
 */
#include <algorithm>

#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/dense/inner_product.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_InnerProductLayer;
using Axis = QenN_InnerProductOclEnv::Axis;

// A work-group of the flattening form shares the sum of up to this many input elements per item
// four times over; it never has more than a quarter of it as items.
constexpr int64_t kLargestShare = 256;

struct Extent {
  int64_t length;   // of each dot product
  int64_t outputs;  // of each vector
};

Extent extentOf(const Op<Layer>& op, Axis axis) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (axis == Axis::kW) return {in.w, out.w};
  // Widened before multiplying, so the products are formed in 64 bits. An input of 512 x 7 x 7 has
  // a length of 25088.
  return {int64_t{in.c} * in.h * in.w, int64_t{out.c} * out.h * out.w};
}

}  // namespace

Axis QenN_InnerProductOclEnv::axisFor(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  // The width axis is tested first, so it wins even for an input whose plane is 1 x 1.
  if (op.layer.takesWidthAxis(in)) return Axis::kW;
  return in.h == 1 && in.w == 1 ? Axis::kC : Axis::kChw;
}

std::string QenN_InnerProductOclEnv::kernelName(const Op<Layer>& /*op*/) const {
  switch (axis) {
    case Axis::kChw:
      return "inner_product_axis_chw";
    case Axis::kC:
      return "inner_product_axis_c";
    case Axis::kW:
      return "inner_product_axis_w";
  }
  return {};
}

Result QenN_InnerProductOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // The programs give the flattening forms one value per output plane.
  if (axis != axisFor(op) || (axis == Axis::kW && in.c != out.c) ||
      (axis != Axis::kW && (out.h != 1 || out.w != 1))) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported inner product on OpenCL.");
  }
  // Has to come before the weights and the slopes are indexed.
  if (op.params.empty()) return Result::kBadArgument;
  const Extent extent = extentOf(op, axis);
  const QenN_Tensor* weights = &op.params[Layer::kWeights];
  const QenN_Tensor* bias = op.layer.bias_term != 0 ? op.params.find(Layer::kBias) : nullptr;
  if (op.layer.bias_term != 0 && bias == nullptr) return Result::kBadArgument;
  // The slopes are taken from the end of the params, so their place does not depend on whether
  // there is a bias.
  const QenN_Tensor* slopes =
      activation.code == Activation::kPrelu ? &op.params[op.params.size() - 1] : nullptr;

  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const DevicePitches weightPitches = paramPitches(weights);
  const DevicePitches biasPitches = paramPitches(bias);
  const DevicePitches slopePitches = paramPitches(slopes);
  OclArguments arguments(kernel);
  arguments.memory(op.input(), op.output())
      .vector(weights, extent.length * extent.outputs)
      .vector(bias, extent.outputs)
      .slopes(slopes, activation.code, out.c)
      .scalar(activation.limit)
      .words<16>({in.w, in.h, in.c, from.row, from.slice, out.c, to.row, to.slice,
                  weightPitches.row, weightPitches.slice, biasPitches.row, biasPitches.slice,
                  slopePitches.row, slopePitches.slice, toInt(activation.code), out.w});
  // The other two programs run one range over the output; only the flattening over C, H and W
  // splits each sum among a work-group.
  if (axis != Axis::kChw) return arguments.over(op.output());

  // Rows count with their padding to a multiple of `kOclQuad`. Large inputs are then capped at
  // `kLargestShare`, so 512 x 7 x 7 asks for a share of 256.
  const int64_t elements = int64_t{in.h} * in.c * alignUp(in.w, kOclQuad);
  const int32_t group = arguments.reductionGroup(std::min(elements, kLargestShare));
  // One group for each output channel of each batch item, which suffices because the output's
  // planes were checked to be 1 x 1: 10 channels and 2 items make 20 groups.
  return arguments.over({group, out.c, out.n, 1, 1});
}

}  // namespace zephyl::nn
