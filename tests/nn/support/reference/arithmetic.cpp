#include "netwriter/ops/arithmetic.h"

#include <algorithm>
#include <limits>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array equalSelect(const writer::EqualSelect& /*op*/, Inputs in) {
  return generate(in[0].dims, [&](const Dims& p) { return in[0][p] == in[1][p] ? in[0][p] : 0.0; });
}

Array channelMaxMask(const writer::ChannelMaxMask& /*op*/, Inputs in) {
  const Array& x = in[0];
  return generate(x.dims, [&](const Dims& p) {
    double top = -std::numeric_limits<double>::infinity();
    for (int c = 0; c < x.dims.c; ++c) top = std::max(top, x.at(p.n, c, p.h, p.w, p.d));
    return x[p] == top ? 1.0 : 0.0;
  });
}

const ReferenceFor<writer::EqualSelect> kEqualSelect(equalSelect);
const ReferenceFor<writer::ChannelMaxMask> kChannelMaxMask(channelMaxMask);

}  // namespace
}  // namespace zephyl::nn::test
