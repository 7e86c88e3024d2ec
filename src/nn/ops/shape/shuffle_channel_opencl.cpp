#include "nn/ops/shape/shuffle_channel.h"

namespace zephyl::nn {

Result QenN_ShuffleChannelOclEnv::prepare(const Op<Layer>& op) {
  const Layer& layer = op.layer;
  const Dims& dims = op.input().dims;
  const int32_t channels = safeDivide(dims.c, layer.channelDivisor);
  if (dims.d != 1 || channels != dims.c || layer.groups < 1 ||
      int64_t{layer.groups} * layer.channelsPerGroup != channels) {
    return Result::kBadArgument;
  }

  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>(
          {in.row, in.slice, out.row, out.slice, channels, layer.groups, layer.channelsPerGroup})
      .over(op.output());
}

}  // namespace zephyl::nn
