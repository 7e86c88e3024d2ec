#include "netwriter/ops/shuffle_channel_concat.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Output channel 2c + k is channel c of input k. More inputs join one by one with what the
// inputs before them gave.
Array join(const Array& first, const Array& second) {
  Dims dims = first.dims;
  dims.c += second.dims.c;
  return generate(dims, [&](const Dims& p) {
    Dims at = p;
    at.c = p.c / 2;
    return (p.c % 2 == 0 ? first : second)[at];
  });
}

Array shuffleChannelConcat(const writer::ShuffleChannelConcat& /*op*/, Inputs in) {
  Array joined = in[0];
  for (size_t i = 1; i < in.size(); ++i) joined = join(joined, in[i]);
  return joined;
}

const ReferenceFor<writer::ShuffleChannelConcat> kShuffleChannelConcat(shuffleChannelConcat);

}  // namespace
}  // namespace zephyl::nn::test
