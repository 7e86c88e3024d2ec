#include "netwriter/ops/softmax.h"

#include <cmath>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// 1 / sum of exp(other - own) needs no maximum: a term that overflows just gives 0.
Array softmax(const writer::Softmax& op, Inputs in) {
  const Array& x = in[0];
  return generate(x.dims, [&](const Dims& position) {
    double sum = 0.0;
    Dims other = position;
    for (other[op.axis] = 0; other[op.axis] < x.dims[op.axis]; ++other[op.axis]) {
      sum += std::exp(x[other] - x[position]);
    }
    return 1.0 / sum;
  });
}

const ReferenceFor<writer::Softmax> kSoftmax(softmax);

}  // namespace
}  // namespace zephyl::nn::test
