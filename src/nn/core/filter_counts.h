// What the params of a filter layer, a convolution or its transpose, must count at the present
// shape before any back end reads them.
#pragma once

#include <cstdint>
#include <limits>

#include "nn/core/layer.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// How many values the bias and the slopes hold for each output channel.
enum class PerChannel { kAtLeast, kExactly };

// 2 unless the params' stored dims count what the kernels read: the weights (param 0, unless an
// input brings them) exactly `weightCount()` values, which is below 0 where no count holds, and
// the params at `bias` and `slopes` (indices, or -1 for one not read) a value for each output
// channel, as `perChannel` says. A layer without an input or an output gives 2 before its weights
// are counted; any other refusal is logged as `refusal`.
template <class WeightCount>
Result checkFilterParams(const LayerView& op, const WeightCount& weightCount, int bias, int slopes,
                         PerChannel perChannel, const char* refusal) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  const auto counts = [&op](int index, int64_t count, bool exactly) {
    const QenN_Tensor* param = op.params.find(index);
    if (param == nullptr) return false;
    return exactly ? param->dims.elements() == count : param->dims.elements() >= count;
  };
  // A count that passes an int64 holds no weights.
  const int64_t weights = weightCount();
  const bool weighed =
      op.inputs.size() != 1 ||
      (weights >= 0 && weights < std::numeric_limits<int64_t>::max() && counts(0, weights, true));
  const int64_t outputs = op.output().dims.c;
  const bool exactly = perChannel == PerChannel::kExactly;
  const bool held = weighed && (bias < 0 || counts(bias, outputs, exactly)) &&
                    (slopes < 0 || counts(slopes, outputs, exactly));
  return held ? Result::kOk : QENN_FAIL(Result::kBadArgument, "%s", refusal);
}

}  // namespace zephyl::nn
