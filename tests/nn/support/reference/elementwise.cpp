/*
 * Combines inputs element by element: eltwise folds any number of them with one operation, while
 * scale applies stored factors and offsets to one. Both end in the fused activation.
 */
#include "netwriter/ops/elementwise.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array eltwise(const writer::Eltwise& op, Inputs in) {
  Dims dims;
  for (const Array& input : in) {
    for (int axis = 0; axis < Dims::kCount; ++axis)
      dims[axis] = std::max(dims[axis], input.dims[axis]);
  }
  return generate(dims, [&](const Dims& position) {
    double result = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
      Dims from;  // a smaller input is stretched over the result
      for (int axis = 0; axis < Dims::kCount; ++axis) {
        // Integer division repeats elements: position 3 of 4 reads element 3 * 2 / 4 = 1 of an
        // input of 2, and an axis of 1 stays at 0.
        from[axis] = position[axis] * in[i].dims[axis] / dims[axis];
      }
      const double value = in[i][from];
      // The first input seeds the fold, as starting from 0 would spoil products and negative
      // maxima.
      if (i == 0) {
        result = value;
      } else if (op.operation == EltwiseOperation::kSum) {
        result += value;
      } else {
        result = op.operation == EltwiseOperation::kMax ? std::max(result, value) : result * value;
      }
    }
    return activated(result, op.activation, op.slopes, position.c);
  });
}

Array scale(const writer::Scale& op, Inputs in) {
  const Array& x = in[0];
  return generate(x.dims, [&](const Dims& p) {
    const auto pick = [&](const std::vector<float>& values, double none) -> double {
      if (values.empty()) return none;
      // Any length other than the channel count is taken as one value per element, in the array's
      // own order.
      const bool perChannel = values.size() == static_cast<size_t>(x.dims.c);
      return values.at(perChannel ? p.c : x.indexOf(p.n, p.c, p.h, p.w, p.d));
    };
    return activated(x[p] * pick(op.scale, 1.0) + pick(op.bias, 0.0), op.activation, op.slopes,
                     p.c);
  });
}

const ReferenceFor<writer::Eltwise> kEltwise(eltwise);
const ReferenceFor<writer::Scale> kScale(scale);

}  // namespace
}  // namespace zephyl::nn::test
