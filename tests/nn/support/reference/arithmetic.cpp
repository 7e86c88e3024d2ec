/*
 * Compares elements of two inputs or of the channels at one position, and enters the three
 * formulas through static ReferenceFor objects.
 */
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
    // Exact comparison, so channels that tie for the maximum all get 1.
    return x[p] == top ? 1.0 : 0.0;
  });
}

Array maxSelectNorm(const writer::MaxSelectNorm& op, Inputs in) {
  const Array& x = in[0];
  const auto kept = [&](const Dims& p, int c) {
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < x.dims.c; ++k) top = std::max(top, x.at(p.n, k, p.h, p.w));
    // With epsilon 0 and threshold 0.5, channels 1, 3, 4 give ratios 0.25, 0.75, 1. The first is
    // dropped, the rest sum to 1.75, and the outputs are 0, 0.43, 0.57.
    const double ratio = x.at(p.n, c, p.h, p.w) / (top + op.epsilon);
    return ratio > op.threshold ? ratio : 0.0;
  };
  return generate(x.dims, [&](const Dims& p) {
    double sum = 0.0;
    for (int k = 0; k < x.dims.c; ++k) sum += kept(p, k);
    // Epsilon also keeps this finite when no ratio passes the threshold.
    return kept(p, p.c) / (sum + op.epsilon);
  });
}

const ReferenceFor<writer::EqualSelect> kEqualSelect(equalSelect);
const ReferenceFor<writer::MaxSelectNorm> kMaxSelectNorm(maxSelectNorm);
const ReferenceFor<writer::ChannelMaxMask> kChannelMaxMask(channelMaxMask);

}  // namespace
}  // namespace zephyl::nn::test
