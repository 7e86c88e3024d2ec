/*
 * Computes the products that sum over a whole axis or a flattened input, plus a per-channel scale
 * and add. Matrix operands come from the inputs or from a stored constant, depending on the order.
 * Each formula finishes with the fused activation.
 */
#include "netwriter/ops/dense.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

using Order = QenN_MatMulLayer::Order;

Array innerProduct(const writer::InnerProduct& op, Inputs in) {
  const Array& x = in[0];
  const auto biasOf = [&](int output) { return op.bias.empty() ? 0.0 : op.bias.at(output); };
  // A matching width selects the form that transforms the last axis alone and keeps N, C and H.
  // Its weight rows are one input width long, and the bias follows the output column while slopes
  // follow the channel.
  if (x.dims.w == op.axisInputWidth) {
    return generate({x.dims.n, x.dims.c, x.dims.h, op.axisOutputs}, [&](const Dims& p) {
      double sum = biasOf(p.w);
      for (int k = 0; k < x.dims.w; ++k) {
        sum += x.at(p.n, p.c, p.h, k) * op.weights.at(p.w * x.dims.w + k);
      }
      return activated(sum, op.activation, op.slopes, p.c);
    });
  }
  // Otherwise everything behind N is flattened into one vector.
  const int64_t length = x.dims.elements() / x.dims.n;
  const Dims size{x.dims.n, op.outputs[0], op.outputs[1], op.outputs[2]};
  return generate(size, [&](const Dims& p) {
    // For outputs of 2 x 3 x 4, position c 1, h 2, w 3 is output (1 * 3 + 2) * 4 + 3 = 23.
    const int64_t output = (int64_t{p.c} * size.h + p.h) * size.w + p.w;
    double sum = biasOf(static_cast<int>(output));
    for (int64_t k = 0; k < length; ++k) {
      sum += x.values.at(p.n * length + k) * op.weights.at(output * length + k);
    }
    return activated(sum, op.activation, op.slopes, p.c);
  });
}

Array matMul(const writer::MatMul& op, Inputs in) {
  Array constant(op.constantDims);
  for (size_t i = 0; i < op.constant.size(); ++i) constant.values[i] = op.constant[i];
  const Array& a = op.order == Order::kParamLeft ? constant : in[0];
  // Without a constant the right operand is the last input, so a single input is multiplied by
  // itself.
  const Array& b = op.order == Order::kParamRight  ? constant
                   : op.order == Order::kParamLeft ? in[0]
                                                   : in[in.size() - 1];
  // A 1 x 1 left operand is treated as a row vector along its channels, so the constant needs one
  // row per channel.
  if (op.order == Order::kParamRight && a.dims.h == 1 && a.dims.w == 1) {
    return generate({a.dims.n, 1, 1, b.dims.w}, [&](const Dims& p) {
      double sum = 0.0;
      for (int k = 0; k < a.dims.c; ++k) sum += a.at(p.n, k, 0, 0) * b.at(0, 0, k, p.w);
      return activated(sum, op.activation, op.slopes, 0);
    });
  }
  const int batch = std::max(a.dims.n, b.dims.n);
  return generate({batch, a.dims.c, a.dims.h, b.dims.w}, [&](const Dims& p) {
    double sum = 0.0;
    for (int k = 0; k < a.dims.w; ++k) {
      // A batch of 1 on either side is reused for the other's whole batch.
      sum +=
          a.at(a.dims.n == 1 ? 0 : p.n, p.c, p.h, k) * b.at(b.dims.n == 1 ? 0 : p.n, p.c, k, p.w);
    }
    return activated(sum, op.activation, op.slopes, p.c);
  });
}

Array axpy(const writer::Axpy& op, Inputs in) {
  return generate(in[1].dims, [&](const Dims& p) {
    // The factor is one value per batch element and channel, spread over the plane.
    double value = in[0].at(p.n, p.c, 0, 0) * in[1][p];
    if (in.size() > 2) value += in[2][p];
    return activated(value, op.activation, op.slopes, p.c);
  });
}

const ReferenceFor<writer::InnerProduct> kInnerProduct(innerProduct);
const ReferenceFor<writer::MatMul> kMatMul(matMul);
const ReferenceFor<writer::Axpy> kAxpy(axpy);

}  // namespace
}  // namespace zephyl::nn::test
