/*
 * Computes grouped 2-D convolution by gathering, for each output element, the inputs under its
 * window. Axis handles rows and columns alike: resolve must settle the padding first, because
 * outputs and source both depend on it.
 */
#include "netwriter/ops/convolution.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// One axis of the window.
struct Axis {
  int length, kernel, stride, dilation, before, after;

  int span() const { return (kernel - 1) * dilation + 1; }
  int outputs() const { return (before + length + after - span()) / stride + 1; }

  void resolve(PadMode mode) {
    if (mode == PadMode::kValid) before = after = 0;
    if (mode != PadMode::kSame) return;
    // Length 6, stride 2 and kernel 3 give 3 windows and a total of 4 + 3 - 6 = 1, split into 0
    // before and 1 after: the odd element goes behind.
    const int windows = (length + stride - 1) / stride;
    const int total = std::max((windows - 1) * stride + span() - length, 0);
    before = total / 2;
    after = total - before;
  }

  // The input position that a tap of an output meets; -1 for the constant.
  int source(int output, int tap, QenN_PadType type) const {
    // Negative in the leading padding, length or more in the trailing one.
    const int u = output * stride + tap * dilation - before;
    if (u >= 0 && u < length) return u;
    switch (type) {
      case QenN_PadType::kReflect:
        // For length 5, -1 maps to 1 and 5 to 3, so the edge is not repeated; symmetric maps them
        // to 0 and 4. Both fold once, so a reflected overhang must stay shorter than the axis.
        return u < 0 ? -u : 2 * length - 2 - u;
      case QenN_PadType::kSymmetric:
        return u < 0 ? -u - 1 : 2 * length - 1 - u;
      case QenN_PadType::kReplicate:
        return u < 0 ? 0 : length - 1;
      default:
        return -1;
    }
  }
};

Array convolution(const writer::Convolution& op, Inputs in) {
  const Array& x = in[0];
  Axis rows{x.dims.h, op.kernel.h, op.stride.h, op.dilation.h, op.pads.top, op.pads.bottom};
  Axis columns{x.dims.w, op.kernel.w, op.stride.w, op.dilation.w, op.pads.left, op.pads.right};
  rows.resolve(op.padMode);
  columns.resolve(op.padMode);
  // A second input replaces the stored weights and uses the same order: output, input within the
  // group, row, column.
  const std::vector<double> weights =
      in.size() > 1 ? in[1].values : std::vector<double>(op.weights.begin(), op.weights.end());
  const int inputs = x.dims.c / op.groups;

  return generate({x.dims.n, op.outputs, rows.outputs(), columns.outputs()}, [&](const Dims& p) {
    const int firstInput = p.c / (op.outputs / op.groups) * inputs;
    // Starts at this output's first weight; the loops below then advance it in storage order, so
    // their nesting must not change.
    size_t tap = static_cast<size_t>(p.c) * inputs * op.kernel.h * op.kernel.w;
    double sum = op.bias.empty() ? 0.0 : op.bias.at(p.c);
    for (int c = firstInput; c < firstInput + inputs; ++c) {
      for (int ky = 0; ky < op.kernel.h; ++ky) {
        const int y = rows.source(p.h, ky, op.padType);
        for (int kx = 0; kx < op.kernel.w; ++kx) {
          const int column = columns.source(p.w, kx, op.padType);
          sum += weights.at(tap++) * (y < 0 || column < 0 ? op.padValue : x.at(p.n, c, y, column));
        }
      }
    }
    return activated(sum, op.activation, op.slopes, p.c);
  });
}

const ReferenceFor<writer::Convolution> kConvolution(convolution);

}  // namespace
}  // namespace zephyl::nn::test
