/*
 * Works out normalisations, reductions and index searches directly from their definitions. The
 * norms based on mean and variance share normalised and differ in the key that groups elements,
 * then apply weights and activation. Several functions call generate purely to visit positions:
 * the lambda updates captured variables and the returned array is dropped. Such walks nest inside
 * one another, so the cost grows with the square of the element count and suits small arrays.
 */
#include "netwriter/ops/norm.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// (x - mean) / sqrt(var + eps) over the elements that share `key(position)`.
Array normalised(const Array& x, double eps, const std::function<int64_t(const Dims&)>& key) {
  // A key seen for the first time starts with zeros.
  std::map<int64_t, std::array<double, 3>> sums;  // count, sum, squares
  generate(x.dims, [&](const Dims& p) {
    auto& [count, sum, squares] = sums[key(p)];
    count += 1;
    sum += x[p];
    squares += x[p] * x[p];
    return 0.0;
  });
  return generate(x.dims, [&](const Dims& p) {
    const auto& [count, sum, squares] = sums[key(p)];
    const double mean = sum / count;
    double variance = 0.0;
    generate(x.dims, [&](const Dims& q) {
      // Measured around the finished mean, so the first walk has to be complete before this one
      // starts.
      if (key(q) == key(p)) variance += (x[q] - mean) * (x[q] - mean);
      return 0.0;
    });
    return (x[p] - mean) / std::sqrt(variance / count + eps);
  });
}

template <class Op>
Array affineAndActivated(const Op& op, Array y) {
  for (size_t i = 0; i < y.values.size(); ++i) {
    // Recovers the channel from the flat index: with 3 channels of 2 x 2, element 17 is 17 / 4 % 3
    // = 1, in the second batch element.
    const int c =
        static_cast<int>(i / (static_cast<size_t>(y.dims.d) * y.dims.h * y.dims.w) % y.dims.c);
    const double weight = op.weight.empty() ? 1.0 : op.weight[c];
    // A bias takes effect only together with a weight.
    const double bias = op.weight.empty() || op.bias.empty() ? 0.0 : op.bias[c];
    y.values[i] = activated(y.values[i] * weight + bias, op.activation, op.slopes, c);
  }
  return y;
}

// Unique per batch element and channel, since p.c stays below dims.c.
int64_t channelKey(const Dims& p, const Dims& dims) { return int64_t{p.n} * dims.c + p.c; }

Array instanceNorm(const writer::InstanceNorm& op, Inputs in) {
  const Dims dims = in[0].dims;
  writer::InstanceNorm shared = op;
  // With one parameter set, the weight doubles as the bias.
  if (op.oneParam) shared.bias = op.weight;
  return affineAndActivated(
      shared, normalised(in[0], op.eps, [&](const Dims& p) { return channelKey(p, dims); }));
}

Array groupNorm(const writer::GroupNorm& op, Inputs in) {
  const Dims dims = in[0].dims;
  // There must be no more groups than channels, or this becomes 0 and the key divides by it.
  const int perGroup = dims.c / static_cast<int>(op.groups);
  writer::GroupNorm shared = op;
  if (op.oneParam) shared.bias = op.weight;
  return affineAndActivated(shared, normalised(in[0], op.eps, [&](const Dims& p) {
                              // With 6 channels in 3 groups, channel 5 of batch element 1 gets 6 +
                              // 2 = 8. Group numbers stay below dims.c, so batch elements never
                              // share a key.
                              return int64_t{p.n} * dims.c + p.c / perGroup;
                            }));
}

Array layerNorm(const writer::LayerNorm& op, Inputs in) {
  const Dims dims = in[0].dims;
  // Unless it runs along rows, this is group normalisation with the same parameters.
  if (!op.alongRows) {
    return groupNorm({op.groups, op.eps, op.weight, op.bias, op.activation, op.slopes}, in);
  }
  const Array y = normalised(in[0], op.eps, [&](const Dims& p) {
    // One key per row, so the statistics cover the W axis alone.
    return ((channelKey(p, dims) * dims.d + p.d) * dims.h) + p.h;
  });
  // Passes on just the activation and its slopes, so no weight or bias is applied to rows.
  return affineAndActivated(writer::LayerNorm{.activation = op.activation, .slopes = op.slopes}, y);
}

Array instanceNormMad(const writer::InstanceNormMad& op, Inputs in) {
  const Dims dims = in[0].dims;
  Array y = normalised(in[0], op.eps, [&](const Dims& p) { return channelKey(p, dims); });
  for (size_t i = 0; i < y.values.size(); ++i) {
    const int c = static_cast<int>(i / (static_cast<size_t>(dims.d) * dims.h * dims.w) % dims.c);
    const double weight = op.weight.empty() ? 1.0 : op.weight[c];
    const std::vector<float>& biases = op.oneParam ? op.weight : op.bias;
    // With one parameter set the weight serves as bias too, and its default of 1 carries over:
    // without weights, y becomes y + 1 before the second input multiplies it.
    const double bias = biases.empty() ? (op.oneParam ? 1.0 : 0.0) : biases[c];
    // The second and third inputs are read by flat index and must therefore have the first one's
    // shape.
    y.values[i] = activated((y.values[i] * weight + bias) * in[1].values[i] + in[2].values[i],
                            op.activation, op.slopes, c);
  }
  return y;
}

Array normalize(const writer::Normalize& op, Inputs in) {
  return generate(in[0].dims,
                  [&](const Dims& p) { return (in[0][p] - op.mean[p.c]) * op.scale[p.c]; });
}

Array unnormalize(const writer::Unnormalize& op, Inputs in) {
  return generate(in[0].dims,
                  [&](const Dims& p) { return in[0][p] / op.scale[p.c] + op.mean[p.c]; });
}

Array normalizeNN(const writer::NormalizeNN& op, Inputs in) {
  const Array& x = in[0];
  return generate(x.dims, [&](const Dims& p) {
    // Epsilon goes in before the root. With p 2 and epsilon 0, channels 3 and 4 have norm 5 and
    // become 0.6 and 0.8.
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
    // Reduced axes stay in the result with length 1; the -1 entry makes the fifth flag of a 4-D
    // input count for nothing.
    if (op.axes[i] != 0 && axisOf[i] >= 0) out[axisOf[i]] = 1;
  }
  return generate(out, [&](const Dims& p) {
    double sum = 0.0;
    // Starts at the infinity that the first element is sure to replace.
    double best = op.type == ReductionType::kMax ? -std::numeric_limits<double>::infinity()
                                                 : std::numeric_limits<double>::infinity();
    int64_t count = 0;
    generate(x.dims, [&](const Dims& q) {
      for (int axis = 0; axis < Dims::kCount; ++axis) {
        // Skips just the axes that were really reduced, which have length 1 in the result but more
        // in the input. On the others the position must match.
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
      // Serves both maximum and minimum, as the walk above already chose between them.
      default:
        return best;
    }
  });
}

// The first extreme along the axis, or its (d, h, w) within each channel.
Array argExtreme(ArgAxis mode, const Array& x, bool largest) {
  // Strict, so on a tie the element visited first is kept.
  const auto better = [&](double a, double b) { return largest ? a > b : a < b; };
  if (mode == ArgAxis::kVolume) {
    return generate({x.dims.n, x.dims.c, 1, 3}, [&](const Dims& p) {
      // Starts from an element of the same batch element and channel, so the comparison never
      // crosses into another.
      Dims best{p.n, p.c, 0, 0, 0};
      generate(x.dims, [&](const Dims& q) {
        if (q.n == p.n && q.c == p.c && better(x[q], x[best])) best = q;
        return 0.0;
      });
      // The three columns of the result hold the depth, row and column of the extreme.
      return static_cast<double>(std::array{best.d, best.h, best.w}[static_cast<size_t>(p.w)]);
    });
  }
  // Other modes than the volume search along channels or, failing that, along W.
  const int axis = mode == ArgAxis::kChannels ? Dims::kC : Dims::kW;
  Dims out = x.dims;
  out[axis] = 1;
  return generate(out, [&](const Dims& p) {
    Dims other = p;
    int best = 0;
    for (other[axis] = 0; other[axis] < x.dims[axis]; ++other[axis]) {
      // Same position as other except on the searched axis, where it points at the best so far.
      Dims current = p;
      current[axis] = best;
      if (better(x[other], x[current])) best = other[axis];
    }
    return static_cast<double>(best);
  });
}

Array argmax(const writer::Argmax& op, Inputs in) { return argExtreme(op.mode, in[0], true); }
Array argmin(const writer::Argmin& op, Inputs in) { return argExtreme(op.mode, in[0], false); }

// Constructing these objects enters the formulas, which has to happen before evaluate looks them
// up.
const ReferenceFor<writer::InstanceNorm> kInstanceNorm(instanceNorm);
const ReferenceFor<writer::GroupNorm> kGroupNorm(groupNorm);
const ReferenceFor<writer::LayerNorm> kLayerNorm(layerNorm);
const ReferenceFor<writer::InstanceNormMad> kInstanceNormMad(instanceNormMad);
const ReferenceFor<writer::Normalize> kNormalize(normalize);
const ReferenceFor<writer::Unnormalize> kUnnormalize(unnormalize);
const ReferenceFor<writer::NormalizeNN> kNormalizeNN(normalizeNN);
const ReferenceFor<writer::Reduction> kReduction(reduction);
const ReferenceFor<writer::Argmax> kArgmax(argmax);
const ReferenceFor<writer::Argmin> kArgmin(argmin);

}  // namespace
}  // namespace zephyl::nn::test
