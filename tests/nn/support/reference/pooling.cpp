/*
 * Computes 2-D maximum and average pooling straight from the window definition. `resolve` settles
 * kernel, pads and window count for one axis at a time, and `pooling` then walks the cells of each
 * window. The style decides both how the window count rounds and whether pads enter the average.
 */
#include "netwriter/ops/pooling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

struct PoolAxis {
  int length, kernel, stride, before, after;
  int windows = 0;

  bool isInput(int position) const { return position >= 0 && position < length; }
  bool isInputOrPad(int position) const { return position >= -before && position < length + after; }
};

// Styles 2 to 4 round and count the pads as `ceilMode` and `excludePad` ask.
bool roundsAsAsked(PoolStyle style) {
  return style >= PoolStyle::kRoundAsAsked && style <= PoolStyle{4};
}

// The order matters: a global kernel feeds the computed pads, and both feed the window count.
PoolAxis resolve(const writer::Pooling& op, PoolAxis axis) {
  if (op.global) axis.kernel = axis.length;
  const bool byPadMode = op.style != PoolStyle::kRoundUp && !roundsAsAsked(op.style);
  if (byPadMode && op.padMode == PadMode::kValid) axis.before = axis.after = 0;
  if (byPadMode && op.padMode == PadMode::kSame) {
    // Length 6, kernel 3, stride 2: the last window starts at 4 and ends at 7, so one pad is
    // needed. It goes behind, as `total / 2` rounds down.
    const int total =
        std::max((axis.length - 1) / axis.stride * axis.stride + axis.kernel - axis.length, 0);
    axis.before = total / 2;
    axis.after = total - axis.before;
  }
  const double steps =
      static_cast<double>(axis.before + axis.length + axis.after - axis.kernel) / axis.stride;
  const bool up = op.style == PoolStyle::kRoundUp || (roundsAsAsked(op.style) && op.ceilMode);
  axis.windows = static_cast<int>(up ? std::ceil(steps) : std::floor(steps)) + 1;
  const int lastStart = (axis.windows - 1) * axis.stride - axis.before;
  // Rounding up can leave a last window that starts past the data. Length 3, kernel 2, stride 2
  // and pads 1 and 1 give three windows, the last starting at 3, so two remain.
  if (op.style == PoolStyle::kRoundUp && op.pads.any() && lastStart >= axis.length) --axis.windows;
  return axis;
}

// The CPU's 3 x 3 stride-1 averages always divide by nine, which this agrees with only where no
// pad is left out of the count.
Array pooling(const writer::Pooling& op, Inputs in) {
  const Array& input = in[0];
  const PoolAxis rows = resolve(
      op, {input.dims.h, op.window.kernelH, op.window.strideH, op.pads.top, op.pads.bottom});
  const PoolAxis columns = resolve(
      op, {input.dims.w, op.window.kernelW, op.window.strideW, op.pads.left, op.pads.right});
  const bool padsCount =
      op.style == PoolStyle::kRoundUp || (roundsAsAsked(op.style) && !op.excludePad);

  return generate({input.dims.n, input.dims.c, rows.windows, columns.windows}, [&](const Dims& p) {
    double largest = std::numeric_limits<double>::lowest();
    double sum = 0.0;
    int count = 0;
    // One counter covers the window row by row: the quotient is the row, the remainder the column.
    for (int cell = 0; cell < rows.kernel * columns.kernel; ++cell) {
      const int y = p.h * rows.stride - rows.before + cell / columns.kernel;
      const int x = p.w * columns.stride - columns.before + cell % columns.kernel;
      if (rows.isInput(y) && columns.isInput(x)) {
        largest = std::max(largest, input.at(p.n, p.c, y, x));
        sum += input.at(p.n, p.c, y, x);
        ++count;
      } else if (padsCount && rows.isInputOrPad(y) && columns.isInputOrPad(x)) {
        // Cells past the back pad, which rounding up can reach, are neither summed nor counted.
        // Pads never enter the maximum.
        sum += op.padValue;
        ++count;
      }
    }
    // A window that counts no cell gives 0 instead of dividing by zero.
    return op.type == PoolType::kMax ? largest : sum / std::max(count, 1);
  });
}

const ReferenceFor<writer::Pooling> kPooling(pooling);

}  // namespace

}  // namespace zephyl::nn::test
