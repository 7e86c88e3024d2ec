/*
 * Reshapes by counting: an output position becomes a rank, and the rank becomes the input position
 * with the same rank. Both directions must use the same `channelLast` order, or elements would be
 * shuffled.
 */
#include "netwriter/ops/reshape.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// The rank of a position in the counting order, and the position of a rank.
int64_t rankOf(const Dims& p, const Dims& dims, bool channelLast) {
  if (channelLast) return ((int64_t{p.n} * dims.h + p.h) * dims.w + p.w) * dims.c + p.c;
  return (((int64_t{p.n} * dims.c + p.c) * dims.d + p.d) * dims.h + p.h) * dims.w + p.w;
}

Dims positionOf(int64_t rank, const Dims& dims, bool channelLast) {
  Dims p{};
  p.d = 0;  // channel-last tensors have one slice
  // Peels off the fastest axis first, the reverse of how `rankOf` builds the rank, leaving the
  // batch as what remains.
  const auto take = [&](int32_t& coordinate, int size) {
    coordinate = static_cast<int32_t>(rank % size);
    rank /= size;
  };
  if (channelLast) {
    take(p.c, dims.c);
    take(p.w, dims.w);
    take(p.h, dims.h);
  } else {
    take(p.w, dims.w);
    take(p.h, dims.h);
    take(p.d, dims.d);
    take(p.c, dims.c);
  }
  p.n = static_cast<int32_t>(rank);
  return p;
}

Array reshape(const writer::Reshape& op, Inputs in) {
  const Dims& from = in[0].dims;
  Dims dims = from;
  int64_t known = op.depth != -1 ? op.depth : 1;
  for (int axis = 0; axis < 4; ++axis) {
    // 0 copies the input's size and -1 waits for `inferred`. Input 2 x 3 x 4 x 5 with {0, -1, 1,
    // 1} and depth 1: known is 2, so the channels become 120 / 2 = 60.
    dims[axis] = op.nchw[axis] == 0 ? from[axis] : op.nchw[axis];
    if (op.nchw[axis] != -1) known *= dims[axis];
  }
  const auto inferred = static_cast<int32_t>(from.elements() / known);
  for (int axis = 0; axis < 4; ++axis) {
    if (op.nchw[axis] == -1) dims[axis] = inferred;
  }
  const int32_t depth = op.depth == -1 ? inferred : op.depth;
  dims.d = op.volume ? depth : 1;
  // Without a volume, the depth is folded into the channels to keep the element count.
  if (!op.volume) dims.c *= depth;
  return generate(dims, [&](const Dims& p) {
    return in[0][positionOf(rankOf(p, dims, op.channelLast), from, op.channelLast)];
  });
}

Array flatten(const writer::Flatten& /*op*/, Inputs in) {
  return reshape(writer::Reshape{{0, -1, 1, 1}}, in);
}

const ReferenceFor<writer::Reshape> kReshape(reshape);
const ReferenceFor<writer::Flatten> kFlatten(flatten);

}  // namespace
}  // namespace zephyl::nn::test
