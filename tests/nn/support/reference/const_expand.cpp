/*
 * Appends op.added channels filled with a constant behind the input's own, which pass through
 * unchanged at their old channel numbers.
 */
#include "netwriter/ops/const_expand.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array constExpand(const writer::ConstExpand& op, Inputs in) {
  Dims dims = in[0].dims;
  dims.c += op.added;
  return generate(dims, [&](const Dims& p) {
    return p.c < in[0].dims.c ? in[0][p] : static_cast<double>(op.fill);
  });
}

const ReferenceFor<writer::ConstExpand> kConstExpand(constExpand);

}  // namespace
}  // namespace zephyl::nn::test
