// Which inputs a combining operator can take: each input either has the output's dims or is one
// of the smaller forms that operator spreads over it. Every combining OpEnv asks here first, so
// that no kernel reads past the end of an input it cannot spread.
#pragma once

#include "nn/core/layer.h"

namespace zephyl::nn {

enum class OperandSpread {
  kNone,         // the output's dims exactly
  kOnePixel,     // or 1 x 1 with the output's channels: one value for each plane
  kChannelRuns,  // or whole planes of fewer channels: each serves a run of output channels
};

// Whether `operand` can be combined into an output of `output` dims. N and D always match.
constexpr bool operandFits(const Dims& operand, const Dims& output, OperandSpread spread) {
  if (operand.n != output.n || operand.d != output.d) return false;
  const bool wholePlanes = operand.h == output.h && operand.w == output.w;
  switch (spread) {
    case OperandSpread::kNone:
      return operand == output;
    case OperandSpread::kOnePixel:
      return operand.c == output.c && (wholePlanes || (operand.h == 1 && operand.w == 1));
    case OperandSpread::kChannelRuns:
      return wholePlanes && operand.c > 0 && output.c % operand.c == 0;
  }
  return false;
}

// The first of `inputs` that does not fit, or null when all do.
inline const QenN_Tensor* firstMisfit(const TensorList& inputs, const Dims& output,
                                      OperandSpread spread) {
  for (const QenN_Tensor& input : inputs) {
    if (!operandFits(input.dims, output, spread)) return &input;
  }
  return nullptr;
}

}  // namespace zephyl::nn
