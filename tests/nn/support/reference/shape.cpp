/*
 * Rearranges elements by position: joining, depth to space, permuting and shuffling channels. Each
 * function works out the output shape, then finds the one input element behind every output
 * position. Only `concat` also changes values, through its activation.
 */
#include "netwriter/ops/shape.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array concat(const writer::Concat& op, Inputs in) {
  std::vector<Array> parts(in.begin(), in.end());
  // The constant joins as the last part, after all inputs.
  if (!op.constant.empty()) {
    parts.emplace_back(op.constantDims).values.assign(op.constant.begin(), op.constant.end());
  }
  // With depth slices, two or more inputs count their axes N, C, D, H, W, in memory order; a lone
  // input names the dims word itself.
  const int axis = in.size() > 1 && in[0].dims.d != 1 ? Dims::storedAxis(op.axis) : op.axis;
  Dims dims = parts[0].dims;
  for (size_t i = 1; i < parts.size(); ++i) dims[axis] += parts[i].dims[axis];

  return generate(dims, [&](const Dims& position) {
    // Walks through the parts, taking off their sizes: with sizes 2 and 3, position 4 is index 2
    // of the second part.
    Dims from = position;
    size_t part = 0;
    while (from[axis] >= parts[part].dims[axis]) from[axis] -= parts[part++].dims[axis];
    return activated(parts[part][from], op.activation, op.slopes, position.c);
  });
}

Array depthToSpace(const writer::DepthToSpace& op, Inputs in) {
  const int b = op.block;
  const Dims& size = in[0].dims;
  const Dims dims{size.n, size.c / (b * b), size.h * b, size.w * b};
  return generate(dims, [&](const Dims& p) {
    const int place = p.h % b * b + p.w % b;
    // Block 2, three output channels, place 1, channel 2: `kDcr` reads channel 1 * 3 + 2 = 5, the
    // other order 2 * 4 + 1 = 9.
    const int channel = op.order == DepthOrder::kDcr ? place * dims.c + p.c : p.c * b * b + place;
    return in[0].at(p.n, channel, p.h / b, p.w / b);
  });
}

Array permute(const writer::Permute& op, Inputs in) {
  Dims dims;
  for (int axis = 0; axis < 4; ++axis) dims[axis] = in[0].dims[op.order[axis]];
  return generate(dims, [&](const Dims& position) {
    Dims from = position;
    // The inverse of the shape loop: output axis `axis` runs along input axis `order[axis]`.
    for (int axis = 0; axis < 4; ++axis) from[op.order[axis]] = position[axis];
    return in[0][from];
  });
}

Array shuffleChannel(const writer::ShuffleChannel& op, Inputs in) {
  const int perGroup = in[0].dims.c / op.groups;
  return generate(in[0].dims, [&](const Dims& p) {
    // Six channels in two groups come out as 0, 3, 1, 4, 2, 5.
    return in[0].at(p.n, p.c % op.groups * perGroup + p.c / op.groups, p.h, p.w);
  });
}

const ReferenceFor<writer::Concat> kConcat(concat);
const ReferenceFor<writer::DepthToSpace> kDepthToSpace(depthToSpace);
const ReferenceFor<writer::Permute> kPermute(permute);
const ReferenceFor<writer::ShuffleChannel> kShuffleChannel(shuffleChannel);

}  // namespace
}  // namespace zephyl::nn::test
