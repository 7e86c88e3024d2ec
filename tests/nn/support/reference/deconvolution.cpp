/*
 * Computes transposed convolution in two stages: fullResult accumulates the uncropped output, then
 * deconvolution trims it by the pads, extends it by the output padding, and applies bias and
 * activation. The scatter has to finish first, because several inputs can contribute to one output
 * element.
 */
#include "netwriter/ops/deconvolution.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Every input scatters its kernel into the full result.
Array fullResult(const writer::Deconvolution& op, const Array& input) {
  const Dims& in = input.dims;
  // Three input rows with stride 2, kernel 3 and dilation 1 give 2 * 2 + 2 * 1 + 1 = 7 rows.
  Array full({in.n, op.outputs, (in.h - 1) * op.stride.h + (op.kernel.h - 1) * op.dilation.h + 1,
              (in.w - 1) * op.stride.w + (op.kernel.w - 1) * op.dilation.w + 1});
  const int groupInputs = in.c / op.groups;
  const int groupOutputs = op.outputs / op.groups;
  forEachRow(in, [&](int n, int c, int /*d*/, int y) {
    // An input channel reaches just the outputs of its own group.
    for (int o = c / groupInputs * groupOutputs; o < (c / groupInputs + 1) * groupOutputs; ++o) {
      // Weights are ordered by output first, then by input within the group, as in the forward
      // convolution.
      const float* taps =
          &op.weights[(o * groupInputs + c % groupInputs) * op.kernel.h * op.kernel.w];
      for (int x = 0; x < in.w; ++x) {
        for (int tap = 0; tap < op.kernel.h * op.kernel.w; ++tap) {
          full.at(n, o, y * op.stride.h + tap / op.kernel.w * op.dilation.h,
                  x * op.stride.w + tap % op.kernel.w * op.dilation.w) +=
              input.at(n, c, y, x) * taps[tap];
        }
      }
    }
  });
  return full;
}

// SAME takes away what a forward convolution over `length` would have added.
int sameTotal(int length, int kernel, int stride, int dilation) {
  // Length 6, kernel 3, stride 2 and dilation 1 give 5 / 2 * 2 + 2 + 1 - 6 = 1. The integer
  // division is what rounds down to the last window's start.
  return std::max((length - 1) / stride * stride + (kernel - 1) * dilation + 1 - length, 0);
}

Array deconvolution(const writer::Deconvolution& op, Inputs in) {
  Pads pads = op.padMode == PadMode::kValid ? Pads{} : op.pads;
  if (op.padMode == PadMode::kSame) {
    const int rows = sameTotal(in[0].dims.h, op.kernel.h, op.stride.h, op.dilation.h);
    const int columns = sameTotal(in[0].dims.w, op.kernel.w, op.stride.w, op.dilation.w);
    // An odd total of 3 splits into 1 and 2.
    pads = {rows / 2, columns / 2, (rows + 1) / 2, (columns + 1) / 2};
  }
  const Array full = fullResult(op, in[0]);
  const Pads& extra = op.outputPadding;
  Dims size = full.dims;
  size.h += extra.top + extra.bottom - pads.top - pads.bottom;
  size.w += extra.left + extra.right - pads.left - pads.right;
  return generate(size, [&](const Dims& p) -> double {
    const int y = p.h + pads.top - extra.top;
    const int x = p.w + pads.left - extra.left;
    // Output padding can reach past the full result. Those elements take the pad value as it is,
    // without bias or activation.
    if (y < 0 || y >= full.dims.h || x < 0 || x >= full.dims.w) return op.padValue;
    const double bias = op.bias.empty() ? 0.0 : op.bias[p.c];
    return activated(full.at(p.n, p.c, y, x) + bias, op.activation, op.slopes, p.c);
  });
}

const ReferenceFor<writer::Deconvolution> kDeconvolution(deconvolution);

}  // namespace

}  // namespace zephyl::nn::test
