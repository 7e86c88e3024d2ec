#include "netwriter/ops/shuffle_channel_concat.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Output channel 2c + k is channel c of input k.
Array shuffleChannelConcat(const writer::ShuffleChannelConcat& /*op*/, Inputs in) {
  Dims dims = in[0].dims;
  dims.c += in[1].dims.c;
  return generate(dims, [&](const Dims& p) {
    Dims at = p;
    at.c = p.c / 2;
    return in[static_cast<size_t>(p.c % 2)][at];
  });
}

const ReferenceFor<writer::ShuffleChannelConcat> kShuffleChannelConcat(shuffleChannelConcat);

}  // namespace
}  // namespace zephyl::nn::test
