/*
 * Computes grouped 3-D convolution for float and 8-bit weights by summing over every tap of the
 * kernel. `resolve` settles pads and output size for each axis, and `source` says which input
 * position a tap reads, or that it reads the pad value. The two number formats share the loop and
 * part at the weights and the final step.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "netwriter/ops/conv3d.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

struct Axis {
  int length, kernel, stride, dilation, before, after;
  int outputs = 0;
};

Axis resolve(const writer::Conv3D& op, Axis axis) {
  // The span of a dilated kernel: 3 taps with dilation 2 reach over 5 positions.
  const int reach = (axis.kernel - 1) * axis.dilation + 1;
  if (op.padMode == PadMode::kValid) axis.before = axis.after = 0;
  if (op.padMode == PadMode::kSame) {
    // Enough pads for ceil(length / stride) windows, the odd one behind.
    const int windows = (axis.length + axis.stride - 1) / axis.stride;
    // Length 6, stride 2, reach 3: three windows cover 4 + 3 = 7 positions, so the single pad goes
    // behind.
    const int total = std::max((windows - 1) * axis.stride + reach - axis.length, 0);
    axis.before = total / 2;
    axis.after = total - axis.before;
  }
  axis.outputs = (axis.before + axis.length + axis.after - reach) / axis.stride + 1;
  return axis;
}

// The input position that a border position stands for, or -1 for the pad value. Reflecting and
// mirroring go on past the data for wide pads.
int source(int index, int length, QenN_PadType type) {
  if (index >= 0 && index < length) return index;
  switch (type) {
    case QenN_PadType::kReplicate:
      return std::clamp(index, 0, length - 1);
    case QenN_PadType::kReflect:
    case QenN_PadType::kSymmetric: {
      const int edge = type == QenN_PadType::kSymmetric ? 1 : 0;
      // A mirrored sequence repeats after this many positions; reflecting does not repeat the
      // edges. For length 4 reflected the period is 6, and index -1 has phase 5, which folds to 1.
      // Symmetric has period 8 and phase 7, which folds to 0.
      const int period = 2 * length - 2 + 2 * edge;
      // Reflecting a single element has period 0, and `%` by it would be undefined.
      if (period == 0) return 0;
      // `%` keeps the sign of a negative index, so the period is added and the remainder taken
      // again.
      int phase = ((index % period) + period) % period;
      return phase < length ? phase : period - edge - phase;
    }
    default:
      return -1;
  }
}

// Float: act(bias + sum w x). 8-bit: the integer sum of (x - input zero) (w - weight zero) plus the
// bias, requantised with rounding half up; pads hold the pad byte.
Array conv3d(const writer::Conv3D& op, Inputs in) {
  const Array& input = in[0];
  const Axis d = resolve(op, {input.dims.d, op.kernel.d, op.stride.d, op.dilation.d,
                              op.pads.d.before, op.pads.d.after});
  const Axis h = resolve(op, {input.dims.h, op.kernel.h, op.stride.h, op.dilation.h,
                              op.pads.h.before, op.pads.h.after});
  const Axis w = resolve(op, {input.dims.w, op.kernel.w, op.stride.w, op.dilation.w,
                              op.pads.w.before, op.pads.w.after});
  const int inputs = input.dims.c / op.groups;
  const int perGroup = op.outputs / op.groups;
  const int taps = op.kernel.volume();
  const bool bytes = op.quantized.has_value();
  const double inputZero = bytes ? op.quantized->inputZeroPoint : 0.0;
  // Bytes can hold only whole values from 0 to 255, so the pad is rounded and clamped before the
  // zero point is taken off.
  const double padValue = bytes ? std::clamp(std::round(op.padValue), 0.0F, 255.0F) : op.padValue;

  return generate({input.dims.n, op.outputs, h.outputs, w.outputs, d.outputs}, [&](const Dims& p) {
    const int group = p.c / perGroup;
    double sum = 0.0;
    for (int ic = 0; ic < inputs; ++ic) {
      for (int t = 0; t < taps; ++t) {
        // Taps count width fastest and depth slowest: in a kernel of height and width 3, tap 13 is
        // depth 1, row 1, column 1.
        const int kd = t / (op.kernel.h * op.kernel.w);
        const int kh = t / op.kernel.w % op.kernel.h;
        const int kw = t % op.kernel.w;
        const int z = source(p.d * d.stride - d.before + kd * d.dilation, d.length, op.padType);
        const int y = source(p.h * h.stride - h.before + kh * h.dilation, h.length, op.padType);
        const int x = source(p.w * w.stride - w.before + kw * w.dilation, w.length, op.padType);
        const int channel = group * inputs + ic;
        // One axis outside the data is enough to make the whole tap a pad.
        const double value = z < 0 || y < 0 || x < 0 ? padValue : input.at(p.n, channel, y, x, z);
        // Weights run by output channel, then by input channel within the group, then by tap.
        // `p.c` is the channel over all groups, while `ic` restarts in each.
        const size_t index = static_cast<size_t>((p.c * inputs + ic) * taps + t);
        if (bytes) {
          sum += (value - inputZero) * (op.quantized->weights[index] -
                                        static_cast<double>(op.quantized->weightZeroPoint));
        } else {
          sum += value * op.weights[index];
        }
      }
    }
    if (!bytes) {
      if (!op.bias.empty()) sum += op.bias[static_cast<size_t>(p.c)];
      return activated(sum, op.activation, op.slopes, p.c);
    }
    const writer::QuantizedConv3D& q = *op.quantized;
    if (!q.bias.empty()) sum += q.bias[static_cast<size_t>(p.c)];
    const auto exact = static_cast<int64_t>(sum) * q.multiplier;
    // Adds half of the divisor before shifting, so `shift` must be at least 1. With multiplier 1
    // and shift 1, a sum of 3 gives 2 and -3 gives -1.
    const int64_t scaled = (exact + (int64_t{1} << (q.shift - 1))) >> q.shift;
    // The zero point is added after scaling and before the clamp, so the limits apply to the
    // stored byte.
    return static_cast<double>(std::clamp<int64_t>(scaled + q.outputZeroPoint, 0, 255));
  });
}

const ReferenceFor<writer::Conv3D> kConv3D(conv3d);

}  // namespace
}  // namespace zephyl::nn::test
