/*
 * Picks elements along one axis by indices from the second input.
 */
#include "netwriter/ops/gather.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array gather(const writer::Gather& op, Inputs in) {
  const Array& data = in[0];
  const Array& indices = in[1];
  Dims dims = data.dims;
  dims[op.axis] = indices.dims[op.axis];
  return generate(dims, [&](const Dims& p) {
    Dims at{0, 0, 0, 0, 0};
    if (op.list) {
      // A list varies along the gather axis alone and is read at 0 elsewhere; otherwise each
      // output position has its own index.
      at[op.axis] = p[op.axis];
    } else {
      at = p;
    }
    Dims source = p;
    source[op.axis] = static_cast<int32_t>(indices[at]);
    return data[source];
  });
}

const ReferenceFor<writer::Gather> kGather(gather);

}  // namespace
}  // namespace zephyl::nn::test
