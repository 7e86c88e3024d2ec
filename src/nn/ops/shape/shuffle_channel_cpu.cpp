#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/shuffle_channel.h"

namespace zephyl::nn {
namespace {

// Each group is copied to every `groups`-th channel.
template <class T>
Result shuffle(const Op<QenN_ShuffleChannelLayer>& op, const char* name, const char* groupError) {
  const TensorView<const T> input = viewOf<const T>(op.input());
  const TensorView<T> output = viewOf<T>(op.output());
  if (input.dims != output.dims) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The input's size (H:%d W:%d) is not equal to output's (H:%d W:%d)\n",
                     input.dims.h, input.dims.w, output.dims.h, output.dims.w);
  }
  const int groups = op.layer.groups;
  if (groups < 1 || input.dims.c % groups != 0) {
    QENN_ERROR_AS(name, "%s", groupError);
    return QENN_FAIL(Result::kBadArgument, "Error: %s.", name);
  }

  const int perGroup = input.dims.c / groups;
  for (int group = 0; group < groups; ++group) {
    TensorView<T> spread = output.part(Dims::kC, group, perGroup);
    spread.pitches.channel *= groups;
    copyElements(input.part(Dims::kC, group * perGroup, perGroup), spread);
  }
  return Result::kOk;
}

}  // namespace

Result QenN_ShuffleChannelCpuEnv::forwardFloat(const Op<Layer>& op) {
  return shuffle<float>(op, "mf_QenN_ChannelShuffle_C_FL",
                        "Error: group number error in channelshuffle.");
}

Result QenN_ShuffleChannelCpuEnv::forwardU8(const Op<Layer>& op) {
  return shuffle<uint8_t>(op, "mf_QenN_ChannelShuffle_C_Qua",
                          "Error: group number error in channelshuffle quantification.");
}

}  // namespace zephyl::nn
