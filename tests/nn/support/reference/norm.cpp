#include "netwriter/ops/norm.h"

#include <cmath>
#include <limits>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array instanceNorm(const writer::InstanceNorm& op, Inputs in) {
  const Array& x = in[0];
  const Dims& dims = x.dims;
  Array means({dims.n, dims.c});
  Array deviations({dims.n, dims.c});
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      double sum = 0.0;
      double squares = 0.0;
      for (int y = 0; y < dims.h; ++y) {
        for (int w = 0; w < dims.w; ++w) sum += x.at(n, c, y, w);
      }
      const double count = static_cast<double>(dims.h) * dims.w;
      const double mean = sum / count;
      for (int y = 0; y < dims.h; ++y) {
        for (int w = 0; w < dims.w; ++w)
          squares += (x.at(n, c, y, w) - mean) * (x.at(n, c, y, w) - mean);
      }
      means.at(n, c, 0, 0) = mean;
      deviations.at(n, c, 0, 0) = std::sqrt(squares / count + op.eps);
    }
  }
  return generate(dims, [&](const Dims& p) {
    const double weight = op.weight.empty() ? 1.0 : op.weight[p.c];
    const double bias = op.weight.empty() || op.bias.empty() ? 0.0 : op.bias[p.c];
    const double y =
        (x[p] - means.at(p.n, p.c, 0, 0)) / deviations.at(p.n, p.c, 0, 0) * weight + bias;
    return activated(y, op.activation, op.slopes, p.c);
  });
}

Array normalize(const writer::Normalize& op, Inputs in) {
  return generate(in[0].dims,
                  [&](const Dims& p) { return (in[0][p] - op.mean[p.c]) * op.scale[p.c]; });
}

Array normalizeNN(const writer::NormalizeNN& op, Inputs in) {
  const Array& x = in[0];
  return generate(x.dims, [&](const Dims& p) {
    double sum = op.eps;
    Dims other = p;
    for (other.c = 0; other.c < x.dims.c; ++other.c) sum += std::pow(std::abs(x[other]), op.p);
    return x[p] / std::pow(sum, 1.0 / op.p);
  });
}

Array reduction(const writer::Reduction& op, Inputs in) {
  const Array& x = in[0];
  const bool deep = x.dims.d != 1;
  // The flags name (N, C, H, W, -) or, for 5-D inputs, (N, C, D, H, W).
  const std::array<int, 5> axisOf =
      deep ? std::array<int, 5>{Dims::kN, Dims::kC, Dims::kD, Dims::kH, Dims::kW}
           : std::array<int, 5>{Dims::kN, Dims::kC, Dims::kH, Dims::kW, -1};
  Dims out = x.dims;
  for (size_t i = 0; i < axisOf.size(); ++i) {
    if (op.axes[i] != 0 && axisOf[i] >= 0) out[axisOf[i]] = 1;
  }
  return generate(out, [&](const Dims& p) {
    double sum = 0.0;
    double best = op.type == ReductionType::kMax ? -std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::infinity();
    int64_t count = 0;
    generate(x.dims, [&](const Dims& q) {
      for (int axis = 0; axis < Dims::kCount; ++axis) {
        if (out[axis] != 1 || x.dims[axis] == 1) {
          if (q[axis] != p[axis]) return 0.0;
        }
      }
      sum += x[q];
      best = op.type == ReductionType::kMax ? std::max(best, x[q]) : std::min(best, x[q]);
      ++count;
      return 0.0;
    });
    switch (op.type) {
      case ReductionType::kMean:
        return sum / static_cast<double>(count);
      case ReductionType::kSum:
        return sum;
      default:
        return best;
    }
  });
}

Array argmax(const writer::Argmax& op, Inputs in) {
  const Array& x = in[0];
  const int axis = op.mode == ArgAxis::kChannels ? Dims::kC : Dims::kW;
  Dims out = x.dims;
  out[axis] = 1;
  return generate(out, [&](const Dims& p) {
    Dims other = p;
    int best = 0;
    for (other[axis] = 0; other[axis] < x.dims[axis]; ++other[axis]) {
      Dims current = p;
      current[axis] = best;
      if (x[other] > x[current]) best = other[axis];
    }
    return static_cast<double>(best);
  });
}

const ReferenceFor<writer::InstanceNorm> kInstanceNorm(instanceNorm);
const ReferenceFor<writer::Normalize> kNormalize(normalize);
const ReferenceFor<writer::NormalizeNN> kNormalizeNN(normalizeNN);
const ReferenceFor<writer::Reduction> kReduction(reduction);
const ReferenceFor<writer::Argmax> kArgmax(argmax);

}  // namespace
}  // namespace zephyl::nn::test
