/*
 * Applies one function to each element on its own, in double precision. The channel is passed
 * along because slopes and clamp bounds are held per channel.
 */
#include "netwriter/ops/unary.h"

#include <algorithm>
#include <cmath>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

double unaryOf(const writer::Unary& op, double x, int c) {
  // Checked access: a list with too few channels throws instead of reading past its end.
  const auto at = [c](const std::vector<float>& values) { return double{values.at(c)}; };
  switch (op.function) {
    case UnaryFunction::kRelu:
      return std::max(x, 0.0);
    case UnaryFunction::kRelu6:
      return std::clamp(x, 0.0, 6.0);
    case UnaryFunction::kPrelu:
      return x < 0.0 ? x * at(op.slopes) : x;
    case UnaryFunction::kSigmoid:
      return 1.0 / (1.0 + std::exp(-x));
    case UnaryFunction::kTanh:
      return std::tanh(x);
    case UnaryFunction::kHardSwish:
      return x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0;
    case UnaryFunction::kHardSigmoid:
      return std::clamp(double{op.alpha} * x + op.beta, 0.0, 1.0);
    case UnaryFunction::kElu:
      return x > 0.0 ? x : op.alpha * (std::exp(x) - 1.0);
    case UnaryFunction::kClamp:
      // The lower bound is applied last, so it wins if the bounds cross, a case `std::clamp` does
      // not allow.
      return std::max(std::min(x, at(op.upper)), at(op.lower));
  }
  return x;
}

Array unary(const writer::Unary& op, Inputs in) {
  return generate(in[0].dims, [&](const Dims& p) { return unaryOf(op, in[0][p], p.c); });
}

const ReferenceFor<writer::Unary> kUnary(unary);

}  // namespace
}  // namespace zephyl::nn::test
