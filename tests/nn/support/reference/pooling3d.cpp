/*
 * Computes 3-D pooling for float data and, when a pad byte is given, for 8-bit data. `resolve`
 * fixes pads, output count and overhang for each axis. The averages then sum the whole window,
 * while `countOf` gives the divisor as a product of one count per axis.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "netwriter/ops/pooling3d.h"
#include "nn/support/reference/pooling3d.h"

namespace zephyl::nn::test {
namespace {

struct Axis {
  int length, kernel, stride, front, back;
  int outputs = 0;
  int beyond = 0;  // how far the last window reaches past the back pad
};

// A zero stride gives 0 steps, and so a single window.
int quotient(int value, int stride) { return stride != 0 ? value / stride : 0; }

Axis resolve(const writer::Pooling3D& op, Axis a, bool anyPad) {
  if (op.global) a.kernel = a.length;
  const bool asAsked = op.style >= 2 && op.style <= 4;
  if (op.style != 0 && !asAsked) {
    if (op.padMode == PadMode::kValid) a.front = a.back = 0;
    if (op.padMode == PadMode::kSame) {
      // The last window must cover the `rest` positions left over, or a full stride if none are.
      // Length 6, kernel 3, stride 2 needs 3 - 2 = 1 pad, placed at the back.
      const int rest = a.stride != 0 ? a.length % a.stride : 0;
      const int total = std::max(a.kernel - (rest == 0 ? a.stride : rest), 0);
      a.front = total / 2;
      a.back = total - a.front;
    }
  }
  const int span = a.front + a.length + a.back - a.kernel;
  if (op.style == 0) {
    const int q = quotient(span + a.stride - 1, a.stride);
    // Window `q` would start `q * stride` past the front pad's edge. If that lies beyond the data
    // it is dropped, but only when some axis has a pad. Length 3, kernel 2, stride 2, pads 1 and
    // 1: q = 2 and 4 >= 4, so two windows.
    a.outputs = anyPad && q * a.stride >= a.front + a.length ? q : q + 1;
  } else if (asAsked && op.ceilMode) {
    a.outputs = quotient(span + a.stride - 1, a.stride) + 1;
  } else {
    a.outputs = quotient(span, a.stride) + 1;
  }
  // Needs the final output count. Negative when the windows stop short of the back pad's end.
  a.beyond = (a.outputs - 1) * a.stride + a.kernel - (a.front + a.length + a.back);
  return a;
}

// Style 1 counts input positions; style 0 pads too, not the tail; the others pads, and the tail
// as far as the window reaches short of it.
int countOf(const Axis& a, int o, uint32_t style) {
  const int start = o * a.stride - a.front;
  if (style == 1) return std::min(start + a.kernel, a.length) - std::max(start, 0);
  const int tail = style == 0 ? std::max(a.beyond, 0) : 0;
  return std::min(start + a.kernel, a.length + a.back + tail - a.beyond) -
         std::max(start, -a.front);
}

}  // namespace

Array pooling3dReference(const writer::Pooling3D& op, const Array& input,
                         std::optional<uint8_t> padByte) {
  const bool anyPad = op.pads.any();
  const Axis d = resolve(
      op, {input.dims.d, op.kernel.d, op.stride.d, op.pads.d.before, op.pads.d.after}, anyPad);
  const Axis h = resolve(
      op, {input.dims.h, op.kernel.h, op.stride.h, op.pads.h.before, op.pads.h.after}, anyPad);
  const Axis w = resolve(
      op, {input.dims.w, op.kernel.w, op.stride.w, op.pads.w.before, op.pads.w.after}, anyPad);
  const bool bytes = padByte.has_value();

  return generate(
      {input.dims.n, input.dims.c, h.outputs, w.outputs, d.outputs}, [&](const Dims& p) {
        double largest = bytes ? 0.0 : -3.4028234663852886e38;
        double sum = 0.0;
        for (int kd = 0; kd < d.kernel; ++kd) {
          for (int kh = 0; kh < h.kernel; ++kh) {
            for (int kw = 0; kw < w.kernel; ++kw) {
              const int z = p.d * d.stride - d.front + kd;
              const int y = p.h * h.stride - h.front + kh;
              const int x = p.w * w.stride - w.front + kw;
              const bool inside =
                  z >= 0 && z < d.length && y >= 0 && y < h.length && x >= 0 && x < w.length;
              // Every cell outside the data adds the pad byte, or 0 for floats, even where
              // `countOf` leaves it out.
              const double value = inside ? input.at(p.n, p.c, y, x, z)
                                          : (bytes ? static_cast<double>(*padByte) : 0.0);
              sum += value;
              // Pads never win the maximum; a window without input keeps the starting value.
              if (inside) largest = std::max(largest, value);
            }
          }
        }
        if (op.type != QenN_Pooling3DLayer::kAverage) return largest;
        const int count =
            countOf(d, p.d, op.style) * countOf(h, p.h, op.style) * countOf(w, p.w, op.style);
        // The count can fall to 0: length 5, kernel 2, stride 2, no pads, style 2 with `ceilMode`
        // has a last window at 4 with an overhang of 1, so min(6, 4) - 4 = 0. The sum then stays
        // undivided.
        const float reciprocal = count > 0 ? 1.0F / static_cast<float>(count) : 1.0F;
        if (!bytes) return sum * reciprocal;
        // Float arithmetic is part of the result: a rounded reciprocal can land on the other side
        // of a half than a true division. Halves go up, so sum 7 over 2 gives 4.
        return static_cast<double>(
            std::trunc(std::min(static_cast<float>(sum) * reciprocal + 0.5F, 255.0F)));
      });
}

namespace {

Array pooling3d(const writer::Pooling3D& op, Inputs in) {
  return pooling3dReference(op, in[0], std::nullopt);
}

const ReferenceFor<writer::Pooling3D> kPooling3D(pooling3d);

}  // namespace
}  // namespace zephyl::nn::test
