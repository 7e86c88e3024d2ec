/*
 * Repeats the input along n, c, h and w by taking output positions modulo the input's size; depth
 * slices are left as they are.
 */
#include "netwriter/ops/tile.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array tile(const writer::Tile& op, Inputs in) {
  const Dims& from = in[0].dims;
  Dims dims = from;
  for (int axis = 0; axis < 4; ++axis) dims[axis] *= op.repeats[axis];
  return generate(dims, [&](const Dims& p) {
    Dims at = p;
    for (int axis = 0; axis < 4; ++axis) at[axis] %= from[axis];
    return in[0][at];
  });
}

const ReferenceFor<writer::Tile> kTile(tile);

}  // namespace
}  // namespace zephyl::nn::test
