/*
 * Cuts the input along one axis into `pieces` outputs. Starts and sizes are settled first, then
 * each output copies its range by shifting positions by its start.
 */
#include "netwriter/ops/slice.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

std::vector<Array> slice(const writer::Slice& op, Inputs in) {
  const Dims& from = in[0].dims;
  // Inputs of more than one slice number their axes N, C, D, H, W.
  const int axis = from.d != 1 ? Dims::storedAxis(op.axis) : op.axis;
  const int length = from[axis];
  std::vector<int> starts;
  std::vector<int> sizes;
  for (int k = 0; k < op.pieces; ++k) {
    if (op.points.empty()) {
      starts.push_back(k * (length / op.pieces));
      sizes.push_back(length / op.pieces);
    } else {
      // Points are the inner borders, one fewer than the pieces. Length 10 with points 3 and 7
      // gives starts 0, 3, 7 and sizes 3, 4, 3.
      const int start = k == 0 ? 0 : op.points[k - 1];
      const int end = k + 1 < op.pieces ? op.points[k] : length;
      starts.push_back(start);
      sizes.push_back(end - start);
    }
  }
  std::vector<Array> outputs;
  for (int k = 0; k < op.pieces; ++k) {
    Dims dims = from;
    dims[axis] = sizes[k];
    outputs.push_back(generate(dims, [&](const Dims& p) {
      Dims source = p;
      source[axis] += starts[k];
      return in[0][source];
    }));
  }
  return outputs;
}

const ReferenceFor<writer::Slice> kSlice(slice);

}  // namespace
}  // namespace zephyl::nn::test
