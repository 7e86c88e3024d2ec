/*
 * Holds softplus, and the `k` largest values along the height with the rows they came from.
 */
#include "netwriter/ops/various.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array softplus(const writer::Softplus& /*op*/, Inputs in) {
  return generate(in[0].dims, [&](const Dims& p) { return std::log1p(std::exp(in[0][p])); });
}

std::vector<Array> topK(const writer::TopK& op, Inputs in) {
  const Array& x = in[0];
  Dims out = x.dims;
  out.h = op.k;
  Array values(out);
  Array rows(out);
  for (int n = 0; n < out.n; ++n) {
    for (int c = 0; c < out.c; ++c) {
      for (int w = 0; w < out.w; ++w) {
        // Sorts row numbers instead of values, so one order fills both outputs. `k` must not
        // exceed the input's height.
        std::vector<int> order(static_cast<size_t>(x.dims.h));
        std::iota(order.begin(), order.end(), 0);
        // A stable sort keeps equal values in row order: 3, 5, 5 with k = 2 gives rows 1 and 2.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return x.at(n, c, a, w) > x.at(n, c, b, w); });
        for (int i = 0; i < op.k; ++i) {
          rows.at(n, c, i, w) = order[static_cast<size_t>(i)];
          values.at(n, c, i, w) = x.at(n, c, order[static_cast<size_t>(i)], w);
        }
      }
    }
  }
  return {values, rows};
}

const ReferenceFor<writer::Softplus> kSoftplus(softplus);
const ReferenceFor<writer::TopK> kTopK(topK);

}  // namespace
}  // namespace zephyl::nn::test
