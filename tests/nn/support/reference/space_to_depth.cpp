/*
 * Moves each b x b block of the plane into channels, finding the input cell for each output
 * position.
 */
#include "netwriter/ops/space_to_depth.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array spaceToDepth(const writer::SpaceToDepth& op, Inputs in) {
  const Dims& from = in[0].dims;
  const int b = op.block;
  const Dims dims{from.n, from.c * b * b, from.h / b, from.w / b};
  return generate(dims, [&](const Dims& p) {
    // With 3 input channels and block 2, output channel 5 is place 1 of channel 1 in mode 1,
    // otherwise place 1 of channel 2.
    const int position = op.mode == 1 ? p.c % (b * b) : p.c / from.c;
    const int channel = op.mode == 1 ? p.c / (b * b) : p.c % from.c;
    return in[0].at(p.n, channel, p.h * b + position / b, p.w * b + position % b);
  });
}

const ReferenceFor<writer::SpaceToDepth> kSpaceToDepth(spaceToDepth);

}  // namespace
}  // namespace zephyl::nn::test
